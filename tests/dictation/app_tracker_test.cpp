/*
 * Feeds AppTracker canned program output, process tables and windows, and checks the application
 * names it returns for each system's list. Each test fills the fakes, builds a tracker through
 * TrackerFakes::make and compares the result as a sorted set without duplicates. The fakes are
 * shared with the tracker, so a test can change an answer after building it and ask again. A
 * console capture has to exist before make is called, because the missing-tool warning is already
 * printed when make returns.
 */
#include <gmock/gmock.h>

#include <sstream>

#include "dictation/app_tracker.h"
#include "platform/fake.h"

namespace zuvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A run that ended with exit code 0, did not time out and wrote nothing to its error output.
RunResult ok(std::string out) { return {0, false, std::move(out), ""}; }

// Captures what the tracker prints on the console.
class ConsoleCapture {
public:
    // rdbuf installs the new buffer and returns the one it replaces, so a single call both
    // redirects std::cout and saves what the destructor needs.
    ConsoleCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Without this, std::cout would go on writing into buffer_ after it is destroyed.
    ~ConsoleCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    // Must stay declared before old_: members are initialized in this order, and the initializer
    // of old_ already uses buffer_.
    std::ostringstream buffer_;
    std::streambuf* old_;
};

struct TrackerFakes {
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeProcessList> processes = std::make_shared<FakeProcessList>();
    std::shared_ptr<FakeWindowEnumerator> windows = std::make_shared<FakeWindowEnumerator>();
    // The tracker on the list the system of that name has.
    AppTracker make(const std::string& os, bool with_windows = false) {
        // Stays null for a name not matched below, such as "freebsd"; the tracker must then answer
        // with an empty list.
        std::shared_ptr<ApplicationList> list;
        if (os == "linux") list = make_x11_application_list(runner, processes);
        else if (os == "windows") list = make_windows_application_list(processes, with_windows ? windows : nullptr);
        else if (os == "darwin") list = make_macos_application_list(runner, processes);
        return AppTracker(list);
    }
};

TEST(AppTrackerLinux, XdotoolAndWmctrlAddToOneSortedSet) {
    TrackerFakes f;
    f.runner->answers["which xdotool"] = ok("/usr/bin/xdotool\n");
    // The blank line and the spaces around 102 must not upset the parsing of window ids.
    f.runner->answers["xdotool search --onlyvisible --class "] = ok("101\n\n  102 \n103\n104\n");
    f.runner->answers["xdotool getwindowpid 101"] = ok("11\n");
    f.runner->answers["xdotool getwindowpid 102"] = ok("12\n");
    f.runner->answers["xdotool getwindowpid 103"] = {1, false, "", "no pid"};  // skipped
    f.runner->answers["xdotool getwindowpid 104"] = ok("not a number\n");        // skipped
    f.runner->answers["wmctrl -x -l"] = ok("0x1  0 Navigator.Firefox  host  Page\n0x2 0 xterm.XTerm host ~\nshort line\n");
    // Window 101 leads to pid 11 and "xterm", window 102 to pid 12 and "Game" without its
    // extension. wmctrl adds "Navigator", the part before the dot, and "xterm" again, which
    // merges. Pid 13 belongs to no listed window, so "firefox" is absent.
    f.processes->processes = {{11, "xterm"}, {12, "Game.exe"}, {13, "firefox"}};
    auto t = f.make("linux");
    EXPECT_THAT(t.get_all_open_applications(), ElementsAre("Game", "Navigator", "xterm"));
    // The per-window probe has a 1-second time-out, the list runs 2 seconds.
    for (const auto& [cmd, opts] : f.runner->runs) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (cmd.rfind("xdotool getwindowpid", 0) == 0) {
            EXPECT_EQ(opts.timeout, std::chrono::seconds(1)) << cmd;
        } else if (cmd.rfind("xdotool search", 0) == 0 || cmd.rfind("wmctrl", 0) == 0) {
            EXPECT_EQ(opts.timeout, std::chrono::seconds(2)) << cmd;
        }
    }
}

TEST(AppTrackerLinux, WithoutToolsTheKnownApplicationsFallbackAnswers) {
    TrackerFakes f;
    // bash and systemd are left out, and the two vim processes give one name. Slack and slack both
    // stay, since names are compared with their case. "Code.EXE" loses its extension although it
    // is in capitals.
    f.processes->processes = {{1, "firefox-bin"}, {2, "bash"},  {3, "Slack"},     {4, "slack"},
                              {5, "vim"},         {6, "vim"},   {7, "Code.EXE"},  {8, "systemd"},
                              {9, "gnome-terminal-server"}};
    ConsoleCapture console;
    auto t = f.make("linux");
    EXPECT_EQ(console.text(), "Warning: xdotool or wmctrl not found. Active app detection may not work on Linux.\n");
    EXPECT_THAT(t.get_all_open_applications(),
                ElementsAre("Code", "Slack", "firefox-bin", "gnome-terminal-server", "slack", "vim"));
}

