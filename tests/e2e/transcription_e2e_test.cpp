// zuvo-dictate with the openai engine against a loopback stand-in of a transcription service: real
// spoken audio in, real key events into an xterm under Xvfb out, every phrase stored in order.
#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>

#include "azure_audio.h"
#include "store_helpers.h"
#include "test_util.h"
#include "transcription_mock.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kKey = "sk-proj-4b7e1d9a0c3f5e8b2a6d4c1f9e7b3a5d";

class TranscriptionDictateE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- program output ---\n" << output() << "\n";
    }

    // A copy of the program in the test's folder: a development run keeps its log, store and
    // words.txt there. The engine is not named: a transcription address and no speech key pick it.
    std::unique_ptr<ChildProcess> launch(const std::string& key, const std::vector<std::string>& phrases) {
        const auto wav = dir / "speech.wav";
        write_wav(wav, spoken_samples(dir.path(), phrases, 1.5, 0.5));
        const auto exe = dir / "zuvo-dictate";
        std::filesystem::copy_file(ZUVO_DICTATE, exe);
        auto env = x.env();
        env["ZUVO_TRANSCRIPTION_BASE_URL"] = mock.base_url();
        env["ZUVO_TRANSCRIPTION_API_KEY"] = key;
        env["ZUVO_AUDIO_INPUT"] = wav.string();
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        return std::make_unique<ChildProcess>(std::vector<std::string>{exe.string()}, env, dir / "out.txt");
    }

    std::string output() const { return read_file(dir / "out.txt"); }
    bool output_has(const std::string& text) const { return output().find(text) != std::string::npos; }

    TempDir dir;
    XSession x;
    TranscriptionMock mock{kKey};
};

TEST_F(TranscriptionDictateE2E, EachPhraseIsTypedWithTheUsersWordsAndPunctuationAndStoredInOrder) {
    std::ofstream(dir / "words.txt") << "zoo vo => Zuvo\nKestova\nbroken =>\n";
    const auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    // What a Whisper-class service gives for the three spoken phrases.
    mock.script({TranscriptionReply::text("Meet zoo vo at noon."), TranscriptionReply::text("Bring the slides comma please."),
                 TranscriptionReply::text("Thanks.")});
    auto p = launch(kKey, {"Meet Zuvo at noon.", "Bring the slides, please.", "Thanks."});
    ASSERT_TRUE(wait_until([&] { return output_has("Recognized: Thanks."); }, 120s));
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "Meet Zuvo at noon. Bring the slides, please. Thanks."; },
                           10s))
        << "typed: '" << read_file(typed) << "'";
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);

    const std::string out = output();
    EXPECT_THAT(out, HasSubstr("Starting transcription service recognition...\nReady to recognize speech\n"));
    // The bad line of words.txt is reported once.
    EXPECT_EQ(count_occurrences(out, "words.txt line 3 needs words on both sides of => and was skipped"), 1u);

    auto rows = test::stored_phrases(dir / "zuvo.db").first;
    std::vector<std::string> stored;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) stored.push_back(it->speech_text);
    EXPECT_THAT(stored, ::testing::ElementsAre("Meet Zuvo at noon.", "Bring the slides, please.", "Thanks."));

    const auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.status, 200) << r.problem;
        EXPECT_EQ(r.authorization, "Bearer " + kKey);
        EXPECT_EQ(r.fields.at("model"), "whisper-1");
        EXPECT_EQ(r.fields.at("prompt"), "Kestova");
        EXPECT_EQ(r.fields.count("language"), 0u);
    }
    EXPECT_EQ(out.find(kKey), std::string::npos);
}

TEST_F(TranscriptionDictateE2E, ARefusedKeyEndsListeningNamingTheSettingAndNeverShowsTheKey) {
    const std::string wrong = "sk-proj-0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    mock.script({TranscriptionReply::invalid_key("sk-proj-***e1f0")});
    auto p = launch(wrong, {"This will not get through."});
    EXPECT_EQ(p->wait(120s), 1);
    const std::string out = output();
    EXPECT_THAT(read_lines(dir / "out.txt").back(),
                HasSubstr("zuvo-dictate: listening has ended: The transcription service refused the key"));
    EXPECT_THAT(out, HasSubstr("set transcription_api_key to a key the service accepts"));
    EXPECT_EQ(mock.requests().size(), 1u);  // no reconnection repeats a refused key
    const std::string log = read_file(dir / "app_log.txt");
    for (const std::string& part : {wrong, wrong.substr(0, 12), wrong.substr(28), std::string("***e1f0")}) {
        EXPECT_EQ(log.find(part), std::string::npos) << part;
        EXPECT_EQ(out.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace zuvo::test
