// Zuvo under the real GNOME and KDE Plasma desktops, headless: mutter and kwin_wayland with the real
// xdg-desktop-portal and each desktop's own portal back end. Typing goes through the remote-desktop
// portal (GNOME asks in a dialog each time, which the test answers as the user would click it),
// shortcuts through KDE's global-shortcuts portal. One desktop session serves every case of a suite.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <signal.h>

#include <thread>

#include "core/text.h"
#include "desktop_session.h"
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/posix.h"
#include "speech_audio.h"
#include "store/database.h"
#include "store_helpers.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kWavPhrase = "hello world this is a test of dictation";
// Option-like words, letters no Latin keymap has (pasted), and a command; its first character
// is the first key of the program's keyboard.
constexpr const char* kScript = "-k Return --help Grüße Привет 你好|zuvo, press enter";
constexpr const char* kScriptTyped = "-k Return --help Grüße Привет 你好\n";

template <Desktop kDesktop>
class DesktopE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_ = new DesktopSession(kDesktop); }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(session_, nullptr);
        // Each case a folder of its own inside the session's, so stores and logs start empty.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        case_dir_ = session().dir() / name;
        fs::create_directory(case_dir_);
        session().hand_over(case_dir_);
        typed_ = case_dir_ / "typed.txt";
    }

    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- program output ---\n" << output() << "\n--- app log ---\n"
                      << read_file(case_dir_ / "app_log.txt") << "\n" << session().logs();
    }

    static DesktopSession& session() { return *session_; }

    fs::path install(const std::string& program) {
        fs::path target = case_dir_ / program;
        if (!fs::exists(target)) fs::copy_file(fs::path(ZUVO_PROGRAM_DIR) / program, target);
        session().hand_over(target);
        return target;
    }

    std::unique_ptr<ChildProcess> launch(const std::string& program, std::map<std::string, std::string> env,
                                         const std::string& out = "out.txt") {
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        return session().start({install(program).string()}, env, case_dir_ / out);
    }

    std::string output(const std::string& out = "out.txt") { return read_file(case_dir_ / out); }
    bool usage_reported(int times) { return count_occurrences(output(), "\n----------------------") >= size_t(times); }

    fs::path speech(const std::string& text) {
        fs::path wav = case_dir_ / "speech.wav";
        make_speech_wav(text, wav);
        session().hand_over(wav);
        return wav;
    }

    // GNOME asks the user at each start of a remote-desktop session.
    void allow_typing() {
        if (kDesktop == Desktop::Gnome) {
            ASSERT_TRUE(session().answer_dialog(true)) << "no dialog came";
        }
    }

    // The phrase the program says it recognized (the offline model may hear the first word wrong).
    std::string recognized() {
        std::string out = output();
        auto at = out.find("Recognized: ");
        if (at == std::string::npos) return {};
        return out.substr(at + 12, out.find('\n', at) - at - 12);
    }

    // Speech from a WAV is recognized, typed into the window and stored.
    void speech_is_typed_and_stored() {
        session().open_receiver(typed_);
        auto wav = speech(kWavPhrase);
        auto p = launch("zuvo-dictate", {{"ZUVO_SPEECH_ENGINE", "local"}, {"ZUVO_AUDIO_INPUT", wav.string()}});
        allow_typing();
        ASSERT_TRUE(wait_until([&] { return usage_reported(1); }, 120s)) << output();
        const std::string phrase = recognized();
        EXPECT_THAT(to_lower(phrase), HasSubstr("world"));
        ASSERT_TRUE(wait_until([&] { return read_file(typed_) == phrase; }, 20s)) << "typed: '" << read_file(typed_) << "'";
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait(30s), 0);
        EXPECT_THAT(output(), HasSubstr("Typing through: the remote-desktop portal"));
        auto [rows, total] = test::stored_phrases(case_dir_ / "zuvo.db");
        ASSERT_EQ(total, 1);
        EXPECT_EQ(rows[0].speech_text, phrase);
    }

    // Every character arrives, the first one too, and "press enter" ends the line.
    void words_arrive_unchanged() {
        session().open_receiver(typed_);
        auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", kScript}});
        allow_typing();
        ASSERT_TRUE(wait_until([&] { return output().find("Command: Enter pressed") != std::string::npos; }, 60s))
            << output();
        ASSERT_TRUE(wait_until([&] { return read_file(typed_) == kScriptTyped; }, 20s))
            << "typed: '" << read_file(typed_) << "'";
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait(30s), 0);
    }

    fs::path typed_;
    fs::path case_dir_;

private:
    static inline DesktopSession* session_ = nullptr;
};

// ------------------------------------------------------------------------------------------ GNOME

using GnomeE2E = DesktopE2E<Desktop::Gnome>;

