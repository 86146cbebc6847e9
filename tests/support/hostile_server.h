#pragma once
// A loopback HTTP peer that answers the way a broken or hostile service does: headers that never
// end, a header line that never ends, chunk framing that never ends, a body that trickles forever,
// or any fixed bytes. Raw sockets, so nothing on this side bounds or paces what goes out. It reads
// each request (headers and Content-Length body), then runs its behaviour; every connection is
// served on its own thread. What each connection sent and whether the client hung up first is
// kept, so a test can tell a client that stopped reading from one that took everything.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuvo::test {

class HostileServer {
public:
    // What one connection sends after the request. The limits keep a client without bounds from
    // taking the machine's memory: it fails the test instead.
    static constexpr size_t kMaxSent = 32 * 1024 * 1024;

    class Peer {
    public:
        // False once the client hung up, the server is stopping or kMaxSent is reached.
        bool send(const std::string& bytes);
        // Waits `d`, cut short when the server stops; false when it does.
        bool pause(std::chrono::milliseconds d);
        size_t sent() const { return sent_; }

    private:
        friend class HostileServer;
        Peer(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        int fd_;
        const std::atomic<bool>& stopping_;
        size_t sent_ = 0;
        bool hung_up_ = false;
    };
    using Behaviour = std::function<void(Peer&)>;

    // "HTTP/1.1 200 OK" and then header lines of 4000 bytes without end.
    static Behaviour endless_headers();
    // A status line and one header line that never ends.
    static Behaviour endless_header_line();
    // A chunked answer whose first chunk-size line never ends.
    static Behaviour endless_chunk_line();
    // A chunked JSON answer that sends one byte of it every `every`, without end.
    static Behaviour trickled_body(std::chrono::milliseconds every);
    // `answer` as it is, then the connection is closed.
    static Behaviour fixed(std::string answer);
    // A complete answer: the status line, Content-Type and Content-Length, and `body`.
    static std::string answer(int status, const std::string& content_type, const std::string& body,
                              const std::string& extra_headers = "");

    // Serves `behaviours` in turn, one per connection; the last serves every later one.
    explicit HostileServer(std::vector<Behaviour> behaviours);
    explicit HostileServer(Behaviour behaviour) : HostileServer(std::vector<Behaviour>{std::move(behaviour)}) {}
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    std::string origin() const;  // http://127.0.0.1:{port}

    struct Served {
        std::string request;  // the request line and headers as received
        size_t sent = 0;      // bytes sent after it
        bool hung_up = false; // the client closed the connection while more was to come
    };
    // The connections whose behaviour has ended, in the order they ended.
    std::vector<Served> served() const;
    // Waits until `count` connections have ended (true) or `timeout` has passed.
    bool wait_served(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    size_t connections() const { return connections_; }

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    int port_ = 0;
    std::atomic<size_t> connections_{0};
};

}  // namespace zuvo::test
