// Start-up of the installed zuvo in a hostile environment: files that are no regular files, a
// settings file of megabytes, an unusable home, no display. Each ends promptly with status 1 and
// a sentence naming the cause, never a hang or an abort.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <chrono>

#include "core/settings.h"
#include "installed_zuvo.h"
#include "secret_service_stand_in.h"
#include "speech_audio.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class StartupE2E : public ::testing::Test {
protected:
    StartupE2E() : prefix(fs::path(ZUVO_BUILD_DIR) / "e2e-installs" / test_name()) {
        fs::remove_all(prefix);
        exe = install_zuvo_into(prefix);
        fs::create_directories(data());
    }
    ~StartupE2E() override {
        if (HasFailure()) std::cerr << "--- output ---\n" << output() << "\n";
    }

    static std::string test_name() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name();
    }

    // Runs zuvo with `env` over a base that needs no display server; the status, or absent when
    // it was still running after `limit` (then it is killed).
    std::optional<int> run(std::map<std::string, std::string> env, std::chrono::seconds limit = 30s) {
        fs::remove(dir / "out.txt");
        std::map<std::string, std::string> base = {
            {"HOME", (dir / "home").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"ZUVO_SPEECH_ENGINE", "local"},
            {"ASAN_OPTIONS", "detect_leaks=0"},
        };
        for (const auto& [k, v] : env) base[k] = v;
        ChildProcess zuvo({exe.string()}, base, dir / "out.txt");
        const auto started = std::chrono::steady_clock::now();
        auto status = zuvo.wait(limit);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return status;
    }

    // zuvo or zuvo-dictate (without typing), started over the same base as run() and left running.
    std::unique_ptr<ChildProcess> start(const std::string& program, std::map<std::string, std::string> env,
                                        const fs::path& out) {
        std::map<std::string, std::string> base = {
            {"HOME", (dir / "home").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"ZUVO_SPEECH_ENGINE", "local"},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            // A runtime folder of its own: the guard of a Zuvo the user runs is elsewhere.
            {"XDG_RUNTIME_DIR", private_folder("run").string()},
        };
        for (const auto& [k, v] : env) base[k] = v;
        std::vector<std::string> argv = {(prefix / "bin" / program).string()};
        if (program == "zuvo-dictate") argv.push_back("--no-typing");
        return std::make_unique<ChildProcess>(argv, base, out);
    }
    std::string log() { return read_file(prefix / "bin/app_log.txt"); }
    // A folder made 0700, as a session's runtime folder is.
    fs::path private_folder(const std::string& name) {
        fs::create_directories(dir / name);
        fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::replace);
        return dir / name;
    }

    fs::path data() const { return dir / "home/.zuvo"; }
    std::string output() { return read_file(dir / "out.txt"); }

    fs::path prefix;
    fs::path exe;
    TempDir dir;
    double seconds = 0;
};

