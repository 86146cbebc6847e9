// Start-up of the installed zuvo in a hostile environment: files that are no regular files, a
// settings file of megabytes, an unusable home, no display. Each ends promptly with status 1 and
// a sentence naming the cause, never a hang or an abort.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <chrono>

#include "installed_zuvo.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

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

}  // namespace
}  // namespace zuvo::test
