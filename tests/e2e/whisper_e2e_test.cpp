// zuvo-dictate with the offline Whisper engine and the real whisper-tiny model: real spoken audio
// (espeak-ng, and a LibriVox recording) in, real key events into an xterm under Xvfb out, every
// phrase stored. No service, no key: "auto" picks the engine because the model is on the machine.
#include <gmock/gmock.h>
#include <signal.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "azure_audio.h"
#include "store_helpers.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The recording comes with the pocketsphinx test data installed on the system, so the test that
// reads it needs that data at this exact path.
const std::filesystem::path kLibriVox =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

// A test keeps its ChildProcess as a local, so the program's handle is gone before TearDown runs
// and before x and then dir are destroyed, the reverse of their order below.
class WhisperDictateE2E : public ::testing::Test {
protected:
    // A failed ASSERT leaves the test body at once, so the program's output is printed here, where
    // it is reached after fatal and non-fatal failures alike.
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- program output ---\n" << output() << "\n";
    }

    // A copy of the program in the test's folder (a development run keeps its log, store and
    // words.txt there), with the tests' Hugging Face cache and nothing naming the engine.
    std::unique_ptr<ChildProcess> launch(const std::vector<int16_t>& samples, const std::string& model,
                                         std::map<std::string, std::string> extra = {}) {
        const auto wav = dir / "speech.wav";
        write_wav(wav, samples);
        const auto exe = dir / "zuvo-dictate";
        // Without an overwrite option copy_file throws when the target exists, so launch can be
        // called once per test.
        std::filesystem::copy_file(ZUVO_DICTATE, exe);
        auto env = x.env();
        env["HF_HUB_CACHE"] = ZUVO_WHISPER_TEST_CACHE;
        env["ZUVO_WHISPER_MODEL"] = model;
        env["ZUVO_AUDIO_INPUT"] = wav.string();
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        // Applied last, so an entry in extra replaces a setting of the same name made above.
        for (auto& [k, v] : extra) env[k] = v;
        // With --no-typing no xterm has to be open; tests that start the program this way look at
        // its output, store and log instead.
        return std::make_unique<ChildProcess>(std::vector<std::string>{exe.string(), "--no-typing"}, env,
                                              dir / "out.txt");
    }

    // Reads the file afresh on each call, which lets wait_until poll it while the program is still
    // writing.
    std::string output() const { return read_file(dir / "out.txt"); }
    bool output_has(const std::string& text) const { return output().find(text) != std::string::npos; }
    std::vector<std::string> stored() const {
        auto rows = test::stored_phrases(dir / "zuvo.db").first;
        std::vector<std::string> out;
        // stored_phrases gives the newest row first; walking it backwards puts the phrases in the
        // order they were spoken, so index 0 is the first one.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(it->speech_text);
        return out;
    }

    TempDir dir;
    XSession x;
};

