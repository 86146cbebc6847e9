// Running programs and reading the process list on POSIX systems (/proc on Linux).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/posix.h"

// Passed to posix_spawnp so that the started program inherits our environment.
extern char** environ;

namespace zuvo {
namespace {

class Pipe {
public:
    Pipe() {
        // With close-on-exec the child keeps only the copies made by dup2. Otherwise it would also
        // hold the write end of its own standard input and never see that input end.
        if (pipe2(fd_, O_CLOEXEC) != 0) throw PlatformError(std::string("Cannot create a pipe: ") + strerror(errno));
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fd_[0]; }
    int write_end() const { return fd_[1]; }
    void close_read() { close_fd(0); }
    void close_write() { close_fd(1); }

private:
    // Resetting to -1 makes closing repeatable: run() closes ends early and the destructor then
    // skips them.
    void close_fd(int i) {
        if (fd_[i] >= 0) ::close(fd_[i]);
        fd_[i] = -1;
    }
    int fd_[2] = {-1, -1};
};

// posix_spawn reports a missing program only through the child's exit status 127 on some
// systems; look it up first so that "cannot be started" is told apart from "failed".
bool on_path(const std::string& program) {
    // A name with a slash is a path and is not searched for on PATH, the same rule posix_spawnp
    // follows.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound includes dirs.size() so that a trailing colon yields one last empty entry, which
    // means the current directory. For "/usr/bin:" the first entry ends at 8, start becomes 9,
    // which equals the size, and "." is tried.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of operator+.
        std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
        candidate.append("/").append(program);
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool PosixRunner::has_program(const std::string& program) { return on_path(program); }

RunResult PosixRunner::run(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw PlatformError("No program to run.");
    if (!on_path(argv[0])) throw PlatformError("Cannot start '" + argv[0] + "': No such file or directory");

    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it survives into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, in.read_end(), 0);
    if (options.capture_output) {
        posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
        posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn. The cast only satisfies the C
    // signature; the strings are not modified.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw PlatformError("Cannot start '" + argv[0] + "': " + strerror(rc));
    // Our copies of the child's ends must go: while we still held the write ends, reading the
    // outputs would never reach their end.
    in.close_read();
    out.close_write();
    err.close_write();

    using clock = std::chrono::steady_clock;
    const bool has_deadline = options.timeout.has_value();
    // Without a time-out this value is meaningless, and it is used only behind has_deadline.
    const auto deadline = clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
    RunResult result;
    size_t written = 0;
    // Closing at once lets a program that reads standard input see its end instead of waiting.
    if (options.input.empty()) in.close_write();
    int in_fd = options.input.empty() ? -1 : in.write_end();
    // Non-blocking, so a write larger than the free pipe space returns a partial count rather than
    // blocking while the outputs fill up.
    if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // A descriptor of -1 means "finished or not wanted" and is left out of the poll. With no input
    // and no capture the loop does not run at all.
    int out_fd = options.capture_output ? out.read_end() : -1;
    int err_fd = options.capture_output ? err.read_end() : -1;

    // Feed standard input and drain both outputs together, so that a program that writes a lot
    // before reading all its input cannot deadlock with us.
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        int wait_ms = -1;
        if (has_deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left);
        }
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        int ready = poll(fds, n, wait_ms);
        // Interrupted by a signal: start over, which also recomputes the time left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < n; ++i) {
            // Accepts whatever event is reported, not just the requested one: a closed writer can
            // show as POLLHUP alone, and the read below then returns 0.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
                // Resumes where the last write stopped: of 100000 bytes with 65536 accepted, the
                // next round sends from offset 65536. An error other than EAGAIN marks the rest as
                // written, which ends the feeding.
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written >= options.input.size()) {
                    in.close_write();
                    in_fd = -1;
                }
            } else {
                char buf[4096];
                ssize_t r = read(fds[i].fd, buf, sizeof buf);
                if (r > 0) {
                    (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
                } else if (r == 0 || errno != EAGAIN) {
                    // Only stops polling this output; the Pipe destructor closes the descriptor.
                    if (fds[i].fd == out_fd) out_fd = -1;
                    else err_fd = -1;
                }
            }
        }
    }

    int status = 0;
    // waitpid has no time limit of its own, so with a deadline it is polled every millisecond. For
    // a call without input or capture, this is where the whole wait happens.
    if (!result.timed_out && has_deadline) {
        // Outputs closed; the program may still be finishing.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (clock::now() >= deadline) {
                result.timed_out = true;
                break;
            }
            usleep(1000);
        }
        // The child has already been reaped here, so the function must return without waiting for
        // the same pid again.
        if (!result.timed_out) {
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
    }
    // Reached from either time-out. SIGKILL cannot be caught, and the waitpid after it reaps the
    // child so that no zombie remains. Output gathered until then stays in the result.
    if (result.timed_out) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.exit_code = -1;
        return result;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool ProgramRunner::has_program(const std::string& program) {
    std::vector<std::string> argv{"which"};
    argv.push_back(program);
    // Goes through the virtual run(), so a missing `which` raises PlatformError instead of giving
    // false.
    return run(argv).exit_code == 0;
}

std::string complete_process_name(const std::string& comm, const std::string& cmdline_first_word) {
    constexpr size_t kCommLength = 15;
    if (comm.size() < kCommLength || cmdline_first_word.empty()) return comm;
    std::string base = std::filesystem::path(cmdline_first_word).filename().string();
    // "gnome-terminal-" fills all 15 bytes, and "/usr/libexec/gnome-terminal-server" has a longer
    // base name starting with it, so the full name is returned. A program run by an interpreter
    // fails the prefix test and keeps its short name.
    if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) return base;
    return comm;
}

std::optional<std::string> ProcFsProcessList::name_of(int pid) {
    std::filesystem::path dir = root_ / std::to_string(pid);
    std::ifstream comm_file(dir / "comm");
    std::string comm;
    // A process can end at any moment, so an unreadable entry is an ordinary "absent", not an
    // error.
    if (!comm_file || !std::getline(comm_file, comm)) return std::nullopt;
    std::ifstream cmdline_file(dir / "cmdline", std::ios::binary);
    std::string first;
    // The arguments in cmdline are separated by NUL bytes, so this reads just the first. It stays
    // empty for kernel threads, and the short name is then used.
    if (cmdline_file) std::getline(cmdline_file, first, '\0');
    return complete_process_name(comm, first);
}

std::vector<ProcessInfo> ProcFsProcessList::list() {
    std::vector<ProcessInfo> result;
    std::error_code ec;
    std::filesystem::directory_iterator it(root_, ec);
    if (ec) throw PlatformError("The process list cannot be read from " + root_.string() + ": " + ec.message());
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries are processes; this also keeps names such as "self" away from
        // stoi, which would throw.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = std::stoi(name);
        // Processes that ended since the directory was read are left out.
        if (auto n = name_of(pid); n && !n->empty()) result.push_back({pid, *n});
    }
    return result;
}

}  // namespace zuvo
