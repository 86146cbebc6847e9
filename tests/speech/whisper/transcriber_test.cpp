// Speech to text with the real whisper-tiny: a read clip comes out with its words, silence with
// none, a long prompt fits, and a stop set from another thread ends the work.
#include "speech/whisper/transcriber.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

#include "speech_audio.h"
#include "test_util.h"
#include "whisper_models.h"

namespace zuvo::whisper {
namespace {

const std::filesystem::path librivox = "/usr/share/pocketsphinx/test/data/librivox";

std::vector<float> read_pcm(const std::filesystem::path& wav) {
    std::vector<float> pcm;
    // Scales 16-bit samples to floats from -1 up to just under 1: -32768 becomes -1.0 and 16384
    // becomes 0.5.
    for (int16_t s : test::read_wav_samples(wav)) pcm.push_back(s / 32768.0f);
    return pcm;
}

// Lower case words, punctuation and hyphens taken out.
std::string words(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The cast is needed because std::isalnum and std::tolower are undefined for negative
        // values, which a plain char can hold for non-ASCII bytes.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') out += static_cast<char>(std::tolower(u));
        else out += ' ';
    }
    // Reading word by word collapses the runs of spaces left by punctuation and trims the ends, so
    // "Ill-disposed, young man." becomes "ill disposed young man".
    std::istringstream in(out);
    std::string w, joined;
    while (in >> w) joined += (joined.empty() ? "" : " ") + w;
    return joined;
}

// The model is loaded once and shared by the tests of this suite, which saves a load per test;
// each call passes its own options and stop flag.
class WhisperTranscriberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() hands ownership to the static pointer, and TearDownTestSuite deletes it.
        transcriber_ = Transcriber::load(find_model("openai/whisper-tiny", test::whisper_test_env())).release();
    }
    static void TearDownTestSuite() { delete transcriber_; }
    static inline Transcriber* transcriber_ = nullptr;
    // Stays false, for the calls that must run to their end.
    const std::atomic<bool> no_stop{false};
};

TEST_F(WhisperTranscriberTest, ReadSpeechComesOutWithItsWords) {
    struct Case {
        const char* what;
        TranscribeOptions options;
    };
    // detect keeps the defaults, so the language has to come from the audio; each of the others
    // changes one option.
    TranscribeOptions detect, english, padded, prompted;
    english.language = "en";
    padded.trim_encoder = false;
    prompted.prompt = "Mr. John Dashwood, Sense and Sensibility";
    const auto pcm = read_pcm(librivox / "sense_and_sensibility_01_austen_64kb-0880.wav");
    // The options may change how the work is done but not the result: all four must give the same
    // words and the language en.
    for (const Case& c : {Case{"detected language", detect}, Case{"english", english},
                          Case{"padded encoder", padded}, Case{"prompt", prompted}}) {
        const Transcript t = transcriber_->transcribe(pcm, c.options, no_stop);
        EXPECT_EQ(words(t.text), "he was not an ill disposed young man") << c.what << ": " << t.text;
        EXPECT_EQ(t.language, "en") << c.what;
        EXPECT_FALSE(t.stopped) << c.what;
        EXPECT_LT(t.no_speech_prob, 0.2f) << c.what;
        EXPECT_GT(t.avg_logprob, -0.7f) << c.what;
    }
}

TEST_F(WhisperTranscriberTest, SynthesizedSpeechAndSilence) {
    test::TempDir dir;
    test::make_speech_wav("open the door and turn on the lights", dir.path() / "speech.wav", 0.3);
    const Transcript spoken = transcriber_->transcribe(read_pcm(dir.path() / "speech.wav"), {}, no_stop);
    EXPECT_EQ(words(spoken.text), "open the door and turn on the lights") << spoken.text;

    // Two seconds of near silence: nothing is written.
    std::vector<float> quiet(32000);
    // A repeatable faint signal instead of exact zeros. The remainder runs from 0 to 12, so
    // samples lie between -0.0006 and 0.0006; i = 1 gives remainder 2 and so -0.0004.
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = 1e-4f * static_cast<float>((i * 7919) % 13) - 6e-4f;
    const Transcript silent = transcriber_->transcribe(quiet, {}, no_stop);
    EXPECT_EQ(silent.text, "");
    EXPECT_FALSE(silent.stopped);
}

TEST_F(WhisperTranscriberTest, APromptLongerThanTheContextIsShortened) {
    // Earlier dictation, far more than the half of the model's context a prompt may take.
    std::string prompt;
    // The sentence has 14 words, so 20 copies make 280. With at least one token a word, that is
    // already above 224, half of Whisper's 448-token text context.
    for (int i = 0; i < 20; ++i)
        prompt += "Mrs. Dashwood remained at Norland for several months, not from any disinclination to move. ";
    TranscribeOptions options;
    options.prompt = prompt;
    options.language = "en";
    const auto pcm = read_pcm(librivox / "sense_and_sensibility_01_austen_64kb-0930.wav");
    const Transcript t = transcriber_->transcribe(pcm, options, no_stop);
    EXPECT_FALSE(t.stopped);
    // Looks for one word of the clip, since the prompt may sway the rest of the wording; finding
    // it shows the audio was still transcribed.
    EXPECT_NE(words(t.text).find("amiable"), std::string::npos) << t.text;
}

TEST_F(WhisperTranscriberTest, AStopFromAnotherThreadEndsTheWork) {
    // Thirty seconds of speech on the padded encoder: far more work than the stop waits for.
    std::vector<float> pcm;
    for (const char* clip : {"0870", "0880", "0890", "0920", "0930"}) {
        const auto part = read_pcm(librivox / (std::string("sense_and_sensibility_01_austen_64kb-") + clip + ".wav"));
        pcm.insert(pcm.end(), part.begin(), part.end());
    }
    // At 16 kHz, 479000 samples are about 29.9 seconds, just inside Whisper's 30-second window.
    // The min keeps a shorter recording from being extended with zeros.
    pcm.resize(std::min<size_t>(pcm.size(), 479000));
    TranscribeOptions options;
    options.trim_encoder = false;
    // With 0 the flag may be set before transcribe has begun; the longer delays give it time to
    // get into its work first.
    for (int delay_ms : {0, 30, 200}) {
        // A fresh flag for each round, because the previous one was left true.
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            stop = true;
        });
        const Transcript t = transcriber_->transcribe(pcm, options, stop);
        // The thread writes to stop by reference, so it must finish before stop goes out of scope;
        // destroying a thread that is still joinable would also end the program.
        stopper.join();
        EXPECT_TRUE(t.stopped) << delay_ms;
    }
}

}  // namespace
}  // namespace zuvo::whisper
