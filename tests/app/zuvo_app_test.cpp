// The zuvo program as a user starts it: installed into a prefix (a packaged run), with its own
// home folder, under the offscreen windowing platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/zuvo_arguments.h"
#include "core/single_instance.h"
#include "test_util.h"

namespace fs = std::filesystem;
using zuvo::test::read_file;
using zuvo::test::TempDir;

namespace {

// A copy of the program under a prefix of its own, with a home folder beside the prefix. Log and
// store start out absent, so what a test finds there came from its own runs.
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
    // Reads the file anew at each call, so the waiting loops below see what the program has added
    // since.
    std::string log() const { return read_file(dir / "prefix/bin/app_log.txt"); }
};

// Forks, execs the installed program and returns at once with its pid; standard output and error
// both go to `out`. The caller has to reap the child through wait_exit, after a kill where the
// program would otherwise run on.
pid_t start(const Install& install, std::vector<std::string> env_extra, const fs::path& out,
            const char* option = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", (install.dir / "home").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (const char* preload = getenv("ZUVO_TEST_PRELOAD")) setenv("LD_PRELOAD", preload, 1);
        // A key in the tester's own environment would get the Azure engine past its missing-key
        // check. It goes before env_extra is applied, so a test could still pass one on purpose.
        unsetenv("ZUVO_SPEECH_KEY");
        // Applied last, so an entry here beats the defaults above: "QT_QPA_PLATFORM=" undoes
        // offscreen. putenv keeps the pointer it is given and makes no copy, hence the strdup.
        for (const auto& kv : env_extra) putenv(const_cast<char*>(strdup(kv.c_str())));
        FILE* f = freopen(out.c_str(), "w", stdout);
        (void)f;
        // Descriptor 2 now shares the file and its offset with standard output, so the two streams
        // do not overwrite one another.
        dup2(fileno(stdout), 2);
        // A null option ends the argument list early: the program then starts with no arguments.
        execl(install.exe.c_str(), "zuvo", option, static_cast<char*>(nullptr));
        // Reached when the exec failed. _exit skips the exit handlers and the buffered output that
        // the child inherited from the test process.
        _exit(127);
    }
    return pid;
}

// Blocks until the child ends and folds both kinds of ending into one number, as a shell does: an
// exit status as it is, a signal as 128 plus its number. A crash by SIGSEGV (11) gives 139 and
// cannot pass for status 0 or 1.
int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether some process holds the single-instance guard of `install`'s user (its data folder,
// and the runtime folder this environment names).
bool port_taken(const Install& install) {
    const fs::path data = install.dir / "home/.zuvo";
    // Makes the data folder as a side effect, so a test that asserts there is none must not call
    // this function.
    fs::create_directories(data);
    // Asks by trying: null means that another process has the guard. One won here is a temporary
    // that goes with this statement, so the program started next can take it.
    return zuvo::SingleInstanceGuard::acquire(zuvo::instance_folder(zuvo::process_env(), data), data) == nullptr;
}

// A run to its end with standard output and error apart.
struct RunResult {
    int status = -1;
    std::string out, err;
};
// Unlike start, waits for the end and keeps the streams in separate files, for tests that care
// where a text went. The files are read after wait_exit, when the program can write no more, and
// the next run in the same install truncates them.
RunResult run(const Install& install, const std::vector<std::string>& args, std::vector<std::string> env_extra = {}) {
    const fs::path out = install.dir / "run_out.txt", err = install.dir / "run_err.txt";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", (install.dir / "home").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (const char* preload = getenv("ZUVO_TEST_PRELOAD")) setenv("LD_PRELOAD", preload, 1);
        for (const auto& kv : env_extra) putenv(const_cast<char*>(strdup(kv.c_str())));
        // 126 tells a failed redirect from a failed exec (127); the tests expect neither status
        // from the program.
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
        std::vector<char*> argv{const_cast<char*>("zuvo")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(install.exe.c_str(), argv.data());
        _exit(127);
    }
    RunResult r;
    r.status = wait_exit(pid);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

}  // namespace