// Lower-case words without punctuation.
std::vector<std::string> plain_words(const std::string& text) {
    std::string t;
    for (char c : text) {
        // The cast matters for bytes above 127: passing a negative char to isalnum or tolower is
        // undefined.
        const auto u = static_cast<unsigned char>(c);
        // What is neither a letter, a digit nor an apostrophe becomes a space, so "don't" stays
        // one word while "ill-disposed" turns into "ill" and "disposed".
        t += std::isalnum(u) || c == '\'' ? static_cast<char>(std::tolower(u)) : ' ';
    }
    std::istringstream in(t);
    std::vector<std::string> out;
    // Extraction skips runs of spaces, so a full stop followed by a space yields no empty word.
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Starts the program itself instead of through launch, which passes --no-typing: here the keys
// have to reach the xterm.
TEST_F(WhisperDictateE2E, SpokenPhrasesAreTypedWithTheModelsCaseAndPunctuationAndStored) {
    // The temporary stream closes at the end of the statement, so the words are on disk before the
    // program starts.
    std::ofstream(dir / "words.txt") << "Kestova\n";
    const auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    const auto wav = dir / "speech.wav";
    write_wav(wav, spoken_samples(dir.path(), {"Good morning everyone.", "Please call the dentist tomorrow."}, 1.5, 0.5));
    const auto exe = dir / "zuvo-dictate";
    std::filesystem::copy_file(ZUVO_DICTATE, exe);
    auto env = x.env();
    env["HF_HUB_CACHE"] = ZUVO_WHISPER_TEST_CACHE;
    env["ZUVO_WHISPER_MODEL"] = "openai/whisper-tiny";
    env["ZUVO_TRANSCRIPTION_LANGUAGE"] = "en";
    env["ZUVO_AUDIO_INPUT"] = wav.string();
    env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
    ChildProcess p({exe.string()}, env, dir / "out.txt");
    ASSERT_TRUE(wait_until([&] { return count_occurrences(output(), "Recognized: ") >= 2; }, 180s));
    std::vector<std::string> phrases;
    // The store is polled apart from the output, and the assignment inside the condition leaves
    // phrases holding the very read that passed.
    ASSERT_TRUE(wait_until([&] { return (phrases = stored()).size() == 2; }, 20s));
    const std::string both = phrases[0] + " " + phrases[1];
    // Compares the terminal with what was stored, not with the script, so a misheard word cannot
    // fail this step; the words themselves are checked further down. The phrases must be one space
    // apart with nothing after the last.
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == both; }, 10s)) << "typed: '" << read_file(typed) << "'";
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(30s), 0);

    EXPECT_THAT(output(), HasSubstr("Starting offline Whisper recognition...\nReady to recognize speech\n"));
    EXPECT_EQ(plain_words(phrases[0]), (std::vector<std::string>{"good", "morning", "everyone"})) << phrases[0];
    EXPECT_EQ(plain_words(phrases[1]), (std::vector<std::string>{"please", "call", "the", "dentist", "tomorrow"}))
        << phrases[1];
    // The model's own case and punctuation, not the sentence case made for pocketsphinx.
    EXPECT_EQ(phrases[0].front(), 'G');
    EXPECT_EQ(phrases[1].back(), '.');
}

TEST_F(WhisperDictateE2E, AReadSpeechRecordingIsStoredWithTheWordsItHolds) {
    auto p = launch(read_wav(kLibriVox), "openai/whisper-tiny");
    ASSERT_TRUE(wait_until([&] { return output_has("Recognized: "); }, 180s));
    std::vector<std::string> phrases;
    ASSERT_TRUE(wait_until([&] { return !(phrases = stored()).empty(); }, 20s));
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);
    ASSERT_EQ(phrases.size(), 1u);
    // "he was not an ill disposed young man": Whisper writes the hyphen of ill-disposed.
    std::string joined;
    // The two halves are looked for separately, so "ill-disposed", "ill disposed" and
    // "illdisposed" all pass.
    for (const auto& w : plain_words(phrases[0])) joined += w + " ";
    EXPECT_THAT(joined, HasSubstr("he was not an ill")) << phrases[0];
    EXPECT_THAT(joined, HasSubstr("disposed young man")) << phrases[0];
}

TEST_F(WhisperDictateE2E, WithoutTheModelAutoListensWithPocketsphinxAndTheLogSaysHowToGetBetter) {
    // A model name that the test cache does not hold, with no engine named, is what sends "auto"
    // to its fallback.
    auto p = launch(spoken_samples(dir.path(), {"Hello world."}), "openai/whisper-not-here");
    ASSERT_TRUE(wait_until([&] { return output_has("Ready to recognize speech"); }, 60s));
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);
    EXPECT_THAT(output(), HasSubstr("Starting offline speech recognition..."));
    const std::string log = read_file(dir / "app_log.txt");
    EXPECT_EQ(count_occurrences(log, "a Whisper model gets far more words right"), 1u) << log;
    EXPECT_THAT(log, HasSubstr("huggingface-cli download openai/whisper-not-here"));
}

TEST_F(WhisperDictateE2E, NamedButMissingTheModelIsAClearSentenceAtStart) {
    auto p = launch(spoken_samples(dir.path(), {"Hello world."}), "openai/whisper-not-here",
                    {{"ZUVO_SPEECH_ENGINE", "whisper"}});
    // No signal is sent: the program has to end by itself, and the result must hold a value before
    // it is read below.
    const auto status = p->wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_THAT(output(), HasSubstr("The offline model openai/whisper-not-here is not on this machine: "));
    EXPECT_THAT(output(), HasSubstr("huggingface-cli download openai/whisper-not-here"));
}

}  // namespace
}  // namespace zuvo::test
