/*
 * Listens on a loopback TCP port and plays one scripted behaviour per accepted connection. The
 * acceptor thread chooses the behaviour and starts a worker, which reads the request, lets the
 * behaviour write through a Peer, ends the answer and files a Served record. The threads share
 * Impl through a shared_ptr, and they notice a stop by polling its flag in slices of at most 50
 * ms. Teardown follows a fixed order: flag, acceptor, socket shutdown, workers, then the
 * descriptors.
 */
#include "hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zuvo::test {

// The mutex guards workers, open_fds and served. behaviours and listen_fd are set before the
// acceptor starts and don't change afterwards, so the threads read them without the lock.
struct HostileServer::Impl {
    int listen_fd = -1;
    std::vector<Behaviour> behaviours;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    mutable std::condition_variable served_cv;
    std::vector<std::thread> workers;
    std::vector<int> open_fds;
    std::vector<Served> served;
};

// A socket may take only part of the bytes, so the loop resumes at `done`. The sum is capped at
// kMaxSent, and reaching that cap gives false even when the last byte of `bytes` went out, which
// is what ends the endless behaviours.
bool HostileServer::Peer::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (stopping_ || sent_ >= kMaxSent) return false;
        const size_t n = std::min(bytes.size() - done, kMaxSent - sent_);
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the test process.
        const ssize_t r = ::send(fd_, bytes.data() + done, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            hung_up_ = true;
            return false;
        }
        done += static_cast<size_t>(r);
        sent_ += static_cast<size_t>(r);
    }
    return sent_ < kMaxSent;
}

// Waits in slices so that a stop or a hang-up is noticed early: 120 ms becomes polls of about 50,
// 50 and 20 ms. A remainder under one millisecond truncates to zero and counts as elapsed.
bool HostileServer::Peer::pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stopping_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return true;
        // A client that hangs up shows as readable with nothing to read.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50))) > 0) {
            char byte;
            // Peeking leaves any byte in the queue. Zero means the client closed its side; EAGAIN
            // and EINTR say nothing about the connection, so the wait goes on.
            const ssize_t r = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                hung_up_ = true;
                return false;
            }
        }
    }
    return false;
}

// The blank line that would end the headers is never sent. Names count up (X-H0, X-H1), so a
// client that merges equal names still has to store them all; over 8,000 lines fit under kMaxSent.
HostileServer::Behaviour HostileServer::endless_headers() {
    return [](Peer& p) {
        if (!p.send("HTTP/1.1 200 OK\r\n")) return;
        for (size_t i = 0;; ++i)
            if (!p.send("X-H" + std::to_string(i) + ": " + std::string(4000, 'v') + "\r\n")) return;
    };
}