// Parses argument lists without starting the program. The table also fixes precedence: --help wins
// over an earlier --quit, --version hides an unknown option after it, and the same command given
// twice counts once.
TEST(ZuvoArguments, TheToolkitsOptionsPassOursDecideAndTheRestIsRefused) {
    using A = zuvo::ZuvoArguments::Action;
    const std::vector<std::string> commands = {"quit", "show", "toggle"};
    struct Case {
        std::vector<std::string> args;
        A action;
        // The error text for a refusal, otherwise the command, which is empty for run, help and
        // version.
        const char* command_or_error;
    } cases[] = {
        {{}, A::run, ""},
        {{"-platform", "xcb"}, A::run, ""},
        {{"--platform", "wayland", "-reverse"}, A::run, ""},
        {{"-style=fusion"}, A::run, ""},
        {{"-platform"}, A::refuse, "zuvo: option '-platform' needs a value; see zuvo --help"},
        {{"--toggle"}, A::remote, "toggle"},
        {{"--toggle", "--toggle"}, A::remote, "toggle"},
        {{"--toggle=yes"}, A::refuse, "zuvo: unknown option '--toggle=yes'; see zuvo --help"},
        {{"-toggle"}, A::refuse, "zuvo: unknown option '-toggle'; see zuvo --help"},
        {{"--quit", "--help"}, A::help, ""},
        {{"--version", "--nope"}, A::version, ""},
        {{"-"}, A::refuse, "zuvo: unexpected argument '-'; see zuvo --help"},
    };
    for (const auto& c : cases) {
        const auto parsed = zuvo::parse_zuvo_arguments(c.args, commands);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(parsed.action, c.action) << line;
        EXPECT_EQ(c.action == A::refuse ? parsed.error : parsed.command, c.command_or_error) << line;
    }
    const std::string help = zuvo::zuvo_help(commands);
    // The line break, two spaces and trailing space make the search hit an entry in the option
    // list and not a mention in running text. --help and --version must be listed although
    // `commands` does not name them.
    for (const char* option : {"--help", "--version", "--quit", "--show", "--toggle"})
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
}

// One install serves all the runs, so the closing checks for a log and a data folder cover each of
// them.
TEST(ZuvoProgram, HelpVersionAndUnknownOptionsAnswerOnTheirStreamsWithoutAWindowOrAFile) {
    Install install;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out_starts;  // empty: nothing on standard output
        const char* err;         // the whole of standard error
    } cases[] = {
        {{"--help"}, 0, "Usage: zuvo [OPTION]\n", ""},
        {{"-h"}, 0, "Usage: zuvo [OPTION]\n", ""},
        {{"--version"}, 0, "zuvo " ZUVO_VERSION "\n", ""},
        {{"--frobnicate"}, 2, "", "zuvo: unknown option '--frobnicate'; see zuvo --help\n"},
        {{"-x", "--help"}, 2, "", "zuvo: unknown option '-x'; see zuvo --help\n"},
        {{"notes.txt"}, 2, "", "zuvo: unexpected argument 'notes.txt'; see zuvo --help\n"},
        {{"--toggle", "--quit"}, 2, "", "zuvo: --toggle and --quit cannot go together; see zuvo --help\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(install, c.args);
        const std::string line = c.args[0];
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.err, c.err) << line;
        // A non-empty entry is a prefix: rfind from position 0 can match nowhere else, so the rest
        // of the help may change freely.
        if (*c.out_starts)
            EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << line << ": " << r.out;
        else
            EXPECT_EQ(r.out, "") << line;
    }
    // Nothing was made: no log, no data folder.
    EXPECT_FALSE(fs::exists(install.dir / "prefix/bin/app_log.txt"));
    EXPECT_FALSE(fs::exists(install.dir / "home/.zuvo"));
}

