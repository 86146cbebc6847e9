// The zuvo program as a user starts it: installed into a prefix (a packaged run), with its own
// home folder, under the offscreen windowing platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/single_instance.h"
#include "test_util.h"

namespace fs = std::filesystem;
using zuvo::test::read_file;
using zuvo::test::TempDir;

namespace {

struct Install {
    TempDir dir;
    fs::path exe;
    Install() {
        fs::create_directories(dir / "prefix/bin");
        fs::create_directories(dir / "prefix/share/zuvo");
        fs::create_directories(dir / "home");
        exe = dir / "prefix/bin/zuvo";
        fs::copy_file(ZUVO_APP_EXE, exe);
    }
    std::string log() const { return read_file(dir / "prefix/bin/app_log.txt"); }
};

pid_t start(const Install& install, std::vector<std::string> env_extra, const fs::path& out,
            const char* option = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", (install.dir / "home").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (const char* preload = getenv("ZUVO_TEST_PRELOAD")) setenv("LD_PRELOAD", preload, 1);
        unsetenv("ZUVO_SPEECH_KEY");
        for (const auto& kv : env_extra) putenv(const_cast<char*>(strdup(kv.c_str())));
        FILE* f = freopen(out.c_str(), "w", stdout);
        (void)f;
        dup2(fileno(stdout), 2);
        execl(install.exe.c_str(), "zuvo", option, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether some process holds the single-instance guard of `install`'s user (its data folder,
// and the runtime folder this environment names).
bool port_taken(const Install& install) {
    const fs::path data = install.dir / "home/.zuvo";
    fs::create_directories(data);
    return zuvo::SingleInstanceGuard::acquire(zuvo::instance_folder(zuvo::process_env(), data), data) == nullptr;
}

}  // namespace

TEST(ZuvoProgram, TheAzureEngineWithoutASpeechKeyEndsWithStatusOneAndSaysWhy) {
    Install install;
    pid_t pid = start(install, {"ZUVO_SPEECH_ENGINE=azure"}, install.dir / "out.txt");
    EXPECT_EQ(wait_exit(pid), 1);
    std::string log = install.log();
    EXPECT_NE(log.find(" - ERROR - Exception in main application:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("speech key"), std::string::npos) << log;
    EXPECT_NE(read_file(install.dir / "out.txt").find("Zuvo could not start: The speech key is not set"),
              std::string::npos)
        << read_file(install.dir / "out.txt");
    // A packaged run keeps its store in the per-user data folder.
    EXPECT_TRUE(fs::exists(install.dir / "home/.zuvo/zuvo.db"));
}

TEST(ZuvoProgram, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
    struct Case {
        const char* display;
        std::string said;
    } cases[] = {
        {"", "Zuvo cannot show its window: no X display is set (DISPLAY is empty)."},
        {":4711", "Zuvo cannot show its window: the X display ':4711' cannot be opened"},
    };
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X4711"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        Install install;
        if (port_taken(install)) GTEST_SKIP() << "another program holds the single-instance port";
        // The toolkit's own choice, X11, as on a desktop.
        pid_t pid = start(install,
                          {"QT_QPA_PLATFORM=", "XDG_SESSION_TYPE=", std::string("DISPLAY=") + c.display,
                           "ZUVO_SPEECH_ENGINE=local"},
                          install.dir / "out.txt");
        EXPECT_EQ(wait_exit(pid), 1);
        std::string out = read_file(install.dir / "out.txt");
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        std::string log = install.log();
        EXPECT_NE(log.find(" - ERROR - " + c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("UNHANDLED"), std::string::npos) << log;
    }
}

TEST(ZuvoProgram, AnUnusableStoreFileIsNamedWithWhatToDo) {
    const std::string garbage(8192, 'x');
    struct Case {
        const char* name;
        bool folder;
        std::string said;
    } cases[] = {
        {"damaged file", false, "cannot be used (file is not a database). If it is damaged, move it aside"},
        {"folder in its place", true, "is a folder. Move the folder aside; a new store is made at the next start."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        if (port_taken(install)) GTEST_SKIP() << "another program holds the single-instance port";
        fs::path store = install.dir / "home/.zuvo/zuvo.db";
        fs::create_directories(store.parent_path());
        if (c.folder)
            fs::create_directory(store);
        else
            zuvo::test::write_file(store, garbage);
        pid_t pid = start(install, {"ZUVO_SPEECH_ENGINE=local"}, install.dir / "out.txt");
        EXPECT_EQ(wait_exit(pid), 1);
        const std::string named = "The store file '" + store.string() + "' ";
        std::string out = read_file(install.dir / "out.txt");
        EXPECT_NE(out.find("Zuvo could not start: " + named + c.said), std::string::npos) << out;
        std::string log = install.log();
        EXPECT_NE(log.find(named + c.said), std::string::npos) << log;
        // Nothing stored is touched.
        if (!c.folder) {
            EXPECT_EQ(read_file(store), garbage);
        }
    }
}

TEST(ZuvoProgram, AFirstStartWithNoSettingsRunsWithTheOfflineEngine) {
    Install install;
    if (port_taken(install)) GTEST_SKIP() << "another program holds the single-instance port";
    pid_t pid = start(install, {}, install.dir / "out.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (install.log().find("Writing mode enabled") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string log = install.log();
    EXPECT_NE(log.find(" - INFO - Writing mode enabled"), std::string::npos) << log;
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "ended: " << read_file(install.dir / "out.txt");
    kill(pid, SIGKILL);
    wait_exit(pid);
}

TEST(ZuvoProgram, ASecondCopyIsRefusedWithStatusZeroAndTheFirstRunsOn) {
    Install install;
    if (port_taken(install)) GTEST_SKIP() << "another program holds the single-instance port";
    pid_t first = start(install, {"ZUVO_SPEECH_ENGINE=local"}, install.dir / "first.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!port_taken(install) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(port_taken(install));

    pid_t second = start(install, {"ZUVO_SPEECH_ENGINE=local"}, install.dir / "second.txt");
    EXPECT_EQ(wait_exit(second), 0);
    EXPECT_NE(read_file(install.dir / "second.txt").find("Application is already running."), std::string::npos);
    EXPECT_NE(install.log().find(" - INFO - Application is already running. Exiting."), std::string::npos);

    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first copy ended";
    kill(first, SIGKILL);
    wait_exit(first);
    // The port goes with the process, however it ended.
    EXPECT_FALSE(port_taken(install));
}

TEST(ZuvoProgram, RemoteCommandsReachTheRunningCopyAndQuitEndsItWithStatusZero) {
    Install install;
    if (port_taken(install)) GTEST_SKIP() << "another program holds the single-instance port";
    const std::vector<std::string> env = {"ZUVO_SPEECH_ENGINE=local"};
    pid_t none = start(install, env, install.dir / "none.txt", "--toggle");
    EXPECT_EQ(wait_exit(none), 1);
    EXPECT_EQ(read_file(install.dir / "none.txt"), "zuvo --toggle: Zuvo is not running.\n");

    const size_t log_before = install.log().size();
    pid_t first = start(install, env, install.dir / "first.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!port_taken(install) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(port_taken(install));

    // Commands sent while the window is still being made wait for it.
    pid_t toggle = start(install, env, install.dir / "toggle.txt", "--toggle");
    EXPECT_EQ(wait_exit(toggle), 0) << read_file(install.dir / "toggle.txt");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (install.log().find("Starting offline speech recognition...") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(install.log().find("Starting offline speech recognition..."), std::string::npos) << install.log();

    for (const char* option : {"--stop", "--show", "--quit"}) {
        SCOPED_TRACE(option);
        pid_t sender = start(install, env, install.dir / "sender.txt", option);
        EXPECT_EQ(wait_exit(sender), 0) << read_file(install.dir / "sender.txt");
    }
    EXPECT_EQ(wait_exit(first), 0) << read_file(install.dir / "first.txt");
    EXPECT_FALSE(port_taken(install));
    EXPECT_EQ(install.log().find(" - ERROR - ", log_before), std::string::npos) << install.log();
}
