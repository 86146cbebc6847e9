// zuvo-dictate against a real X display: real windows, real key events, real speech audio.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "core/single_instance.h"
#include "base/text.h"
#include "speech_audio.h"
#include "store_helpers.h"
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
    // copy_file throws when the target exists, so a test can install a given program just once in
    // its folder.
    std::filesystem::copy_file(source, target);
    return target;
}

// Runs a program on a private X display with its store, log and output in one temporary folder.
// Tests wait on the captured output or the typed file, since the program works asynchronously, and
// open the store themselves to see what was saved.
class DictateE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- program output ---\n" << read_file(dir / "out.txt") << "\n";
    }

    // Starts the program without arguments; a test that needs options builds its own ChildProcess.
    std::unique_ptr<ChildProcess> launch(const std::string& program, std::map<std::string, std::string> env) {
        auto exe = install_copy(program, dir);
        // The session's variables are written last and win over the caller's, so a test cannot
        // point the program at another display by accident.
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

    // Declared first and so destroyed last, after the display whose terminal writes into this
    // folder.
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
    // The offline model hears the synthetic voice's first word wrong as often as not; a capital
    // starts the sentence.
    EXPECT_THAT(to_lower(phrase), HasSubstr("world"));
    EXPECT_THAT(phrase, Not(HasSubstr("  ")));
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 10s)) << "typed: '" << read_file(typed) << "'";

    auto [rows, total] = test::stored_phrases(dir / "zuvo.db");
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, phrase);
    ASSERT_TRUE(rows[0].application_name.has_value());
    EXPECT_THAT(*rows[0].application_name, HasSubstr("xterm"));
    EXPECT_THAT(read_file(dir / "app_log.txt"), HasSubstr("INFO - Recognized: " + phrase));
}

// A window-manager binding of a key's press and release: zuvo-dictate --wait listens only between
// a --start and a --stop, sent from other processes, and types the phrase at the stop.
TEST_F(DictateE2E, WaitListensOnlyBetweenAStartAndAStopSentByOtherProcesses) {
    make_speech_wav("hello world this is a test of dictation", dir / "speech.wav", 0);
    const double spoken = static_cast<double>(read_wav_samples(dir / "speech.wav").size()) / 16000.0;
    // Speech before the start (not heard), and again after it.
    x.run({"sox", (dir / "speech.wav").string(), (dir / "twice.wav").string(), "pad", "0", "4", "repeat", "1", "pad",
           "0", "30"});
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    std::map<std::string, std::string> env = {{"ZUVO_SPEECH_ENGINE", "local"},
                                              {"ZUVO_AUDIO_INPUT", (dir / "twice.wav").string()}};
    auto p = launch("zuvo-dictate", env);
    auto exe = dir / "zuvo-dictate";
    // The first launch only copied the program: this one is the --wait run.
    p->signal(SIGTERM);
    p->wait(30s);
    for (const auto& [k, v] : x.env()) env[k] = v;
    env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
    auto waiting = std::make_unique<ChildProcess>(std::vector<std::string>{exe.string(), "--wait"}, env, dir / "wait.txt");
    ASSERT_TRUE(wait_until([&] { return read_file(dir / "wait.txt").find("Waiting:") != std::string::npos; }, 120s))
        << read_file(dir / "wait.txt");
    const auto opened = std::chrono::steady_clock::now();
    auto send = [&](const std::string& option) {
        ChildProcess c({exe.string(), option}, env, dir / ("sent" + option + ".txt"));
        return c.wait(30s);
    };
    const auto second = std::chrono::milliseconds(static_cast<int>((spoken + 4) * 1000));
    std::this_thread::sleep_until(opened + second - 500ms);
    EXPECT_EQ(send("--start"), 0) << read_file(dir / "sent--start.txt");
    std::this_thread::sleep_until(opened + second + std::chrono::milliseconds(static_cast<int>(spoken * 1000)) + 1500ms);
    EXPECT_EQ(read_file(typed), "") << "typed before the stop";
    EXPECT_EQ(send("--stop"), 0) << read_file(dir / "sent--stop.txt");
    ASSERT_TRUE(wait_until([&] { return test::stored_phrases(dir / "zuvo.db").second > 0; }, 30s))
        << read_file(dir / "wait.txt");
    const std::string phrase = test::stored_phrases(dir / "zuvo.db").first.front().speech_text;
    // The offline model hears the synthetic voice's first words wrong as often as not.
    EXPECT_THAT(to_lower(phrase), HasSubstr("test"));
    EXPECT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 10s)) << "typed '" << read_file(typed) << "'";
    waiting->signal(SIGTERM);
    EXPECT_EQ(waiting->wait(30s), 0);
    EXPECT_EQ(test::stored_phrases(dir / "zuvo.db").second, 1);
    // Nothing runs now: the command says so.
    EXPECT_EQ(send("--start"), 1);
}

