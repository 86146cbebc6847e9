// zuvo-dictate against a real X display: real windows, real key events, real speech audio.
#include <gmock/gmock.h>
#include <signal.h>

#include "speech_audio.h"
#include "store/database.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A copy of the program in a folder of its own: a development run keeps its store and log beside
// the executable, so each test gets its own.
std::filesystem::path install_copy(const std::string& program, const TempDir& dir) {
    auto source = std::filesystem::path(ZUVO_PROGRAM_DIR) / program;
    auto target = dir / program;
    std::filesystem::copy_file(source, target);
    return target;
}

class DictateE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- program output ---\n" << read_file(dir / "out.txt") << "\n";
    }

    std::unique_ptr<ChildProcess> launch(const std::string& program, std::map<std::string, std::string> env) {
        auto exe = install_copy(program, dir);
        for (const auto& [k, v] : x.env()) env[k] = v;
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        return std::make_unique<ChildProcess>(std::vector<std::string>{exe.string()}, env, dir / "out.txt");
    }

    std::string output() { return read_file(dir / "out.txt"); }
    bool output_has(const std::string& text) { return output().find(text) != std::string::npos; }
    // The report lines end with the usage block's last line.
    bool usage_reported(int times) { return count_occurrences(output(), "\n----------------------") >= size_t(times); }

    void stop_cleanly(ChildProcess& p) {
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(30s), 0);
    }

    TempDir dir;
    XSession x;
};

TEST_F(DictateE2E, SpokenSentenceIsTypedIntoTheFocusedTerminalAndStored) {
    make_speech_wav("hello world this is a test of dictation", dir / "speech.wav");
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);

    auto p = launch("zuvo-dictate", {{"ZUVO_SPEECH_ENGINE", "local"}, {"ZUVO_AUDIO_INPUT", (dir / "speech.wav").string()}});
    ASSERT_TRUE(wait_until([&] { return usage_reported(1); }, 120s)) << output();
    stop_cleanly(*p);

    std::string out = output();
    EXPECT_THAT(out, HasSubstr("Starting offline speech recognition...\nReady to recognize speech\n"));
    auto at = out.find("Recognized: ");
    ASSERT_NE(at, std::string::npos);
    std::string phrase = out.substr(at + 12, out.find('\n', at) - at - 12);
    EXPECT_THAT(phrase, HasSubstr("hello world"));
    EXPECT_THAT(phrase, Not(HasSubstr("  ")));
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 10s)) << "typed: '" << read_file(typed) << "'";

    auto [rows, total] = Database(dir / "zuvo.db").get_speech_paginated();
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, phrase);
    ASSERT_TRUE(rows[0].application_name.has_value());
    EXPECT_THAT(*rows[0].application_name, HasSubstr("xterm"));
    EXPECT_THAT(read_file(dir / "app_log.txt"), HasSubstr("INFO - Recognized: " + phrase));
}

TEST_F(DictateE2E, EnterCommandEndsTheLineAndIsNeitherStoredNorCounted) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "hello world|zuvo, press enter"}});
    ASSERT_TRUE(wait_until([&] { return output_has("Command: Enter pressed"); }, 60s)) << output();
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "hello world\n"; }, 10s))
        << "typed: '" << read_file(typed) << "'";
    stop_cleanly(*p);

    std::string out = output();
    EXPECT_THAT(out, HasSubstr("Recognized: hello world\n"));
    EXPECT_THAT(out, Not(HasSubstr("Recognized: zuvo")));
    EXPECT_THAT(out, HasSubstr("API calls: 1\n"));
    EXPECT_THAT(out, Not(HasSubstr("API calls: 2")));
    auto [rows, total] = Database(dir / "zuvo.db").get_speech_paginated();
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, "hello world");
}

TEST_F(DictateE2E, PointerInTheTopLeftCornerStopsAllTyping) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    x.move_pointer(0, 0);
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "hello world"}});
    ASSERT_TRUE(wait_until([&] { return output_has("Error handling result: "); }, 60s)) << output();
    stop_cleanly(*p);

    EXPECT_THAT(output(), HasSubstr("Error handling result: Fail-safe triggered: the mouse pointer is in the "
                                    "top-left corner of the screen (0, 0)."));
    EXPECT_THAT(output(), Not(HasSubstr("Recognized: ")));
    EXPECT_EQ(read_file(typed), "");
}

TEST_F(DictateE2E, NoTypingOptionRecognisesWithoutTyping) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto exe = install_copy("zuvo-dictate-scripted", dir);
    auto env = x.env();
    env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
    env["ZUVO_TEST_SCRIPT"] = "quiet please";
    ChildProcess p({exe.string(), "--no-typing"}, env, dir / "out.txt");
    ASSERT_TRUE(wait_until([&] { return usage_reported(1); }, 60s)) << output();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(30s), 0);
    EXPECT_THAT(output(), HasSubstr("Recognized: quiet please\n"));
    EXPECT_EQ(read_file(typed), "");
    EXPECT_EQ(Database(dir / "zuvo.db").get_speech_paginated().second, 1);
}

TEST(DictateCommandLine, HelpSaysWhatTheProgramDoesAndUnknownOptionsAreRefused) {
    TempDir dir;
    auto exe = install_copy("zuvo-dictate", dir);
    {
        ChildProcess p({exe.string(), "--help"}, {}, dir / "help.txt");
        EXPECT_EQ(p.wait(30s), 0);
    }
    std::string help = read_file(dir / "help.txt");
    for (const char* part : {"--no-typing", "SIGINT", "SIGTERM", "settings.ini", "app_log.txt", "zuvo.db", "standard output"})
        EXPECT_THAT(help, HasSubstr(part));
    EXPECT_FALSE(std::filesystem::exists(dir / "zuvo.db"));  // --help starts nothing

    ChildProcess bad({exe.string(), "--typing-off"}, {}, dir / "bad.txt");
    EXPECT_EQ(bad.wait(30s), 2);
    EXPECT_THAT(read_file(dir / "bad.txt"), HasSubstr("unknown option '--typing-off'"));
}

TEST(DictateCommandLine, MissingSpeechKeyEndsWithStatusOne) {
    TempDir dir;
    auto exe = install_copy("zuvo-dictate", dir);
    ChildProcess p({exe.string()}, {{"ZUVO_SPEECH_ENGINE", "azure"}, {"ZUVO_SPEECH_KEY", ""},
                                    {"LSAN_OPTIONS", "suppressions=" ZUVO_LSAN_SUPPRESSIONS}},
                   dir / "out.txt");
    EXPECT_EQ(p.wait(30s), 1);
    EXPECT_THAT(read_file(dir / "out.txt"), HasSubstr("speech key is not set"));
    EXPECT_THAT(read_file(dir / "app_log.txt"), HasSubstr("ERROR - Exception in main application"));
}

}  // namespace
}  // namespace zuvo::test
