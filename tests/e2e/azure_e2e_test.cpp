// zuvo-dictate with the azure engine against the local mock of the speech services: real spoken
// audio in, real key events into an xterm under Xvfb out.
#include <gmock/gmock.h>
#include <signal.h>

#include "azure_audio.h"
#include "azure_mock.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The mock is constructed with this key; a test that launches the program with a different one
// gets HTTP 401.
const std::string kKey = "7e3f9a1c5b2d4e6f8a0b1c2d3e4f5a6b";

// Each test gets its own folder, X display and mock service. The usual order is to open the
// terminal, script the mock's replies, launch the program, wait for a line in its output, stop it,
// and then look at what was typed and requested.
class AzureDictateE2E : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the folder with out.txt still exists and a failed
    // run can show what the program printed.
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- program output ---\n" << output() << "\n";
    }

    // A copy of the program in the test's folder: a development run keeps its log and store there.
    std::unique_ptr<ChildProcess> launch(const std::string& program, const std::string& key,
                                         const std::vector<std::string>& phrases) {
        const auto wav = dir / "speech.wav";
        // The recording is complete before the program starts, since the program reads it as its
        // audio input.
        write_wav(wav, spoken_samples(dir.path(), phrases, 1.5, 0.5));
        const auto exe = dir / std::filesystem::path(program).filename().string();
        std::filesystem::copy_file(program, exe);
        // Starts from the session's environment, so the program types into the test's display.
        auto env = x.env();
        env["ZUVO_SPEECH_ENGINE"] = "azure";
        env["ZUVO_SPEECH_KEY"] = key;
        // Recognition and synthesis both go to the mock, which is where the tests look up the
        // requests.
        env["ZUVO_SPEECH_ENDPOINT"] = mock.base_url();
        env["ZUVO_TTS_ENDPOINT"] = mock.base_url();
        env["ZUVO_AUDIO_INPUT"] = wav.string();
        // The suppressions path is joined to the text at compile time, so the macro has to be a
        // string literal.
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        return std::make_unique<ChildProcess>(std::vector<std::string>{exe.string()}, env, dir / "out.txt");
    }

    std::string output() const { return read_file(dir / "out.txt"); }
    bool output_has(const std::string& text) const { return output().find(text) != std::string::npos; }

    // SIGTERM has to lead to an orderly end with status 0. The tests call this before reading the
    // final output, the log and the request list, so nothing is still being written.
    void stop_cleanly(ChildProcess& p) {
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(30s), 0);
    }

    // Members are destroyed in reverse order: the mock goes first and the folder last, after
    // everything that may have files open in it.
    TempDir dir;
    XSession x;
    AzureSpeechMock mock{kKey};
};

TEST_F(AzureDictateE2E, TheServiceTextIsTypedIntoTheFocusedTerminal) {
    const auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    // Replies are handed out in order, one per request, and must be in place before the program
    // sends its first utterance.
    mock.script_recognition({MockReply::success("Meet me at noon."), MockReply::success("Bring the slides.")});
    auto p = launch(ZUVO_DICTATE, kKey, {"Meet me at noon.", "Bring the slides."});
    // The second phrase is the last thing expected, so once it is reported the first has been
    // handled too.
    ASSERT_TRUE(wait_until([&] { return output_has("Recognized: Bring the slides."); }, 120s));
    // One request per utterance; the second phrase does not run into the first.
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "Meet me at noon. Bring the slides."; }, 10s))
        << "typed: '" << read_file(typed) << "'";
    stop_cleanly(*p);
    EXPECT_THAT(output(), HasSubstr("Starting Azure Speech Recognition...\nReady to recognize speech\n"));
    const auto requests = mock.requests(MockService::Recognition);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) EXPECT_EQ(r.status, 200);
}

// The first attempt and five retries make six cancellations. The program gives up by itself here,
// so the test waits for its exit instead of stopping it.
TEST_F(AzureDictateE2E, AWrongKeyUsesUpTheRetriesAndNeverShowsTheKey) {
    const std::string wrong = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto p = launch(ZUVO_DICTATE, wrong, {"This will not get through."});
    ASSERT_TRUE(wait_until([&] { return output_has("Max retries reached. Please restart the application."); }, 180s));
    // Five rounds of cancellation and retry, then a sixth cancellation that is followed by the
    // final message instead of another retry.
    std::string expected;
    for (int n = 1; n <= 5; ++n)
        expected += "Recognition canceled: Canceled\nConnection lost. Retrying in 1s... (Attempt " + std::to_string(n) +
                    "/5)\n";
    expected += "Recognition canceled: Canceled\nMax retries reached. Please restart the application.\n";
    // Other lines, such as the causes, stand between the reports. Keeping just these three kinds,
    // in their original order, lets the whole sequence be compared at once.
    std::string reports;
    for (const auto& line : read_lines(dir / "out.txt"))
        if (line.rfind("Recognition canceled", 0) == 0 || line.rfind("Connection lost", 0) == 0 ||
            line.rfind("Max retries", 0) == 0)
            reports += line + "\n";
    EXPECT_EQ(reports, expected);
    // Listening is over, and so is the program, saying why on its last line.
    EXPECT_EQ(p->wait(60s), 1);
    EXPECT_EQ(read_lines(dir / "out.txt").back(),
              "zuvo-dictate: listening has ended: the connection was lost 6 times and no reconnection is left. Exiting.");
    // The user sees the cause with every cancellation, not only the log file.
    EXPECT_EQ(count_occurrences(output(), "\nCause: Speech recognition request failed: HTTP 401 Unauthorized: Access "
                                          "denied due to invalid subscription key"),
              6u);
    EXPECT_EQ(read_file(typed), "");
    // Six requests arrived, which matches the six cancellations: no retry was merely announced,
    // and none was sent in silence.
    EXPECT_EQ(mock.arrivals(MockService::Recognition), 6u);

    const std::string log = read_file(dir / "app_log.txt");
    EXPECT_THAT(log, HasSubstr("ERROR - Speech recognition request failed: HTTP 401 Unauthorized: Access denied"));
    // Besides the whole key of 32 characters, its first eight and last eight are searched for, so
    // a shortened form that shows either end fails as well.
    for (const std::string& part : {wrong, wrong.substr(0, 8), wrong.substr(24)}) {
        EXPECT_EQ(log.find(part), std::string::npos) << part;
        EXPECT_EQ(output().find(part), std::string::npos) << part;
    }
}