// Sentences that hold a word like the name and a keyword are dictated; only the command acts.
TEST_F(DictateE2E, EnterCommandEndsTheLineAndIsNeitherStoredNorCounted) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto p = launch("zuvo-dictate-scripted",
                    {{"ZUVO_TEST_SCRIPT",
                      "Enter zero to continue.|Type the euro amount and press enter.|zuvo, press enter"}});
    ASSERT_TRUE(wait_until([&] { return output_has("Command: Enter pressed"); }, 60s)) << output();
    const std::string dictated = "Enter zero to continue. Type the euro amount and press enter.";
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == dictated + "\n"; }, 10s))
        << "typed: '" << read_file(typed) << "'";
    stop_cleanly(*p);

    std::string out = output();
    EXPECT_THAT(out, HasSubstr("Recognized: Enter zero to continue.\n"));
    EXPECT_THAT(out, Not(HasSubstr("Recognized: zuvo")));
    EXPECT_THAT(out, HasSubstr("API calls: 2\n"));
    EXPECT_THAT(out, Not(HasSubstr("API calls: 3")));
    EXPECT_EQ(count_occurrences(out, "Command: "), 1u);
    auto [rows, total] = test::stored_phrases(dir / "zuvo.db");
    ASSERT_EQ(total, 2);
    std::vector<std::string> stored;
    for (const auto& row : rows) stored.push_back(row.speech_text);
    EXPECT_THAT(stored,
                ::testing::UnorderedElementsAre("Enter zero to continue.", "Type the euro amount and press enter."));
}

TEST_F(DictateE2E, PointerInTheTopLeftCornerStopsAllTyping) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    // The pointer has to be in the corner before the program starts, since the one scripted phrase
    // comes as soon as listening begins.
    x.move_pointer(0, 0);
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "hello world"}});
    ASSERT_TRUE(wait_until([&] { return output_has("Error handling result: "); }, 60s)) << output();
    stop_cleanly(*p);

    EXPECT_THAT(output(), HasSubstr("Error handling result: Fail-safe triggered: the mouse pointer is in the "
                                    "top-left corner of the screen (0, 0)."));
    // The error takes the place of the normal report: a phrase that could not be typed is not
    // announced as recognised.
    EXPECT_THAT(output(), Not(HasSubstr("Recognized: ")));
    EXPECT_EQ(read_file(typed), "");
}

TEST_F(DictateE2E, NoTypingOptionSendsNoInputAtAll) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto exe = install_copy("zuvo-dictate-scripted", dir);
    auto env = x.env();
    env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
    env["ZUVO_TEST_SCRIPT"] = "quiet please|zuvo, press enter|zuvo, scroll up";
    ChildProcess p({exe.string(), "--no-typing"}, env, dir / "out.txt");
    ASSERT_TRUE(wait_until([&] { return output_has("Error executing command 'scroll_up'") && usage_reported(1); }, 60s))
        << output();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(30s), 0);
    EXPECT_THAT(output(), HasSubstr("Recognized: quiet please\n"));
    EXPECT_THAT(output(), HasSubstr("Error executing command 'enter': zuvo-dictate runs with --no-typing: no key is "
                                    "pressed and nothing is scrolled.\n"));
    EXPECT_THAT(output(), Not(HasSubstr("Command: Enter pressed")));
    // The statistics count what was said, not typed text: there was none.
    EXPECT_THAT(output(), HasSubstr("--- Usage Statistics ---\nAPI calls: "));
    EXPECT_THAT(output(), Not(HasSubstr("typed")));
    EXPECT_EQ(read_file(typed), "");  // not even the line break of "press enter"
    EXPECT_EQ(test::stored_phrases(dir / "zuvo.db").second, 1);
}