// A named pipe where a file is read or appended to used to hold start-up until SIGKILL.
TEST_F(StartupE2E, FilesThatAreNoRegularFilesEndStartUpNamingThem) {
    struct Case {
        const char* name;
        fs::path pipe;
        std::string message;
    } cases[] = {
        {"settings.ini", data() / "settings.ini",
         "Zuvo could not start: the settings file cannot be used: '" + (data() / "settings.ini").string() +
             "' is not a regular file (it is a named pipe)"},
        {"app_log.txt", prefix / "bin/app_log.txt",
         "Could not set up the log file: '" + (prefix / "bin/app_log.txt").string() +
             "' is not a regular file (it is a named pipe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(c.pipe);  // the log of an earlier run
        ASSERT_EQ(::mkfifo(c.pipe.c_str(), 0600), 0);
        EXPECT_EQ(run({}), 1);
        EXPECT_THAT(output(), HasSubstr(c.message));
        std::cout << c.name << " as a named pipe: status 1 after " << seconds << " s\n";
        fs::remove(c.pipe);
    }
}

TEST_F(StartupE2E, ASettingsFileOfMegabytesIsRefusedUnread) {
    std::string text;
    while (text.size() < 50u * 1024 * 1024) text += "no_such_key_" + std::to_string(text.size()) + "=value\n";
    write_file(data() / "settings.ini", text);
    EXPECT_EQ(run({}), 1);
    EXPECT_THAT(output(), HasSubstr("the settings file cannot be used: '" + (data() / "settings.ini").string() +
                                    "' is larger than 1 MiB"));
    EXPECT_LT(output().size(), 2000u);
    EXPECT_LT(fs::file_size(prefix / "bin/app_log.txt"), 20000u);
    std::cout << "50 MB settings.ini: status 1 after " << seconds << " s, log " << fs::file_size(prefix / "bin/app_log.txt")
              << " bytes\n";
}

// The store would otherwise go into ./.zuvo of whatever folder zuvo was started from, or into a
// home made up on the spot.
TEST_F(StartupE2E, AnUnusableHomeIsRefusedAndNothingIsMade) {
    const fs::path missing = dir / "no/such/home";
    struct Case {
        std::string home, message;
    } cases[] = {
        {"", "Zuvo could not start: HOME is empty: set HOME to your home folder."},
        {"relative/home", "Zuvo could not start: HOME is not an absolute path ('relative/home')"},
        {missing.string(), "Zuvo could not start: HOME names a folder that does not exist ('" + missing.string() + "')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        EXPECT_EQ(run({{"HOME", c.home}}), 1);
        EXPECT_THAT(output(), HasSubstr(c.message));
    }
    EXPECT_FALSE(fs::exists(dir / "no"));
    EXPECT_FALSE(fs::exists(fs::current_path() / ".zuvo"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

// Every way of having no usable display: one line and status 1 (the toolkit would abort with 134).
TEST_F(StartupE2E, NoUsableDisplayEndsWithOneLineAndStatusOne) {
    const std::string runtime = (dir / "runtime").string();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string message;
    } cases[] = {
        {"wayland session without a display",
         {{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", runtime}},
         "no Wayland display is set"},
        {"wayland display that is gone",
         {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}},
         "the Wayland display 'wayland-9' cannot be reached"},
        {"DISPLAY pointing nowhere", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":87"}}, "the X display ':87' cannot be opened"},
        {"no display at all", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}}, "no X display is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = c.env;
        for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            if (!env.count(unset)) env[unset] = "";
        EXPECT_EQ(run(env), 1);
        const std::string out = output();
        EXPECT_THAT(out, HasSubstr("Zuvo cannot show its window: " ));
        EXPECT_THAT(out, HasSubstr(c.message));
        EXPECT_EQ(count_occurrences(out, "\n"), 1u) << out;
    }
}

// A slow keyring (one waiting for its unlock prompt) holds up nothing: the window is up before
// the keys are there, and takes them when they come.
TEST_F(StartupE2E, TheWindowComesUpBeforeASlowKeyringAnswersAndTakesItsKeysAfterwards) {
    // Every call 300 ms late: about five seconds for all keys (three lookups for one it lacks).
    SecretServiceStandIn keyring(SecretServiceStandIn::Mode::answer, 300ms,
                                 {{"speech_key", "s-from-keyring"}, {"transcription_api_key", "t-from-keyring"}});
    auto zuvo = start("zuvo", {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}}, dir / "out.txt");
    ASSERT_TRUE(wait_until([&] { return log().find("Keys read from the system keyring") != std::string::npos; }, 90s))
        << output() << log();
    const std::string l = log();
    const auto window_up = l.find("Writing mode enabled");
    ASSERT_NE(window_up, std::string::npos) << l;
    EXPECT_LT(window_up, l.find("Keys read from the system keyring: speech_key, transcription_api_key")) << l;
    EXPECT_THAT(l, Not(HasSubstr("from-keyring")));
    // Settings opened afterwards ask the keyring again, and it answers late again: nothing breaks.
    const std::map<std::string, std::string> same_user = {
        {"HOME", (dir / "home").string()}, {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", (dir / "run").string()}};
    ChildProcess settings({(prefix / "bin/zuvo").string(), "--settings"}, same_user, dir / "settings.txt");
    EXPECT_EQ(settings.wait(60s), 0) << read_file(dir / "settings.txt");
    EXPECT_FALSE(zuvo->wait(15s)) << "zuvo ended: " << output();
    ChildProcess quit({(prefix / "bin/zuvo").string(), "--quit"}, same_user, dir / "quit.txt");
    EXPECT_EQ(quit.wait(60s), 0) << read_file(dir / "quit.txt");
    EXPECT_EQ(zuvo->wait(60s), 0) << output();
}

// The Azure engine with its key in the keyring alone: no recognizer can be made without the key,
// so this one start-up waits for the keyring, and ends with the usual sentence when it has none.
TEST_F(StartupE2E, TheAzureEngineWithItsKeyOnlyInTheKeyringWaitsForIt) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> secrets;
        bool starts;
    } cases[] = {
        {"the keyring has the key", {{"speech_key", "s-from-keyring"}}, true},
        {"the keyring has none", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretServiceStandIn keyring(SecretServiceStandIn::Mode::answer, 300ms, c.secrets);
        fs::remove(prefix / "bin/app_log.txt");
        auto zuvo = start("zuvo", {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}, {"ZUVO_SPEECH_ENGINE", "azure"}},
                          dir / "out.txt");
        if (!c.starts) {
            EXPECT_EQ(zuvo->wait(90s), 1);
            EXPECT_THAT(output(), HasSubstr("Zuvo could not start: The speech key is not set"));
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return log().find("Writing mode enabled") != std::string::npos; }, 90s)) << log();
        const std::string l = log();
        EXPECT_LT(l.find("Keys read from the system keyring: speech_key"), l.find("Writing mode enabled")) << l;
        ChildProcess quit({(prefix / "bin/zuvo").string(), "--quit"},
                          {{"HOME", (dir / "home").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}},
                          dir / "quit.txt");
        EXPECT_EQ(quit.wait(60s), 0) << read_file(dir / "quit.txt");
        EXPECT_EQ(zuvo->wait(60s), 0) << output();
    }
}