// The two errors use up attempts 1 and 2 and the third request succeeds, so "Attempt 2/5" must
// appear and "Attempt 3/5" must not.
TEST_F(AzureDictateE2E, RecognitionResumesWhenTheServiceIsBackAfterTwoFailures) {
    const auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    mock.script_recognition(
        {MockReply::http_error(503), MockReply::http_error(500), MockReply::success("We are back online.")});
    auto p = launch(ZUVO_DICTATE, kKey, {"We are back online."});
    ASSERT_TRUE(wait_until([&] { return output_has("Recognized: We are back online."); }, 120s));
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "We are back online."; }, 10s))
        << "typed: '" << read_file(typed) << "'";
    stop_cleanly(*p);
    EXPECT_THAT(output(), HasSubstr("Connection lost. Retrying in 1s... (Attempt 2/5)"));
    EXPECT_THAT(output(), ::testing::Not(HasSubstr("(Attempt 3/5)")));
    EXPECT_THAT(read_file(dir / "app_log.txt"), HasSubstr("HTTP 503 Service Unavailable"));
}

TEST_F(AzureDictateE2E, SpeakSelectionReadsTheSelectionWithoutAKeyAndLeavesTheClipboardAlone) {
    // A terminal showing one line, whose program a Ctrl+C would interrupt (each interrupt is
    // written down), and a clipboard that holds what the user copied before.
    const std::string title = "zuvo-selection-source";
    const std::string line = "Read this sentence aloud, please.";
    const auto interrupts = dir / "interrupts.txt";
    // The sentence and the file path reach the shell as $0 and $1, so their characters need no
    // quoting inside the script. An interrupt kills cat, the trap notes it, and the loop starts
    // cat again, which keeps the terminal open for the rest of the test.
    ChildProcess terminal({"xterm", "-title", title, "-geometry", "80x24+200+150", "-e", "sh", "-c",
                           "printf '%s\\n' \"$0\"; trap 'echo INT >> \"$1\"' INT; stty -echo; "
                           "while :; do cat > /dev/null; done",
                           line, interrupts.string()},
                          x.env());
    {
        ChildProcess copy({"sh", "-c", "printf 'copied before' | xclip -selection clipboard -i"}, x.env());
        ASSERT_EQ(copy.wait(30s), 0);
    }
    // --sync waits until the window exists. The search may print several ids, one per line, and
    // the first is used.
    std::string window = x.run({"xdotool", "search", "--sync", "--name", title}, 30s);
    window = window.substr(0, window.find('\n'));
    x.run({"xdotool", "windowactivate", "--sync", window});
    // A triple click selects the whole first line, once the terminal has shown it.
    ASSERT_TRUE(wait_until([&] {
        try {
            // The position is relative to the window and lies on its first line of text. The
            // clicks are repeated on each poll, because an early attempt may come before the line
            // has been drawn.
            x.run({"xdotool", "mousemove", "--window", window, "30", "8", "click", "--repeat", "3", "--delay", "80", "1"});
            // A line selection may end with the line break.
            return x.run({"xclip", "-selection", "primary", "-o"}).rfind(line, 0) == 0;
        } catch (const std::exception&) {
            return false;  // nothing selected yet
        }
    }));
    x.move_pointer(400, 300);

    mock.script_recognition({MockReply::success("Zuvo, read the selected text.")});
    // This program prints a line for each clip instead of needing a sound card; the wait below
    // depends on that line.
    auto p = launch(ZUVO_AZURE_DICTATE_E2E, kKey, {"Zuvo, read the selected text."});
    // The expected sample count comes from the mock's own rule for this sentence, so a match shows
    // that the whole clip was played.
    const std::string played =
        "Test sink: played " + std::to_string(mock_speech_samples(line, 24000)) + " samples at 24000 Hz";
    // Both lines are awaited in one condition because either may come first.
    ASSERT_TRUE(wait_until([&] { return output_has("Command: Spoke selected text") && output_has(played); }, 120s));
    stop_cleanly(*p);
    const auto speech = mock.requests(MockService::Synthesis);
    ASSERT_EQ(speech.size(), 1u);
    EXPECT_EQ(speech[0].status, 200);
    EXPECT_EQ(speech[0].text, line);
    EXPECT_EQ(speech[0].voice, "en-US-JennyNeural");
    // The trap creates this file on the first interrupt, so its absence shows that the selection
    // was not fetched by sending Ctrl+C to the terminal.
    EXPECT_FALSE(std::filesystem::exists(interrupts)) << "the terminal's program got Ctrl+C";
    EXPECT_EQ(x.run({"xclip", "-selection", "clipboard", "-o"}), "copied before");
}

}  // namespace
}  // namespace zuvo::test
