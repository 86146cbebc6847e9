#include "core/serial_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace zuvo {

// Shared by the owner and the thread, so that a thread left to finish alone still has it.
struct SerialWorker::State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool busy = false;      // a job is running
    bool finished = false;  // the thread has left its loop

    void run() {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping) break;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            job();
            // Released before the lock is taken again: the job may hold the last reference to
            // the worker's owner, whose destruction stops this worker.
            job = nullptr;
            lock.lock();
            busy = false;
            cv.notify_all();
        }
        finished = true;
        cv.notify_all();
    }
};

SerialWorker::SerialWorker(std::optional<std::chrono::milliseconds> join_limit)
    : state_(std::make_shared<State>()), join_limit_(join_limit) {
    thread_ = std::thread([state = state_] { state->run(); });
    thread_id_ = thread_.get_id();
}

SerialWorker::~SerialWorker() { stop(); }

bool SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mu);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
    }
    state_->cv.notify_all();
    return true;
}

void SerialWorker::request_stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    state_->cv.notify_all();
    // `dropped` goes out of scope unlocked, for the same reason a finished job is released so.
}

void SerialWorker::stop() {
    request_stop();
    if (!thread_.joinable()) return;
    if (on_worker_thread()) {
        thread_.detach();  // a job stopping its own worker: the loop ends after it
        return;
    }
    if (join_limit_) {
        std::unique_lock lock(state_->mu);
        if (!state_->cv.wait_for(lock, *join_limit_, [&] { return state_->finished; })) {
            lock.unlock();
            thread_.detach();
            return;
        }
    }
    thread_.join();
}

bool SerialWorker::stopping() const {
    std::lock_guard lock(state_->mu);
    return state_->stopping;
}

bool SerialWorker::on_worker_thread() const { return std::this_thread::get_id() == thread_id_; }

void SerialWorker::wait_idle() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->finished || (state_->jobs.empty() && !state_->busy); });
}

}  // namespace zuvo
