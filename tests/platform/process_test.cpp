/*
 * Runs real programs through PosixRunner and checks what comes back, then checks how process names
 * are read from a folder laid out like /proc and how wheel amounts become notches. The runner
 * tests cover the places where pipes can hang: large input and output at once, a time limit, and a
 * child that keeps the output open. The process list is given a made-up folder for the odd entries
 * and the real /proc for this very process.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/posix.h"
#include "test_util.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using zuvo::test::TempDir;

TEST(PosixRunner, RunsWithoutAShellAndCapturesOutputAndStatus) {
    PosixRunner runner;
    // Shell syntax in an argument stays text: no shell ever sees it.
    const std::string tricky = "$(touch /tmp/zuvo-should-not-exist); 'quoted' \"double\" `tick` | cat";
    RunResult r = runner.run({"printf", "%s", tricky});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, tricky);
    EXPECT_FALSE(std::filesystem::exists("/tmp/zuvo-should-not-exist"));

    // ls ran and failed, which is a result with a status; a program that cannot be started throws
    // instead.
    r = runner.run({"ls", "/nonexistent-folder"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(r.ok());
    EXPECT_THAT(r.err, ::testing::HasSubstr("nonexistent-folder"));
}

TEST(PosixRunner, FeedsStandardInputWhileDrainingLargeOutput) {
    PosixRunner runner;
    // 2,097,152 bytes. If all input were written before any output was read, cat would block on
    // its full output and the runner on its full input.
    std::string big(2 << 20, 'x');  // far beyond a pipe's buffer in both directions
    big += "\nend";
    RunOptions opts;
    opts.input = big;
    opts.timeout = 30s;
    RunResult r = runner.run({"cat"}, opts);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_EQ(r.out, big);
}

TEST(PosixRunner, TimeOutKillsTheProgram) {
    PosixRunner runner;
    RunOptions opts;
    opts.timeout = 200ms;
    RunResult r = runner.run({"sleep", "30"}, opts);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
}

TEST(PosixRunner, UncapturedOutputDoesNotWaitForAChildLeftBehind) {
    // Like xclip: the program exits but leaves a process holding its standard output.
    PosixRunner runner;
    RunOptions opts;
    opts.timeout = 10s;
    opts.capture_output = false;
    // The sleep inherits standard output, so waiting for its end would take 60 seconds and run
    // into the 10-second limit.
    RunResult r = runner.run({"sh", "-c", "sleep 60 & exit 0"}, opts);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(PosixRunner, MissingProgramCannotBeStarted) {
    PosixRunner runner;
    try {
        runner.run({"zuvo-no-such-program", "x"});
        FAIL() << "ran a missing program";
    } catch (const PlatformError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Cannot start 'zuvo-no-such-program'"));
    }
}

TEST(PosixRunner, HasProgramLooksOnPathAndAtPaths) {
    PosixRunner runner;
    EXPECT_TRUE(runner.has_program("sh"));
    EXPECT_TRUE(runner.has_program("/bin/sh"));
    EXPECT_FALSE(runner.has_program("zuvo-no-such-program"));
    EXPECT_FALSE(runner.has_program("/etc/passwd"));  // there, but not executable
}

// Linux cuts the comm name to 15 characters, the length of "gnome-terminal-". A name that long is
// completed when the program's file name starts with it; "short" is below the limit and stays,
// though "shortcut-helper" starts with it.
TEST(ProcessNames, CutNamesAreCompletedFromTheCommandLine) {
    struct Case {
        const char *comm, *first_word, *name;
    } cases[] = {
        {"bash", "/bin/bash", "bash"},
        {"gnome-terminal-", "/usr/libexec/gnome-terminal-server", "gnome-terminal-server"},
        {"gnome-terminal-", "", "gnome-terminal-"},                  // kernel thread or no access
        {"gnome-terminal-", "/usr/bin/python3", "gnome-terminal-"},  // renamed itself
        {"short", "/usr/bin/shortcut-helper", "short"},             // not cut: kept as is
    };
    for (const auto& c : cases) EXPECT_EQ(complete_process_name(c.comm, c.first_word), c.name) << c.comm;
}

TEST(ProcFsProcessList, ReadsNamesAndSkipsWhatIsGoneOrNotAProcess) {
    TempDir proc;
    auto add = [&](const std::string& pid, const std::string& comm, const std::string& cmdline) {
        std::filesystem::create_directories(proc / pid);
        if (!comm.empty()) zuvo::test::write_file(proc / pid / "comm", comm + "\n");
        zuvo::test::write_file(proc / pid / "cmdline", cmdline);
    };
    // The length is given because the arguments are separated by a zero byte, where a plain C
    // string would stop: 10 + 1 + 6 = 17.
    add("1", "systemd", std::string("/sbin/init\0splash", 17));
    add("20", "gnome-terminal-", std::string("/usr/libexec/gnome-terminal-server\0", 35));
    add("31", "", "");  // ended while we looked
    add("self", "ignored", "");
    ProcFsProcessList list(proc.path());
    auto all = list.list();
    std::vector<std::pair<int, std::string>> got;
    for (const auto& p : all) got.emplace_back(p.pid, p.name);
    // Folder entries come in no fixed order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "systemd"}, {20, "gnome-terminal-server"}}));
    EXPECT_EQ(list.name_of(31), std::nullopt);
    EXPECT_EQ(list.name_of(999), std::nullopt);

    EXPECT_THROW(ProcFsProcessList(proc / "missing").list(), PlatformError);
}

TEST(ProcFsProcessList, FindsThisVeryProcess) {
    ProcFsProcessList list;
    // The test program's own name; at 13 characters it is not cut.
    EXPECT_EQ(list.name_of(getpid()), "platform_test");
    auto all = list.list();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const ProcessInfo& p) { return p.pid == getpid(); }));
}

// 120 makes one notch and the rest is cut off, so 250 gives 2. A smaller amount still gives one
// notch in its direction: 60 becomes 1 and -1 becomes -1, while 0 stays 0.
TEST(Wheel, AmountsBecomeNotches) {
    struct Case {
        int amount, notches;
    } cases[] = {{600, 5}, {-600, -5}, {120, 1}, {240, 2}, {-1, -1}, {60, 1}, {0, 0}, {250, 2}};
    for (const auto& c : cases) EXPECT_EQ(wheel_notches(c.amount), c.notches) << c.amount;
}

}  // namespace
}  // namespace zuvo