TEST_F(DictateE2E, CharactersTheLayoutLacksLeaveTheKeymapAsItWas) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    // Taken before the program starts, as the reference for both comparisons below.
    const std::string keymap = x.keymap();
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "Grüße €5 naïve"}});
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "Grüße €5 naïve"; }, 60s)) << read_file(typed);
    ASSERT_TRUE(wait_until([&] { return usage_reported(1); }, 30s)) << output();
    // Checked during the run as well as after it, because a keymap that is changed and restored at
    // exit would pass the second comparison alone.
    EXPECT_EQ(x.keymap(), keymap) << "while the program runs";
    stop_cleanly(*p);
    EXPECT_EQ(x.keymap(), keymap) << "after it has ended";
}

// A user who stops right after the last word, before the pause that would end the phrase, gets
// the phrase typed and stored all the same.
TEST_F(DictateE2E, AStopWhileTheSentenceIsSpokenStillTypesAndStoresIt) {
    // A person reading, with no pause long enough to end the sentence before its end.
    const std::filesystem::path recording =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
    const auto clip = std::chrono::milliseconds(read_wav_samples(recording).size() * 1000 / 16000);
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto p = launch("zuvo-dictate", {{"ZUVO_SPEECH_ENGINE", "local"}, {"ZUVO_AUDIO_INPUT", recording.string()}});
    ASSERT_TRUE(wait_until([&] { return output_has("Ready to recognize speech\n"); }, 60s)) << output();
    // The file plays at the pace of speech from a moment before "Ready" (the model loads in
    // between): stop in mid-sentence.
    std::this_thread::sleep_for(clip * 55 / 100);
    ASSERT_FALSE(output_has("Recognized: ")) << "the sentence ended before the stop";
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(30s), 0);

    std::string out = output();
    auto at = out.find("Recognized: ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string phrase = out.substr(at + 12, out.find('\n', at) - at - 12);
    EXPECT_THAT(to_lower(phrase), HasSubstr("might"));
    EXPECT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 10s)) << "typed: '" << read_file(typed) << "'";
    auto [rows, total] = test::stored_phrases(dir / "zuvo.db");
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, phrase);
}

TEST_F(DictateE2E, ListeningThatEndsByItselfEndsTheProgramWithTheReason) {
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "!cancel:connection reset by peer"}});
    // Nothing signals the program here: it has to end by itself, and with status 1, so that a
    // calling script can tell this from a requested stop.
    EXPECT_EQ(p->wait(120s), 1) << output();
    auto lines = read_lines(dir / "out.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "zuvo-dictate: listening has ended: the connection was lost 6 times and no reconnection is left. Exiting.");
    // The script has one cancellation, yet the cause is reported six times: once for the first
    // loss and once for each of the five reconnections.
    EXPECT_EQ(count_occurrences(output(), "Cause: connection reset by peer\n"), 6u);
    EXPECT_THAT(output(), HasSubstr("Max retries reached. Please restart the application.\n"));
}

