#include "core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// A command word and its line end; anything longer is no command of ours.
constexpr size_t kMaxLine = 64;
constexpr size_t kMaxReply = 4096;
// How long a client has for its whole line, and a sender for the answer: a peer that dawdles is
// cut off, and meanwhile the others are served.
constexpr auto kClientDeadline = std::chrono::seconds(2);
constexpr auto kAnswerDeadline = std::chrono::seconds(5);
// Connections served at once; past this the oldest, most likely one that dawdles, is dropped.
constexpr size_t kMaxClients = 32;

using Clock = std::chrono::steady_clock;

std::string uid_text() { return std::to_string(::geteuid()); }

// The lock in the data folder; per user, since a build run from its own folder shares it.
fs::path data_lock_path(const fs::path& data_folder) { return data_folder / ("instance-" + uid_text() + ".lock"); }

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

// Reads one line (without its end) before `deadline`; false on time-out, close or a line too long.
bool read_line(int fd, std::string& line, size_t max, Clock::time_point deadline) {
    line.clear();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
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

fs::path instance_folder(const EnvLookup& env, const fs::path& data_folder) {
    std::string runtime = env("XDG_RUNTIME_DIR").value_or("");
    // A runtime folder that is not ours alone is passed over, as if unset.
    if (!runtime.empty() && fs::path(runtime).is_absolute() && private_folder_problem(runtime).empty())
        return ensure_private_folder(fs::path(runtime) / "zuvo");
    // Not /tmp first: there another user could make the folder before us and keep us out.
    const fs::path own = data_folder / ("run-" + uid_text());
    if ((own / kSocketName).native().size() < sizeof(sockaddr_un::sun_path)) return ensure_private_folder(own);
    return ensure_private_folder(fs::path("/tmp") / ("zuvo-" + uid_text()));
}

namespace {

// The lock file at `path`, taken; -1 when another process holds it.
int take_lock(const fs::path& path, const fs::path& folder) {
    // O_NOFOLLOW: a link planted in the folder must not lead the lock elsewhere.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw SingleInstanceError("Could not open the single-instance lock in " + folder.string() + ": " + errno_text());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return -1;
        errno = e;
        throw SingleInstanceError("Could not take the single-instance lock: " + errno_text());
    }
    return fd;
}

// Closes the descriptors that are open (>= 0).
void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

}  // namespace

std::unique_ptr<SingleInstanceGuard> SingleInstanceGuard::acquire(const fs::path& folder,
                                                                  const std::optional<fs::path>& data_folder) {
    const fs::path socket_path = folder / kSocketName;
    const sockaddr_un addr = socket_address(socket_path);
    int data_lock = -1;
    if (data_folder) {
        data_lock = take_lock(data_lock_path(*data_folder), *data_folder);
        if (data_lock < 0) return nullptr;
    }
    int lock_fd = -1;
    try {
        lock_fd = take_lock(folder / kLockName, folder);
    } catch (...) {
        close_all({data_lock});
        throw;
    }
    if (lock_fd < 0) {
        close_all({data_lock});
        return nullptr;
    }
    // Closed on exec: programs we start (xclip, wtype, ...) must not keep the guard alive.
    // Non-blocking: the serving thread takes every waiting connection and then goes back to poll.
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        std::string why = errno_text();
        close_all({lock_fd, data_lock});
        throw SingleInstanceError("Could not create the single-instance socket: " + why);
    }
    // A socket left by a copy that ended without cleaning up; the lock says none uses it now.
    ::unlink(socket_path.c_str());
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
        std::string why = errno_text();
        close_all({s, lock_fd, data_lock});
        throw SingleInstanceError("Could not open the single-instance socket " + socket_path.string() + ": " + why);
    }
    ::chmod(socket_path.c_str(), 0600);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        std::string why = errno_text();
        close_all({s, lock_fd, data_lock});
        throw SingleInstanceError("Could not create the single-instance socket: " + why);
    }
    // Where commands reach this copy, for a sender whose shell has another runtime folder.
    if (data_lock >= 0) {
        const std::string named = socket_path.string() + "\n";
        if (::ftruncate(data_lock, 0) != 0 || ::pwrite(data_lock, named.data(), named.size(), 0) < 0) {
            // Only commands from such a shell miss this copy; the lock holds all the same.
        }
    }
    return std::unique_ptr<SingleInstanceGuard>(
        new SingleInstanceGuard(data_lock, lock_fd, s, wake[0], wake[1], socket_path));
}