// A keyring that answers every call with an error, seconds late: one time limit for all keys
// together, not one wait per key, and the keys not asked for by then are not asked for at all.
TEST_F(StartupE2E, AKeyringThatFailsSlowlyCostsOneTimeLimitForAllKeys) {
    SecretServiceStandIn keyring(SecretServiceStandIn::Mode::fail, 3s);
    make_speech_wav("hello world", dir / "speech.wav", 30);
    const auto started = std::chrono::steady_clock::now();
    auto dictate = start("zuvo-dictate",
                         {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}, {"ZUVO_AUDIO_INPUT", (dir / "speech.wav").string()}},
                         dir / "out.txt");
    ASSERT_TRUE(wait_until([&] { return output().find("Ready to recognize speech") != std::string::npos; }, 120s))
        << output();
    std::cout << "zuvo-dictate ready " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s after its start with a keyring that fails every call 3 s late\n";
    EXPECT_THAT(log(), HasSubstr("No system keyring (the keyring did not answer within 10 s)"));
    size_t sessions = 0;
    for (const auto& call : keyring.calls()) sessions += call.rfind("OpenSession", 0) == 0;
    EXPECT_LT(sessions, Settings::secret_keys().size()) << "every key was asked for";
    dictate->signal(SIGINT);
    EXPECT_EQ(dictate->wait(60s), 0);
}

// su, ssh, cron or a tmux server give a shell another runtime folder: a second dictating program
// started there is refused all the same, and a command from there reaches the one running.
TEST_F(StartupE2E, ASecondDictatingProgramFromAnotherRuntimeFolderIsRefused) {
    make_speech_wav("hello world", dir / "speech.wav", 60);
    const std::map<std::string, std::string> session = {{"XDG_RUNTIME_DIR", private_folder("session-run").string()},
                                                        {"ZUVO_AUDIO_INPUT", (dir / "speech.wav").string()}};
    auto first = start("zuvo-dictate", session, dir / "out.txt");
    ASSERT_TRUE(wait_until([&] { return output().find("Ready to recognize speech") != std::string::npos; }, 120s))
        << output();
    struct Case {
        const char* shell;
        std::string runtime;
    } cases[] = {
        {"another runtime folder", private_folder("su-run").string()},
        {"no runtime folder", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        for (const char* program : {"zuvo-dictate", "zuvo"}) {
            SCOPED_TRACE(program);
            auto second = start(program, {{"XDG_RUNTIME_DIR", c.runtime}}, dir / "second.txt");
            EXPECT_EQ(second->wait(60s), std::string(program) == "zuvo" ? 0 : 1);
            EXPECT_THAT(read_file(dir / "second.txt"), HasSubstr("Application is already running."));
            fs::remove(dir / "second.txt");
        }
    }
    EXPECT_FALSE(first->wait(0s)) << output();
    // `zuvo --stop` from that shell.
    ChildProcess sender({(prefix / "bin/zuvo").string(), "--stop"},
                        {{"HOME", (dir / "home").string()}, {"XDG_RUNTIME_DIR", cases[0].runtime}}, dir / "stop.txt");
    EXPECT_EQ(sender.wait(60s), 0) << read_file(dir / "stop.txt");
    EXPECT_EQ(first->wait(60s), 0) << output();
}

}  // namespace
}  // namespace zuvo::test