// No CRLF follows X-Long, so a client that looks for the end of the line has to keep buffering.
HostileServer::Behaviour HostileServer::endless_header_line() {
    return [](Peer& p) {
        if (!p.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Long: ")) return;
        const std::string part(64 * 1024, 'v');
        while (p.send(part)) {
        }
    };
}

// The leading 1 makes the zeros count: as a hexadecimal size the line passes 64 bits after sixteen
// of them, whereas zeros alone would stay at zero.
HostileServer::Behaviour HostileServer::endless_chunk_line() {
    return [](Peer& p) {
        if (!p.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1"))
            return;
        const std::string part(64 * 1024, '0');
        while (p.send(part)) {
        }
    };
}

// Blanks after the opening brace are legal JSON, so the body stays a valid but unfinished
// document. Data keeps arriving, so a timeout that restarts on each read need not fire; only a
// limit on the whole transfer does.
HostileServer::Behaviour HostileServer::trickled_body(std::chrono::milliseconds every) {
    return [every](Peer& p) {
        if (!p.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n"))
            return;
        while (p.pause(every) && p.send("1\r\n \r\n")) {
        }
    };
}

HostileServer::Behaviour HostileServer::fixed(std::string answer) {
    return [answer = std::move(answer)](Peer& p) { p.send(answer); };
}

// `extra_headers` goes in directly before the blank line, so each header in it must bring its own
// CRLF. Content-Length counts the bytes of `body`, 2 for "{}".
std::string HostileServer::answer(int status, const std::string& content_type, const std::string& body,
                                  const std::string& extra_headers) {
    return "HTTP/1.1 " + std::to_string(status) + " Answer\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers +
           "\r\n" + body;
}

namespace {

// The request line and headers, then as much body as Content-Length says; what was read of the
// headers is returned. Gives up at a closed connection or a stop.
std::string read_request(int fd, const std::atomic<bool>& stopping) {
    std::string data;
    size_t header_end = std::string::npos;
    size_t wanted = 0;
    char buf[16384];
    while (!stopping) {
        // The 4 is the blank line's CRLF CRLF: with headers ending at 100 and a Content-Length of
        // 20, reading stops once 124 bytes are in.
        if (header_end != std::string::npos && data.size() >= header_end + 4 + wanted) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
            // Header names are case-insensitive, hence the lowered copy. The CRLF in the search
            // text keeps a longer name such as x-content-length from matching, and 17 is the
            // length of that text, so the number is parsed from just after the colon. Without the
            // header, `wanted` stays 0 and reading ends with the headers.
            std::string lower = data.substr(0, header_end);
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            const size_t at = lower.find("\r\ncontent-length:");
            if (at != std::string::npos) wanted = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        }
    }
    return header_end == std::string::npos ? data : data.substr(0, header_end);
}

}  // namespace

// Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
// back. The acceptor starts only once listening has succeeded.
HostileServer::HostileServer(std::vector<Behaviour> behaviours) : impl_(std::make_shared<Impl>()) {
    if (behaviours.empty()) throw std::invalid_argument("a hostile server needs a behaviour");
    impl_->behaviours = std::move(behaviours);
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 16) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the hostile server could not listen");
    port_ = ntohs(addr.sin_port);
    impl_->acceptor = std::thread([impl = impl_, this] {
        for (size_t index = 0; !impl->stopping;) {
            pollfd p{impl->listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            // With two behaviours, connections 0, 1, 2 and 3 get behaviours 0, 1, 1 and 1.
            const Behaviour behaviour = impl->behaviours[std::min(index++, impl->behaviours.size() - 1)];
            std::lock_guard lock(impl->mutex);
            impl->open_fds.push_back(fd);
            // The worker doesn't close its descriptor. It stays in open_fds until the destructor,
            // so its number can't be reused for another socket while the destructor may still shut
            // it down.
            impl->workers.emplace_back([impl, fd, behaviour] {
                Served s;
                s.request = read_request(fd, impl->stopping);
                Peer peer(fd, impl->stopping);
                behaviour(peer);
                ::shutdown(fd, SHUT_WR);  // the end of the answer, whatever the client waits for
                s.sent = peer.sent();
                s.hung_up = peer.hung_up_;
                {
                    std::lock_guard lock(impl->mutex);
                    impl->served.push_back(std::move(s));
                }
                impl->served_cv.notify_all();
            });
        }
    });
}

// Joining the acceptor first means no worker can be added afterwards. The shutdown wakes workers
// blocked in send or recv, and the descriptors are closed only when no thread uses them.
HostileServer::~HostileServer() {
    impl_->stopping = true;
    impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so that they are joined without the mutex, which a finishing
        // worker needs to file its record; joining under it would deadlock.
        workers.swap(impl_->workers);
    }
    for (auto& t : workers) t.join();
    for (int fd : impl_->open_fds) ::close(fd);
    ::close(impl_->listen_fd);
}

std::string HostileServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The predicate looks at the whole history, so connections that ended before the call count too.
bool HostileServer::wait_served(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->served_cv.wait_for(lock, timeout, [&] { return impl_->served.size() >= count; });
}

std::vector<HostileServer::Served> HostileServer::served() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->served;
}

}  // namespace zuvo::test