SingleInstanceGuard::SingleInstanceGuard(int data_lock_fd, int lock_fd, int socket_fd, int wake_read, int wake_write,
                                         fs::path socket_path)
    : data_lock_fd_(data_lock_fd),
      lock_fd_(lock_fd),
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
    if (data_lock_fd_ >= 0) ::close(data_lock_fd_);
}

void SingleInstanceGuard::serve(CommandHandler handler, std::function<void(unsigned)> refused) {
    if (thread_.joinable() || serving_ended_) return;
    handler_ = std::move(handler);
    refused_ = std::move(refused);
    thread_ = std::thread([this] { accept_loop(); });
}

void SingleInstanceGuard::accept_loop() {
    struct Client {
        int fd;
        std::string line;
        Clock::time_point deadline;
    };
    std::vector<Client> clients;
    auto drop = [&clients](size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        std::vector<pollfd> p = {{socket_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        auto now = Clock::now();
        int timeout = -1;
        for (const auto& c : clients) {
            p.push_back({c.fd, POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
            const int ms = static_cast<int>(std::max<long long>(left, 0));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (::poll(p.data(), p.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) break;
        now = Clock::now();
        // Backwards, so that dropping one keeps the places of those still to look at.
        for (size_t i = clients.size(); i-- > 0;) {
            Client& c = clients[i];
            bool over = false;
            bool complete = false;
            if (p[2 + i].revents) {
                char buf[256];
                ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    over = true;
                } else if (n > 0) {
                    std::string_view chunk(buf, static_cast<size_t>(n));
                    const size_t end = chunk.find('\n');
                    c.line.append(chunk.substr(0, end));
                    over = complete = end != std::string_view::npos;
                    if (c.line.size() > kMaxLine) {
                        over = true;
                        complete = false;
                    }
                }
            }
            if (!over && now >= c.deadline) over = true;
            if (!over) continue;
            answer(c.fd, c.line, complete);
            drop(i);
        }
        if (p[0].revents & POLLIN) {
            for (;;) {
                int connection = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (connection < 0) {
                    if (errno == EINTR) continue;
                    break;  // none waiting any more, or none can be taken now
                }
                if (clients.size() >= kMaxClients) drop(0);
                clients.push_back({connection, {}, now + kClientDeadline});
            }
        }
    }
    for (const auto& c : clients) ::close(c.fd);
}

void SingleInstanceGuard::answer(int connection, const std::string& command, bool complete) {
    // The line is read first so that the answer is not lost to a reset of unread data.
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
    bool answered = write_all(s, command + "\n") && read_line(s, reply, kMaxReply, Clock::now() + kAnswerDeadline);
    ::close(s);
    if (!answered) return {CommandOutcome::Failed, "The running Zuvo gave no answer."};
    if (reply == "ok") return {CommandOutcome::Taken, {}};
    if (reply == "refused") return {CommandOutcome::Failed, "The running Zuvo refused the command."};
    if (reply.rfind("no ", 0) == 0) return {CommandOutcome::Declined, reply.substr(3)};
    return {CommandOutcome::Failed, "The running Zuvo gave an answer that is not understood."};
}

CommandResult send_instance_command(const std::string& command, const fs::path& folder, const fs::path& data_folder) {
    CommandResult here = send_instance_command(command, folder);
    if (here.outcome != CommandOutcome::NotRunning) return here;
    // The running copy names its socket in the data folder's lock.
    int fd = ::open(data_lock_path(data_folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return here;
    char buf[1024];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ::close(fd);
    if (n <= 0) return here;
    std::string named(buf, static_cast<size_t>(n));
    if (named.find('\n') == std::string::npos) return here;
    const fs::path socket_path = named.substr(0, named.find('\n'));
    if (socket_path.filename() != kSocketName || socket_path.parent_path() == folder) return here;
    if (!private_folder_problem(socket_path.parent_path()).empty()) return here;
    return send_instance_command(command, socket_path.parent_path());
}

}  // namespace zuvo