TEST_F(GnomeE2E, SpeechIsTypedThroughThePortalAndStored) {
    speech_is_typed_and_stored();
    // GNOME 43 has no global-shortcuts portal of its own.
    EXPECT_THAT(output(), HasSubstr("Session: Wayland (GNOME, without XWayland). Typing through: the remote-desktop "
                                    "portal (keysyms; other characters pasted). Shortcuts through: none of Zuvo's own"));
}

TEST_F(GnomeE2E, OptionLikeAndNonLatinWordsArriveWholeAndPressEnterEndsTheLine) { words_arrive_unchanged(); }

TEST_F(GnomeE2E, WhenTheUserDeclinesTheDialogThePhrasesAreStoredAndTheStartSaysWhy) {
    session().open_receiver(typed_);
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "kept all the same"}});
    ASSERT_TRUE(session().answer_dialog(false)) << "no dialog came";
    ASSERT_TRUE(wait_until([&] { return usage_reported(1); }, 60s)) << output();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);
    EXPECT_THAT(output(), HasSubstr("the remote-desktop portal: the user declined the desktop's remote-control "
                                    "request). Phrases are stored but not typed."));
    EXPECT_THAT(output(), HasSubstr("Recognized: kept all the same\n"));
    EXPECT_EQ(read_file(typed_), "");
    auto [rows, total] = test::stored_phrases(case_dir_ / "zuvo.db");
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, "kept all the same");
}

TEST_F(GnomeE2E, ARunningZuvoStartedByToggleTypesAndQuitEndsIt) {
    session().open_receiver(typed_);
    auto wav = speech(kWavPhrase);
    // The window is not what is tried here: the offscreen platform keeps it from taking the focus.
    std::map<std::string, std::string> env = {{"ZUVO_SPEECH_ENGINE", "local"},
                                              {"ZUVO_AUDIO_INPUT", wav.string()},
                                              {"QT_QPA_PLATFORM", "offscreen"}};
    auto zuvo = launch("zuvo", env);
    allow_typing();
    fs::path log = case_dir_ / "app_log.txt";
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("Writing mode enabled") != std::string::npos; }, 60s))
        << read_file(log);
    auto exe = install("zuvo");
    EXPECT_EQ(session().run({exe.string(), "--toggle"}, env, case_dir_ / "toggle.txt"), 0)
        << read_file(case_dir_ / "toggle.txt");
    ASSERT_TRUE(wait_until([&] { return to_lower(read_file(typed_)).find("world") != std::string::npos; }, 120s))
        << read_file(log);
    EXPECT_EQ(session().run({exe.string(), "--quit"}, env, case_dir_ / "quit.txt"), 0)
        << read_file(case_dir_ / "quit.txt");
    EXPECT_EQ(zuvo->wait(30s), 0) << read_file(log);
    EXPECT_THAT(read_file(log), HasSubstr("Could not register shortcuts: this Wayland session lets no program take "
                                          "global shortcuts."));
}

// A machine with both desktops installed: the portal offers GNOME the KDE back end's global
// shortcuts, which nothing on GNOME can fire.
TEST_F(GnomeE2E, WithKdesBackEndInstalledTooZuvoClaimsNoShortcutsAndTypes) {
    DesktopSession both(Desktop::Gnome, /*every_backend=*/true);
    fs::path dir = both.dir() / "both";
    fs::create_directory(dir);
    both.hand_over(dir);
    fs::path typed = dir / "typed.txt";
    both.open_receiver(typed);
    fs::copy_file(fs::path(ZUVO_PROGRAM_DIR) / "zuvo-dictate-scripted", dir / "zuvo-dictate-scripted");
    both.hand_over(dir);
    auto p = both.start({(dir / "zuvo-dictate-scripted").string()},
                        {{"ZUVO_TEST_SCRIPT", "typed all the same"}, {"LSAN_OPTIONS", "suppressions=" ZUVO_LSAN_SUPPRESSIONS}},
                        dir / "out.txt");
    ASSERT_TRUE(both.answer_dialog(true)) << read_file(dir / "out.txt") << both.logs();
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == "typed all the same"; }, 60s))
        << "typed: '" << read_file(typed) << "'\n" << read_file(dir / "out.txt");
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);
    EXPECT_THAT(read_file(dir / "out.txt"), HasSubstr("Shortcuts through: none of Zuvo's own"));
}

// -------------------------------------------------------------------------------------------- KDE

using KdeE2E = DesktopE2E<Desktop::Kde>;

TEST_F(KdeE2E, SpeechIsTypedThroughThePortalAndStored) {
    speech_is_typed_and_stored();
    EXPECT_THAT(output(), HasSubstr("Session: Wayland (KDE, without XWayland). Typing through: the remote-desktop "
                                    "portal (keysyms; other characters pasted). Shortcuts through: the global-shortcuts "
                                    "portal"));
}

TEST_F(KdeE2E, OptionLikeAndNonLatinWordsArriveWholeAndPressEnterEndsTheLine) { words_arrive_unchanged(); }

