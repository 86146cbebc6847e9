#include "core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// A command word and its line end; anything longer is no command of ours.
constexpr size_t kMaxLine = 64;
constexpr size_t kMaxReply = 4096;
// How long either side waits for the other's line: a stuck peer must not hold the channel.
constexpr int kLineTimeoutMs = 5000;

std::string errno_text() { return std::strerror(errno); }

// Why `folder` is not fit to hold the guard, or empty when it is a folder of ours alone.
std::string private_folder_problem(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return "it cannot be read (" + errno_text() + ")";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid()) return "it belongs to another user";
    if ((st.st_mode & 077) != 0) return "other users may enter it";
    return {};
}

fs::path ensure_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SingleInstanceError("Could not make the folder " + folder.string() + " for the single-instance lock: " +
                                  errno_text());
    std::string problem = private_folder_problem(folder);
    if (!problem.empty())
        throw SingleInstanceError("The folder " + folder.string() + " for the single-instance lock is not private (" +
                                  problem + "). Remove it; Zuvo makes a private one at its next start.");
    return folder;
}

sockaddr_un socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path)
        throw SingleInstanceError("The single-instance socket path is too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

// Reads one line (without its end) within the time-out; false on time-out, close or a line too long.
bool read_line(int fd, std::string& line, size_t max) {
    line.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, kLineTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line.size() >= max) return false;
        line += c;
    }
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool single_line(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

}  // namespace

fs::path instance_folder(const EnvLookup& env) {
    std::string runtime = env("XDG_RUNTIME_DIR").value_or("");
    // A runtime folder that is not ours alone is passed over, as if unset.
    if (!runtime.empty() && fs::path(runtime).is_absolute() && private_folder_problem(runtime).empty())
        return ensure_private_folder(fs::path(runtime) / "zuvo");
    return ensure_private_folder(fs::path("/tmp") / ("zuvo-" + std::to_string(::geteuid())));
}

std::unique_ptr<SingleInstanceGuard> SingleInstanceGuard::acquire(const fs::path& folder) {
    const fs::path socket_path = folder / kSocketName;
    const sockaddr_un addr = socket_address(socket_path);
    // O_NOFOLLOW: a link planted in the folder must not lead the lock elsewhere.
    int lock_fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        throw SingleInstanceError("Could not open the single-instance lock in " + folder.string() + ": " +
                                  errno_text());
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(lock_fd);
        if (e == EWOULDBLOCK) return nullptr;
        errno = e;
        throw SingleInstanceError("Could not take the single-instance lock: " + errno_text());
    }
    // Closed on exec: programs we start (xclip, wtype, ...) must not keep the guard alive.
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        std::string why = errno_text();
        ::close(lock_fd);
        throw SingleInstanceError("Could not create the single-instance socket: " + why);
    }
    // A socket left by a copy that ended without cleaning up; the lock says none uses it now.
    ::unlink(socket_path.c_str());
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0) {
        std::string why = errno_text();
        ::close(s);
        ::close(lock_fd);
        throw SingleInstanceError("Could not open the single-instance socket " + socket_path.string() + ": " + why);
    }
    ::chmod(socket_path.c_str(), 0600);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        std::string why = errno_text();
        ::close(s);
        ::close(lock_fd);
        throw SingleInstanceError("Could not create the single-instance socket: " + why);
    }
    return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard(lock_fd, s, wake[0], wake[1], socket_path));
}

SingleInstanceGuard::SingleInstanceGuard(int lock_fd, int socket_fd, int wake_read, int wake_write, fs::path socket_path)
    : lock_fd_(lock_fd),
      socket_fd_(socket_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      socket_path_(std::move(socket_path)) {}

void SingleInstanceGuard::stop_serving() {
    if (!thread_.joinable()) return;
    char c = 'q';
    (void)!::write(wake_write_, &c, 1);
    thread_.join();
    serving_ended_ = true;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    stop_serving();
    // Removed while the lock is still held, so a new copy's socket is never taken away.
    ::unlink(socket_path_.c_str());
    ::close(socket_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
    ::close(lock_fd_);
}

void SingleInstanceGuard::serve(CommandHandler handler, std::function<void(unsigned)> refused) {
    if (thread_.joinable() || serving_ended_) return;
    handler_ = std::move(handler);
    refused_ = std::move(refused);
    thread_ = std::thread([this] { accept_loop(); });
}

void SingleInstanceGuard::accept_loop() {
    for (;;) {
        pollfd p[2] = {{socket_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int connection = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void SingleInstanceGuard::answer(int connection) {
    // The line is read first so that the answer is not lost to a reset of unread data.
    std::string command;
    bool complete = read_line(connection, command, kMaxLine);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        // Another user must never start or stop listening to this user's microphone.
        write_all(connection, "refused\n");
        if (refused_) refused_(peer.uid);
        return;
    }
    if (!complete) return;
    std::string declined;
    try {
        declined = handler_ ? handler_(command) : "Zuvo takes no commands yet.";
    } catch (const std::exception& e) {
        declined = e.what();
    }
    if (!single_line(declined)) declined = "The command failed.";
    write_all(connection, declined.empty() ? "ok\n" : "no " + declined + "\n");
}

CommandResult send_instance_command(const std::string& command, const fs::path& folder) {
    if (command.empty() || command.size() >= kMaxLine || !single_line(command))
        return {CommandOutcome::Failed, "Not a command: " + command};
    const sockaddr_un addr = socket_address(folder / kSocketName);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return {CommandOutcome::Failed, "Could not create a socket: " + errno_text()};
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(s);
        // No socket, or one nobody listens on: the copy that made it has ended.
        if (e == ENOENT || e == ECONNREFUSED) return {CommandOutcome::NotRunning, "Zuvo is not running."};
        errno = e;
        return {CommandOutcome::Failed, "Could not reach the running Zuvo: " + errno_text()};
    }
    std::string reply;
    bool answered = write_all(s, command + "\n") && read_line(s, reply, kMaxReply);
    ::close(s);
    if (!answered) return {CommandOutcome::Failed, "The running Zuvo gave no answer."};
    if (reply == "ok") return {CommandOutcome::Taken, {}};
    if (reply == "refused") return {CommandOutcome::Failed, "The running Zuvo refused the command."};
    if (reply.rfind("no ", 0) == 0) return {CommandOutcome::Declined, reply.substr(3)};
    return {CommandOutcome::Failed, "The running Zuvo gave an answer that is not understood."};
}

}  // namespace zuvo