TEST_F(DictateE2E, OnlyOneOfZuvoAndZuvoDictateRuns) {
    // The desktop program runs: the terminal program refuses to dictate as well.
    auto zuvo = launch("zuvo", {{"ZUVO_SPEECH_ENGINE", "local"}, {"QT_QPA_PLATFORM", "offscreen"}});
    // The guard of a copy run from its own folder, whose data folder that is.
    auto taken = [&] {
        return SingleInstanceGuard::acquire(zuvo::instance_folder(zuvo::process_env(), dir.path()), dir.path()) ==
               nullptr;
    };
    ASSERT_TRUE(wait_until(taken, 60s)) << output();
    auto exe = install_copy("zuvo-dictate", dir);
    {
        ChildProcess second({exe.string()}, {{"ZUVO_SPEECH_ENGINE", "local"},
                                             {"LSAN_OPTIONS", "suppressions=" ZUVO_LSAN_SUPPRESSIONS}},
                            dir / "second.txt");
        EXPECT_EQ(second.wait(30s), 1);
    }
    EXPECT_EQ(read_file(dir / "second.txt"), "Application is already running.\n");
    zuvo->signal(SIGTERM);
    ASSERT_TRUE(zuvo->wait(30s));

    // And the other way round: while zuvo-dictate listens, a second copy of either is refused.
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto dictating = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "only once"}});
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "only once"; }, 60s)) << read_file(typed);
    {
        ChildProcess second({exe.string()}, {{"LSAN_OPTIONS", "suppressions=" ZUVO_LSAN_SUPPRESSIONS}},
                            dir / "third.txt");
        EXPECT_EQ(second.wait(30s), 1);
        ChildProcess window({(dir / "zuvo").string()}, {{"QT_QPA_PLATFORM", "offscreen"}}, dir / "fourth.txt");
        EXPECT_EQ(window.wait(30s), 0);
    }
    EXPECT_EQ(read_file(dir / "third.txt"), "Application is already running.\n");
    EXPECT_THAT(read_file(dir / "fourth.txt"), HasSubstr("Application is already running."));
    // zuvo-dictate has no window to show, and `zuvo --quit` ends it as SIGTERM does.
    {
        ChildProcess show({(dir / "zuvo").string(), "--show"}, {}, dir / "show.txt");
        EXPECT_EQ(show.wait(30s), 1);
        ChildProcess quit({(dir / "zuvo").string(), "--quit"}, {}, dir / "quit.txt");
        EXPECT_EQ(quit.wait(30s), 0) << read_file(dir / "quit.txt");
    }
    EXPECT_EQ(read_file(dir / "show.txt"), "zuvo --show: zuvo-dictate is running; it takes only --stop and --quit.\n");
    EXPECT_EQ(dictating->wait(30s), 0);
    EXPECT_EQ(read_file(typed), "only once");
}

// Opening a named pipe for reading blocks until someone opens it for writing, which nobody does
// here. The program therefore has to look at the file type before opening, and the time limit on
// the wait catches it if it hangs.
TEST_F(DictateE2E, AnAudioInputThatIsNoRegularFileIsRefusedAtOnce) {
    const auto fifo = dir / "speech.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto p = launch("zuvo-dictate", {{"ZUVO_SPEECH_ENGINE", "local"}, {"ZUVO_AUDIO_INPUT", fifo.string()}});
    EXPECT_EQ(p->wait(60s), 1) << "the opening of the pipe held the program up";
    EXPECT_THAT(output(), HasSubstr("Error initializing offline speech: The audio input '" + fifo.string() +
                                    "' is not a regular file: set audio_input to default (the microphone) or to "
                                    "the path of a WAV file.\n"));
}

TEST_F(DictateE2E, AStoreLockedForTenSecondsDelaysNoTypingAndLosesNoPhrase) {
    Database(dir / "zuvo.db");  // the file exists, so another program can lock it
    // Another program writes: readers go on, every other writer waits.
    SQLite::Database other((dir / "zuvo.db").string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    const auto locked_at = std::chrono::steady_clock::now();

    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "one|two|three"}});
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "one two three"; }, 60s)) << read_file(typed);
    ASSERT_TRUE(wait_until([&] { return output_has("Phrase not stored yet (database is locked): \"one\""); }, 60s));
    std::this_thread::sleep_until(locked_at + 10s);  // the lock of the scenario lasts ten seconds
    other.exec("ROLLBACK");

    ASSERT_TRUE(wait_until([&] { return test::stored_phrases(dir / "zuvo.db").second == 3; }, 60s));
    stop_cleanly(*p);
    // Typing went on while the store was locked: every phrase was typed and reported before the
    // first save gave up.
    const std::string out = output();
    EXPECT_LT(out.find("Recognized: three"), out.find("Phrase not stored yet"));
    auto rows = test::stored_phrases(dir / "zuvo.db").first;
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> texts;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) texts.push_back(it->speech_text);
    EXPECT_THAT(texts, ::testing::ElementsAre("one", "two", "three"));
    EXPECT_FALSE(std::filesystem::exists(dir / "unsaved_phrases.txt"));
}

