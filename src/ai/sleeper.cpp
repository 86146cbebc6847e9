/*
 * Implements a sleeper on real time: sleep_for blocks until its deadline or until wake sets a
 * flag. The flag stays set until reset, so a wake that comes before the wait is not lost.
 */
#include "ai/sleeper.h"

#include <condition_variable>
#include <mutex>

namespace zuvo {

namespace {

class SystemSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::duration<double> duration) override {
        // The steady clock keeps a change of the system time from stretching or shortening the
        // wait.
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
        std::unique_lock lock(mutex_);
        // The predicate sends spurious wake-ups back to waiting and returns at once when the flag
        // is already set.
        cv_.wait_until(lock, deadline, [this] { return woken_; });
    }
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    void reset() override {
        std::lock_guard lock(mutex_);
        woken_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace

std::shared_ptr<Sleeper> make_system_sleeper() { return std::make_shared<SystemSleeper>(); }

}  // namespace zuvo
