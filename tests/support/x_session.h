#pragma once
// A real X display for end-to-end tests: Xvfb on a display number of its own, the openbox window
// manager, and background programs started without a shell.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::test {

// Polls `done` until it holds or the deadline passes; true when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// A background process; killed on destruction if still running.
class ChildProcess {
public:
    // `env` entries override the inherited environment. Standard output and error go to
    // `output` when given, else to /dev/null.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                 const std::optional<std::filesystem::path>& output = std::nullopt, int pass_fd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig);
    // The exit status, or absent when it has not ended within the deadline (or died by a signal:
    // then 128 + the signal).
    std::optional<int> wait(std::chrono::milliseconds deadline);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class XSession {
public:
    XSession();  // throws std::runtime_error when the display or window manager do not come up
    ~XSession();
    const std::string& display() const { return display_; }
    // DISPLAY for programs that should use this session.
    std::map<std::string, std::string> env() const { return {{"DISPLAY", display_}}; }

    // Runs an xterm whose terminal writes every key it receives straight to `file`, waits until its
    // window is up, focused and the file exists. Returns the window id.
    std::string open_xterm_writing_to(const std::filesystem::path& file);
    void move_pointer(int x, int y);
    // Kills the X server at once, as a crash would, and waits until it is gone.
    void kill_server();
    // The server's whole keymap: the keysyms of every keycode, as one text for comparing.
    std::string keymap() const;
    // Runs a tool against this display; returns its standard output. Throws on failure.
    std::string run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::string display_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

}  // namespace zuvo::test