TEST_F(DictateE2E, PhrasesARefusingStoreCouldNotTakeAreInTheTextFileAtQuit) {
    Database(dir / "zuvo.db");
    // Unlike a lock, this refusal does not pass, so the phrases stay unsaved until the program
    // quits.
    set_store_read_only(dir / "zuvo.db", true);
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "alpha words|beta words"}});
    // "beta words" is the last phrase, so both have failed to be saved before the program is
    // stopped.
    ASSERT_TRUE(wait_until([&] { return output_has("\"beta words\". It is kept"); }, 60s)) << output();
    stop_cleanly(*p);
    EXPECT_THAT(output(), HasSubstr("Phrase not stored yet (attempt to write a readonly database): \"alpha words\"."));
    EXPECT_THAT(output(), HasSubstr("2 phrases could not be stored in " + (dir / "zuvo.db").string() +
                                    " and were appended to " + (dir / "unsaved_phrases.txt").string() + ".\n"));
    auto lines = read_lines(dir / "unsaved_phrases.txt");
    // One leading line and one line per phrase. The phrase comes last, after a tab, which is why
    // the checks look at the end of the line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[1], ::testing::EndsWith("\talpha words"));
    EXPECT_THAT(lines[2], ::testing::EndsWith("\tbeta words"));
}

// A closed terminal (SIGHUP), SIGTERM and Ctrl+C end zuvo-dictate like a quit: with the store
// held by another program, every recognised phrase ends up in the text file.
TEST(DictateSignals, EachStopSignalFlushesEveryUnsavedPhraseToTheTextFile) {
    XSession x;
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        Database(dir / "zuvo.db");
        SQLite::Database other((dir / "zuvo.db").string(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN IMMEDIATE");
        auto env = x.env();
        env["ZUVO_TEST_SCRIPT"] = "one|two|three|four|five|six|seven";
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        ChildProcess p({install_copy("zuvo-dictate-scripted", dir).string()}, env, dir / "out.txt");
        ASSERT_TRUE(wait_until([&] { return read_file(dir / "out.txt").find("Recognized: seven") != std::string::npos; },
                               60s))
            << read_file(dir / "out.txt");
        p.signal(signal);
        EXPECT_EQ(p.wait(60s), 0) << read_file(dir / "out.txt");
        other.exec("ROLLBACK");

        auto lines = read_lines(dir / "unsaved_phrases.txt");
        ASSERT_EQ(lines.size(), 8u) << read_file(dir / "out.txt");
        for (size_t i = 0; i < 7; ++i)
            EXPECT_THAT(lines[i + 1], ::testing::EndsWith(std::string("\t") +
                                                          std::vector<std::string>{"one", "two", "three", "four", "five",
                                                                                   "six", "seven"}[i]));
        EXPECT_THAT(read_file(dir / "out.txt"), HasSubstr("7 phrases could not be stored in "));
        EXPECT_EQ(test::stored_phrases(dir / "zuvo.db").second, 0);
    }
}

// `zuvo-dictate | sleep 60`: a reader that never reads fills the pipe with the first big phrase.
// Stopping must not wait for it, and the phrase is stored all the same.
TEST_F(DictateE2E, StopsPromptlyWhileNobodyReadsItsOutput) {
    std::string phrase;
    while (phrase.size() < 100 * 1000) phrase += "words nobody reads ";
    phrase.pop_back();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);  // the read end stays open and unread
    auto env = x.env();
    env["ZUVO_TEST_SCRIPT"] = phrase;
    env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
    const auto exe = install_copy("zuvo-dictate-scripted", dir);
    ChildProcess p({"sh", "-c", "exec \"$0\" --no-typing >&3", exe.string()}, env, dir / "out.txt", pipe_fds[1]);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(wait_until([&] { return test::stored_phrases(dir / "zuvo.db").second == 1; }, 60s))
        << output();
    const auto stopped_at = std::chrono::steady_clock::now();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(20s), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
    std::cout << "stopped " << seconds << " s after SIGINT with its output blocked\n";
    ::close(pipe_fds[0]);
    EXPECT_EQ(test::stored_phrases(dir / "zuvo.db").first.at(0).speech_text, phrase);
    EXPECT_THAT(read_file(dir / "app_log.txt"), HasSubstr("zuvo-dictate: Interrupt received, stopping."));
}

