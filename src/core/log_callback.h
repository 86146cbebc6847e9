#pragma once
// The report function: how the recognizer, the AI runs and the engines hand a sentence for the user
// to whoever shows it (the main window's log, the console of zuvo-dictate). And the one start-up
// hands to the speech recognizer: messages queue until the main window exists, then go to it in
// arrival order, and every later message goes straight through.
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zuvo {

using LogCallback = std::function<void(const std::string&)>;

class QueuedLogCallback {
public:
    // Callable from any thread.
    void operator()(const std::string& message) {
        std::lock_guard lock(mutex_);
        if (window_)
            window_(message);
        else
            queue_.push_back(message);
    }

    // Attaches the window's log function and hands it every queued message first; a message that
    // arrives meanwhile waits for the lock and so comes after the queued ones.
    void attach(LogCallback window_log) {
        std::lock_guard lock(mutex_);
        window_ = std::move(window_log);
        while (!queue_.empty()) {
            window_(queue_.front());
            queue_.pop_front();
        }
    }

private:
    std::mutex mutex_;
    LogCallback window_;
    std::deque<std::string> queue_;
};

}  // namespace zuvo
