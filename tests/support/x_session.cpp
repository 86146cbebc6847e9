/*
 * Starts child processes and builds a private X display out of them: Xvfb first, then openbox,
 * then xterm windows on request. Each child is held in children_ in start order, so the front is
 * the server and teardown from the back ends it last. The tools driving the display run to
 * completion through PosixRunner, while ChildProcess covers what stays in the background.
 * Readiness is found by polling with wait_until or by blocking on output, and a failed start
 * throws std::runtime_error.
 */
#include "x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <X11/Xlib.h>

#include "platform/posix.h"

extern char** environ;

namespace zuvo::test {

// The condition is tested before the clock, so a zero deadline still makes one check. A slow
// `done` can overrun the deadline, as the time is read only between calls.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::optional<std::filesystem::path>& output, int pass_fd) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    // These pointers lead into env_strings, so they are taken only once it is full; growing it
    // later could move the strings.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = output ? output->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open of descriptor 1, so that errors land in the same output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The copy at 3 loses close-on-exec and survives into the program.
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    int rc = posix_spawnp(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. Throwing from the constructor also means the
    // destructor never runs with pid_ at -1, which kill would take as every process it may signal.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
}

ChildProcess::~ChildProcess() {
    // A set status means the child was already reaped, and its pid may belong to another process
    // by now.
    if (status_) return;
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
}

void ChildProcess::signal(int sig) {
    if (!status_) kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
    wait_until(
        [&] {
            if (status_) return true;
            int st = 0;
            // WNOHANG gives 0 while the child runs. Exit code 7 is stored as 7, death by SIGKILL
            // (9) as 137.
            if (waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_.has_value();
        },
        deadline);
    return status_;
}

XSession::XSession() {
    // Xvfb picks a free display number and writes it to the descriptor we hand it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (fds[1] == 3) {  // dup2 onto itself would keep close-on-exec set
        int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        fds[1] = moved;
    }
    // Has to be the first child, since kill_server takes the front one.
    children_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, std::nullopt, fds[1]));
    // With our write end closed, the read below sees end of file if Xvfb dies; otherwise it would
    // block forever.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;  // blocks until the server is ready
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;

    // The window manager now and then gives up at once on a display that has only just come up;
    // start it again when it has gone.
    PosixRunner runner;
    setenv("DISPLAY", display_.c_str(), 1);
    bool wm_up = false;
    for (int attempt = 0; attempt < 3 && !wm_up; ++attempt) {
        auto wm = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, env());
        bool gone = false;
        // An early exit ends the polling too, so `gone` tells that apart from a window manager
        // that answered.
        wm_up = wait_until([&] {
            if (wm->wait(std::chrono::milliseconds(0))) {
                gone = true;
                return true;
            }
            return runner.run({"wmctrl", "-m"}, {std::chrono::seconds(2), "", true}).ok();
        }) && !gone;
        children_.push_back(std::move(wm));
    }
    if (!wm_up) throw std::runtime_error("openbox did not come up on " + display_);
}

void XSession::kill_server() {
    children_.front()->signal(SIGKILL);
    children_.front()->wait(std::chrono::seconds(30));
}

XSession::~XSession() {
    // Clients first, then the window manager, then the server.
    while (!children_.empty()) children_.pop_back();
}

std::string XSession::run(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    setenv("DISPLAY", display_.c_str(), 1);
    PosixRunner runner;
    RunOptions opts;
    opts.timeout = timeout;
    auto r = runner.run(argv, opts);
    if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err);
    return r.out;
}

std::string XSession::open_xterm_writing_to(const std::filesystem::path& file) {
    // children_ grows with each terminal, so titles differ: with the server and one openbox the
    // first is zuvo-target-2.
    std::string title = "zuvo-target-" + std::to_string(children_.size());
    // The path arrives as $0 and needs no quoting. stty runs before the redirection creates the
    // file, so its existence shows that keys already pass through without Enter.
    children_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"xterm", "-title", title, "-geometry", "80x24+200+150", "-e", "sh", "-c",
                                 "stty -icanon -echo min 1; cat > \"$0\"", file.string()},
        env()));
    std::string id = run({"xdotool", "search", "--sync", "--name", title}, std::chrono::seconds(30));
    id = id.substr(0, id.find('\n'));
    run({"xdotool", "windowactivate", "--sync", id});
    // The file must not exist beforehand, or this check passes at once.
    if (!wait_until([&] { return std::filesystem::exists(file); }))
        throw std::runtime_error("the terminal did not start writing to " + file.string());
    // Keep the pointer over the terminal, well away from the fail-safe corner.
    move_pointer(400, 300);
    return id;
}

void XSession::move_pointer(int x, int y) { run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}); }

}  // namespace zuvo::test

namespace zuvo::test {

std::string XSession::keymap() const {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) throw std::runtime_error("cannot open " + display_);
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    std::string text;
    for (int kc = min; map && kc <= max; ++kc) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on " " + std::string.
        text.append(std::to_string(kc)).append(":");
        // The map is flat, `per` keysyms to a keycode: with min 8 and per 7, keycode 10 starts at
        // index 14.
        for (int i = 0; i < per; ++i) text.append(" ").append(std::to_string(map[(kc - min) * per + i]));
        text.append("\n");
    }
    if (map) XFree(map);
    XCloseDisplay(d);
    return text;
}

}  // namespace zuvo::test
