#include "app/detached_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace zuvo {

namespace {

// Never destroyed: the writer thread may still be inside write() when the process exits, and the
// standard streams are flushed after static destructors have run.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;
    bool writing = false;  // a piece taken from `pending` is being written
    bool broken = false;   // standard output refused a write: the rest is dropped
    size_t dropped = 0;
};

class QueueBuffer : public std::streambuf {
public:
    explicit QueueBuffer(Queue& queue) : queue_(queue) {}

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = static_cast<char>(c);
        put(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        put(s, static_cast<size_t>(n));
        return n;
    }
    int sync() override { return 0; }  // the writer thread writes as soon as there is something

private:
    void put(const char* s, size_t n) {
        {
            std::lock_guard lock(queue_.mutex);
            if (queue_.broken || queue_.pending.size() + n > kDetachedOutputQueueBytes) {
                queue_.dropped += n;
                return;
            }
            queue_.pending.append(s, n);
        }
        queue_.changed.notify_all();
    }

    Queue& queue_;
};

Queue* g_queue = nullptr;

void write_out(Queue& q) {
    constexpr size_t kPiece = 64 * 1024;
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.changed.wait(lock, [&] { return !q.pending.empty(); });
        const size_t n = std::min(q.pending.size(), kPiece);
        std::string piece = q.pending.substr(0, n);
        q.pending.erase(0, n);
        q.writing = true;
        lock.unlock();
        std::string_view rest = piece;
        bool failed = false;
        while (!rest.empty()) {
            const ssize_t done = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                failed = true;  // closed or broken: nobody will read the rest
                break;
            }
            rest.remove_prefix(static_cast<size_t>(done));
        }
        lock.lock();
        q.writing = false;
        if (failed) {
            q.broken = true;
            q.dropped += rest.size() + q.pending.size();
            q.pending.clear();
        }
        q.changed.notify_all();
    }
}

}  // namespace

void detach_standard_output() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_queue = new Queue;
        auto* buffer = new QueueBuffer(*g_queue);
        std::cout.flush();
        std::cout.rdbuf(buffer);
        std::thread(write_out, std::ref(*g_queue)).detach();
    });
}

bool drain_standard_output(std::chrono::milliseconds limit) {
    if (!g_queue) return true;
    Queue& q = *g_queue;
    std::unique_lock lock(q.mutex);
    return q.changed.wait_for(lock, limit, [&] { return q.pending.empty() && !q.writing; });
}

}  // namespace zuvo