// The home folder is new and start has removed ZUVO_SPEECH_KEY, so the program finds no key and
// has to give up. The reason must reach both the log and the program's output. The store exists
// afterwards, so it is made before the run ends.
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
    // An X server for display :4711 would have its socket here; without one the second case has
    // nothing to connect to.
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X4711"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        Install install;
        // Asked before the start: with the guard held elsewhere the program would end as a second
        // copy, with status 0, and the checks below would fail for a reason that is not theirs.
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
        // What follows the quoted path, as in: The store file '.../home/.zuvo/zuvo.db' is a
        // folder.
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
    // Ends on the text, the deadline or the program's own end, whichever comes first; waitpid with
    // WNOHANG gives 0 as long as the child runs. Without that condition a start that failed at
    // once would cost the full 30 seconds.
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

    // The first says where its files are, a line each.
    const auto said = [&](const std::string& line) {
        return read_file(install.dir / "first.txt").find(line + "\n") != std::string::npos;
    };
    const auto deadline_said = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls for the log file line alone. The data folder line is then checked once, so it has to
    // be out by that time.
    while (!said("Log file: " + (install.dir / "prefix/bin/app_log.txt").string()) &&
           std::chrono::steady_clock::now() < deadline_said)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(said("Data folder: " + (install.dir / "home/.zuvo").string()))
        << read_file(install.dir / "first.txt");
    EXPECT_TRUE(said("Log file: " + (install.dir / "prefix/bin/app_log.txt").string())) << read_file(install.dir / "first.txt");
    const RunResult second = run(install, {}, {"ZUVO_SPEECH_ENGINE=local"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "Application is already running.\n");
    EXPECT_EQ(second.out, "");
    // One line in the log, not a second banner.
    const std::string log = install.log();
    EXPECT_EQ(zuvo::test::count_occurrences(log, " - INFO - Application is already running. Exiting.\n"), 1u) << log;
    EXPECT_EQ(zuvo::test::count_occurrences(log, "Application started"), 1u) << log;
    // A banner holds two rules of 80 equal signs, so a count of two means one banner; another
    // would make it four.
    EXPECT_EQ(zuvo::test::count_occurrences(log, std::string(80, '=')), 2u) << log;

    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first copy ended";
    // SIGKILL cannot be caught, so no clean-up code runs. wait_exit has to come before the last
    // check, since the process may hold the guard until it is gone.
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

    // Marks where the log stands once the lone --toggle is over, so the search for errors at the
    // end passes over whatever that run logged.
    const size_t log_before = install.log().size();
    pid_t first = start(install, env, install.dir / "first.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!port_taken(install) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(port_taken(install));

    // Commands sent while the window is still being made wait for it.
    pid_t toggle = start(install, env, install.dir / "toggle.txt", "--toggle");
    EXPECT_EQ(wait_exit(toggle), 0) << read_file(install.dir / "toggle.txt");
    // A fresh 30 seconds. The sender's status 0 does not show in itself that dictation began, so
    // the effect is awaited in the running copy's log.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (install.log().find("Starting offline speech recognition...") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(install.log().find("Starting offline speech recognition..."), std::string::npos) << install.log();

    // The order matters: --stop follows the dictation that the toggle began, and --quit comes last
    // because no copy is left to answer after it. Each sender is waited for before the next one
    // starts.
    for (const char* option : {"--stop", "--show", "--quit"}) {
        SCOPED_TRACE(option);
        pid_t sender = start(install, env, install.dir / "sender.txt", option);
        EXPECT_EQ(wait_exit(sender), 0) << read_file(install.dir / "sender.txt");
    }
    // No kill here: the first copy has to end by itself, and an end by signal would give more than
    // 128.
    EXPECT_EQ(wait_exit(first), 0) << read_file(install.dir / "first.txt");
    EXPECT_FALSE(port_taken(install));
    EXPECT_EQ(install.log().find(" - ERROR - ", log_before), std::string::npos) << install.log();
}