TEST(DictateCommandLine, HelpSaysWhatTheProgramDoesAndUnknownOptionsAreRefused) {
    TempDir dir;
    auto exe = install_copy("zuvo-dictate", dir);
    {
        ChildProcess p({exe.string(), "--help"}, {}, dir / "help.txt");
        EXPECT_EQ(p.wait(30s), 0);
    }
    std::string help = read_file(dir / "help.txt");
    // The help has to name the option, the three stop signals, the files and the exit status, so a
    // rename in the program must be carried over to its help text.
    for (const char* part : {"--no-typing", "send no input at all", "SIGINT", "SIGTERM", "SIGHUP", "settings.ini", "app_log.txt",
                             "zuvo.db", "standard output", "Application is already", "status 1"})
        EXPECT_THAT(help, HasSubstr(part));
    EXPECT_FALSE(std::filesystem::exists(dir / "zuvo.db"));  // --help starts nothing

    ChildProcess bad({exe.string(), "--typing-off"}, {}, dir / "bad.txt");
    // A wrong command line gives 2, which keeps it apart from the 1 used when the program cannot
    // run or listening ends.
    EXPECT_EQ(bad.wait(30s), 2);
    EXPECT_THAT(read_file(dir / "bad.txt"), HasSubstr("unknown option '--typing-off'"));
}

// What each stream carries and the exit status: standard output only what a script reads.
TEST(DictateCommandLine, StreamsAndExitStatuses) {
    TempDir dir;
    auto exe = install_copy("zuvo-dictate", dir);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // exact, or with "*" at the end: the start
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "zuvo-dictate " ZUVO_VERSION "\n", ""},
        {{"--help"}, 0, "Usage: zuvo-dictate [--no-typing] [--wait]\n*", ""},
        {{"--no-typing", "--help"}, 0, "Usage: zuvo-dictate [--no-typing] [--wait]\n*", ""},
        {{"--typing-off"}, 2, "", "zuvo-dictate: unknown option '--typing-off' (see zuvo-dictate --help)\n"},
        {{"--no-typing", "-x"}, 2, "", "zuvo-dictate: unknown option '-x' (see zuvo-dictate --help)\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto out_file = dir / ("out" + std::to_string(i)), err_file = dir / ("err" + std::to_string(i));
        std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR\"", exe.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv, {{"ERR", err_file.string()}}, out_file);
        EXPECT_EQ(p.wait(30s), c.status) << c.args[0];
        const std::string out = read_file(out_file), err = read_file(err_file);
        if (!c.out.empty() && c.out.back() == '*')
            EXPECT_EQ(out.rfind(c.out.substr(0, c.out.size() - 1), 0), 0u) << c.args[0] << "\n" << out;
        else
            EXPECT_EQ(out, c.out) << c.args[0];
        EXPECT_EQ(err, c.err) << c.args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "zuvo.db"));  // none of these starts anything
}

TEST(DictateCommandLine, MissingSpeechKeyEndsWithStatusOne) {
    TempDir dir;
    auto exe = install_copy("zuvo-dictate", dir);
    ChildProcess p({exe.string()}, {{"ZUVO_SPEECH_ENGINE", "azure"}, {"ZUVO_SPEECH_KEY", ""},
                                    {"LSAN_OPTIONS", "suppressions=" ZUVO_LSAN_SUPPRESSIONS}},
                   dir / "out.txt");
    // The missing key ends the program at the start, with the reason on its output and an error
    // entry in the log beside the executable.
    EXPECT_EQ(p.wait(30s), 1);
    EXPECT_THAT(read_file(dir / "out.txt"), HasSubstr("speech key is not set"));
    EXPECT_THAT(read_file(dir / "app_log.txt"), HasSubstr("ERROR - Exception in main application"));
}

}  // namespace
}  // namespace zuvo::test
