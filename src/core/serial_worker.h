#pragma once
// One background thread that runs posted jobs one at a time, in the order they were posted.
//
// Stopping drops the jobs still queued and lets the running one finish: a stop means "no more of
// this", as when a recognizer stops or a speaker is closed. stop() then waits for the thread, for
// ever by default, or at most `join_limit`, after which the thread is left to finish its job alone
// (a name lookup or a device read that cannot be interrupted). Whatever a job uses must then stay
// alive by itself: capture shared state, not a pointer to its owner.
//
// Called from a job, stop() and the destructor do not wait for the thread they run on; a job may
// also hold the last reference to the worker's owner. An exception that leaves a job ends the
// program, as on any thread: jobs catch what they can handle.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace zuvo {

class SerialWorker {
public:
    explicit SerialWorker(std::optional<std::chrono::milliseconds> join_limit = std::nullopt);
    ~SerialWorker();  // stop()
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a job; false, and the job is dropped, once a stop has begun. Any thread.
    bool post(std::function<void()> job);

    // Drops the queued jobs and refuses new ones without waiting for the running one. Any thread;
    // repeating it does nothing.
    void request_stop();
    // request_stop(), then waits for the thread as described above. Once it returns no further
    // job starts. From the owner or from a job; repeating it does nothing.
    void stop();

    // A stop has begun: long jobs look at this to end early.
    bool stopping() const;
    // The caller is the worker's thread, that is, a job.
    bool on_worker_thread() const;
    // Blocks until no job is queued or running.
    void wait_idle() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::optional<std::chrono::milliseconds> join_limit_;
    std::thread thread_;
    std::thread::id thread_id_;
};

}  // namespace zuvo