TEST(AppTrackerLinux, TimedOutToolsGiveNothingAndAnUnreadableProcessListStillEndsQuietly) {
    TrackerFakes f;
    f.runner->answers["xdotool search --onlyvisible --class "] = {-1, true, "101\n", ""};
    // The partial output would give the name "a" if it were used, so an empty result shows that
    // output from a timed-out run is discarded.
    f.runner->answers["wmctrl -x -l"] = {-1, true, "0x1 0 a.B host t\n", ""};
    f.processes->unreadable = true;
    auto t = f.make("linux");
    EXPECT_THAT(t.get_all_open_applications(), IsEmpty());
}

TEST(AppTrackerWindows, VisibleWindowsNameTheirProcessesWithoutExclusions) {
    TrackerFakes f;
    f.processes->processes = {{1, "Notepad.exe"}, {2, "EXCEL.EXE"}, {3, "explorer.exe"}, {4, "hidden.exe"}};
    // The hidden window of pid 4 and pid 99, which has no process, give nothing, and the second
    // window of pid 1 adds no second Notepad. Only a lower-case ".exe" is cut here, so "EXCEL.EXE"
    // stays whole.
    f.windows->windows = {{true, 1}, {true, 2}, {true, 3}, {false, 4}, {true, 99}, {true, 1}};
    auto t = f.make("windows", true);
    EXPECT_THAT(t.get_all_open_applications(), ElementsAre("EXCEL.EXE", "Notepad", "explorer"));
}

TEST(AppTrackerWindows, WithoutWindowEnumerationTheProcessListIsFiltered) {
    TrackerFakes f;
    // "explorer.exe" is excluded, while "Explorer.EXE" keeps its extension and passes the filter.
    f.processes->processes = {{1, "explorer.exe"}, {2, "Explorer.EXE"}, {3, "svchost.exe"}, {4, "Code.exe"},
                              {5, "DWM"}};
    ConsoleCapture console;
    auto t = f.make("windows");
    EXPECT_THAT(console.text(), ::testing::EndsWith("Active app detection may not work on Windows.\n"));
    EXPECT_THAT(t.get_all_open_applications(), ElementsAre("Code", "Explorer.EXE"));
}

TEST(AppTrackerMacos, AppleScriptAndProcessPartsAreJoined) {
    TrackerFakes f;
    // The fake finds its answer by the whole command line, so the script must match to the letter,
    // line breaks included.
    const std::string script =
        "osascript -e tell application \"System Events\"\nset appList to name of every application process\n"
        "return appList\nend tell";
    f.runner->answers[script] = ok("{\"Finder\", \"Dock\", \"Mail\", \"\"}\n");
    f.processes->processes = {{1, "Finder"}, {2, "launchd"}, {3, "Safari"}, {4, "Mail"}, {5, "mail"}};
    auto t = f.make("darwin");
    // Finder and Dock come from AppleScript; the exclusions only filter the process part.
    EXPECT_THAT(t.get_all_open_applications(), ElementsAre("Dock", "Finder", "Mail", "Safari", "mail"));

    // With the script failing only the process part is left: Finder is now filtered out, and Dock
    // has no process entry.
    f.runner->answers[script] = {1, false, "", "not allowed"};
    EXPECT_THAT(t.get_all_open_applications(), ElementsAre("Mail", "Safari", "mail"));
}

// Braces and quotes are optional in the output, a space inside a name is kept, and empty entries
// between commas are dropped.
TEST(AppTrackerMacos, OsascriptOutputParsing) {
    struct Case {
        const char* out;
        std::vector<std::string> names;
    } cases[] = {
        {"Finder, Safari, Terminal\n", {"Finder", "Safari", "Terminal"}},
        {"{\"Finder\", \"Google Chrome\"}", {"Finder", "Google Chrome"}},
        {"  \n", {}},
        {"a,,b, ,", {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(macos::parse_osascript_app_list(c.out), c.names) << c.out;
}

TEST(AppTracker, AnyOtherSystemGivesNothingAndPrintsNothing) {
    TrackerFakes f;
    f.processes->processes = {{1, "firefox"}};
    ConsoleCapture console;
    auto t = f.make("freebsd");
    EXPECT_THAT(t.get_all_open_applications(), IsEmpty());
    EXPECT_EQ(console.text(), "");
    EXPECT_TRUE(f.runner->runs.empty());
}

}  // namespace
}  // namespace zuvo