// Runs every program it is asked to and keeps what each was allowed and what came of it.
class RecordingRunner : public ProgramRunner {
public:
    RunResult run(const std::vector<std::string>& argv, const RunOptions& options) override {
        RunResult r = real_.run(argv, options);
        std::string line = argv[0];
        for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        if (r.timed_out) waited_out.push_back(line + " (" + std::to_string(options.timeout->count()) + " ms)");
        return r;
    }
    std::vector<std::string> waited_out;

private:
    PosixRunner real_;
};

// KWin names no selection to a new wl-paste while the clipboard is empty, so one that waits for it
// waits out its whole time: a paste may wait only briefly for that, and what is pasted still
// arrives and leaves the clipboard as it was.
TEST_F(KdeE2E, APasteIntoAnEmptyClipboardWaitsOnlyBrieflyAndLeavesItEmpty) {
    session().open_receiver(typed_);
    auto user = unprivileged_user();
    ASSERT_TRUE(user);
    const auto env = session().env();
    const fs::path report = case_dir_ / "waited.txt";
    const int status = run_as(*user, [&] {
        for (const auto& [name, value] : env)
            value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
        auto runner = std::make_shared<RecordingRunner>();
        auto clipboard = make_wl_clipboard(runner);
        std::string pasted;
        std::thread program;
        clipboard->paste_once(
            "привет -x",
            [&] { program = std::thread([&] { pasted = PosixRunner().run({"wl-paste", "--no-newline"}).out; }); },
            std::chrono::milliseconds(1500));
        program.join();
        std::string waited;
        for (const auto& w : runner->waited_out) waited += w + "\n";
        write_file(report, waited);
        if (pasted != "привет -x") return 2;
        if (clipboard->get_text() != "") return 3;
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: the program did not get the text; 3: the clipboard did not end empty";
    for (const auto& line : read_lines(report)) EXPECT_THAT(line, Not(HasSubstr("(5000 ms)"))) << "a paste stalled";
}

// The desktop binds the three shortcuts, fires them at a key chord, and binds them again for the
// next run.
TEST_F(KdeE2E, TheThreeShortcutsAreBoundFireAtTheirKeysAndStayBoundForTheNextRun) {
    session().open_receiver(typed_);
    const fs::path activated = session().watch_shortcuts();
    auto wav = speech(kWavPhrase);
    std::map<std::string, std::string> env = {{"ZUVO_SPEECH_ENGINE", "local"},
                                              {"ZUVO_AUDIO_INPUT", wav.string()},
                                              {"QT_QPA_PLATFORM", "offscreen"}};
    const fs::path log = case_dir_ / "app_log.txt";
    const std::string bound = "Keyboard shortcuts enabled (the desktop's global-shortcuts portal, which bound Start or "
                              "stop listening on Ctrl+Alt+S, Minimise or restore Zuvo's window on Ctrl+Alt+M, Quit Zuvo "
                              "on Ctrl+Alt+X)";
    const std::vector<std::string> ctrl_alt = {"ffe3", "ffe9"};
    auto chord = [&](const std::string& key) {
        auto keys = ctrl_alt;
        keys.push_back(key);
        session().press_chord(keys);
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::error_code ec;
        fs::remove(log, ec);
        write_file(activated, "");
        auto zuvo = launch("zuvo", env, "out" + std::to_string(run) + ".txt");
        ASSERT_TRUE(wait_until([&] { return read_file(log).find("Keyboard shortcuts enabled") != std::string::npos ||
                                            read_file(log).find("Could not register shortcuts") != std::string::npos; },
                               60s))
            << read_file(log);
        EXPECT_THAT(read_file(log), HasSubstr(bound));
        if (run == 1) {
            chord("6d");  // m
            ASSERT_TRUE(wait_until([&] { return read_file(activated).find("toggle-window") != std::string::npos; }, 20s))
                << "activated: " << read_file(activated);
            chord("73");  // s
            ASSERT_TRUE(wait_until([&] { return to_lower(read_file(typed_)).find("world") != std::string::npos; }, 120s))
                << read_file(log);
        } else {
            // A command to the running zuvo does what its shortcut does.
            auto exe = install("zuvo");
            const size_t before = count_occurrences(to_lower(read_file(typed_)), "world");
            EXPECT_EQ(session().run({exe.string(), "--toggle"}, env, case_dir_ / "toggle.txt"), 0)
                << read_file(case_dir_ / "toggle.txt");
            ASSERT_TRUE(wait_until([&] { return count_occurrences(to_lower(read_file(typed_)), "world") > before; }, 60s))
                << "typed: '" << read_file(typed_) << "'\n" << read_file(log);
        }
        chord("78");  // x
        EXPECT_EQ(zuvo->wait(30s), 0) << read_file(log);
        EXPECT_THAT(read_file(activated), HasSubstr("quit"));
    }
}

}  // namespace
}  // namespace zuvo::test
