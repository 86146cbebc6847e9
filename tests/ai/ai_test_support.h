#pragma once
// What the AI tests share: a settable clock, a sleeper that moves that clock instead of waiting,
// a recorder of the processor's messages, and a small world of store, service and processor.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_processor.h"
#include "ai_mock_server.h"
#include "core/settings.h"
#include "store/database.h"
#include "store_helpers.h"
#include "test_util.h"

namespace zuvo::test {

class FakeClock {
public:
    explicit FakeClock(LocalTime start) : now_(to_system(start)) {}
    TimePoint now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    LocalTime local() const { return to_local(now()); }
    void set(LocalTime t) {
        std::lock_guard lock(mutex_);
        now_ = to_system(t);
    }
    void advance(std::chrono::duration<double> d) {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    Clock clock() {
        return [this] { return now(); };
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

// Moves the fake clock by each requested wait and records it. Can hold one chosen wait until
// wake(), to catch the scheduler in its sleep.
class FakeSleeper : public Sleeper {
public:
    explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}

    void sleep_for(std::chrono::duration<double> d) override {
        {
            std::unique_lock lock(mutex_);
            if (woken_) return;
            calls_.push_back(d.count());
            if (block_at_ && calls_.size() == *block_at_) {
                blocked_ = true;
                cv_.notify_all();
                cv_.wait(lock, [this] { return woken_; });
                return;
            }
        }
        clock_.advance(d);
        if (after_sleep) after_sleep();
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }
    void reset() override {
        std::lock_guard lock(mutex_);
        woken_ = false;
    }

    // Hold the n-th wait (1-based) until wake().
    void block_at(size_t n) {
        std::lock_guard lock(mutex_);
        block_at_ = n;
        blocked_ = false;
    }
    void wait_until_blocked() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return blocked_; });
    }
    // As above, but gives up after `limit` so that a scheduler that never waits fails its test
    // instead of hanging it.
    bool wait_until_blocked_for(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return blocked_; });
    }
    std::vector<double> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Runs on the sleeping thread after each wait; set before the scheduler starts.
    std::function<void()> after_sleep;

private:
    FakeClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<double> calls_;
    std::optional<size_t> block_at_;
    bool blocked_ = false;
    bool woken_ = false;
};

class LogRecorder {
public:
    LogCallback callback() {
        return [this](const std::string& m) {
            std::lock_guard lock(mutex_);
            messages_.push_back(m);
            cv_.notify_all();
        };
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    size_t count(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return std::count_if(messages_.begin(), messages_.end(),
                             [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }
    bool contains(const std::string& part) const { return count(part) > 0; }
    // Index of the first message containing `part`, or -1.
    long index_of(const std::string& part) const {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < messages_.size(); ++i)
            if (messages_[i].find(part) != std::string::npos) return static_cast<long>(i);
        return -1;
    }
    void wait_for(const std::string& part) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] {
            return std::any_of(messages_.begin(), messages_.end(),
                               [&](const std::string& m) { return m.find(part) != std::string::npos; });
        });
    }
    std::string joined() const {
        std::string all;
        for (const auto& m : messages()) all += m + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> messages_;
};

inline const char* kTestKey = "sk-zuvo-test-4f9a1c2b7d3e8f60a5b4";
inline constexpr ChatTimeouts kTestTimeouts{std::chrono::seconds(5), std::chrono::seconds(10),
                                                std::chrono::seconds(20)};

inline std::filesystem::path shipped_prompt_path() {
    const char* src = std::getenv("ZUVO_TEST_SOURCE_DIR");
    return std::filesystem::path(src ? src : ZUVO_AI_TEST_SOURCE_DIR) / "resources" / "zuvo_prompt.txt";
}

inline void install_ai_settings(const std::string& key, const std::string& base_url) {
    Settings s;
    s.ai_api_key = key;
    s.ai_base_url = base_url;
    install_settings(s);
}

// Switches the C locale to one that writes numbers with a decimal comma, as a German desktop
// does once Qt's application object has applied the user's locale; restores it at the end.
class CommaDecimalLocale {
public:
    static constexpr const char* kName = "de_DE.UTF-8";
    CommaDecimalLocale() : previous_(std::setlocale(LC_ALL, nullptr)) { active_ = std::setlocale(LC_ALL, kName); }
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
    // False when the locale is not installed (scripts/install-deps.sh generates it).
    bool active() const { return active_ != nullptr; }

private:
    std::string previous_;
    const char* active_ = nullptr;
};

// A store, a local service and a clock for one test; processors are made on demand.
struct AiWorld {
    explicit AiWorld(LocalTime start, const std::string& service_key = kTestKey)
        : server(service_key), store(std::make_shared<Database>(dir / "zuvo.db")), db(*store), clock(start), sleeper(std::make_shared<FakeSleeper>(clock)) {
        db.set_clock(clock.clock());
        install_ai_settings(kTestKey, server.base_url());
    }

    std::unique_ptr<AIProcessor> processor(LogCallback callback = {}) {
        auto p = std::make_unique<AIProcessor>(store, callback ? std::move(callback) : log.callback());
        p->set_clock(clock.clock());
        p->set_sleeper(sleeper);
        p->set_prompt_path(shipped_prompt_path());
        // Short limits: a request that the quitting code fails to end costs seconds, not minutes.
        p->set_request_timeouts(kTestTimeouts);
        return p;
    }

    void say_at(LocalTime t, const std::string& text, const std::vector<std::string>& apps = {"Notes"}) {
        clock.set(t);
        test::save_speech(db, text, apps);
    }

    size_t unprocessed() const { return test::unprocessed_logs(db, 1000).size(); }

    void mark_runs_processed(const std::vector<std::string>& times) const {
        for (const auto& t : times) {
            db.get_or_create_scheduled_run(t);
            db.mark_scheduled_run_completed(t, 0);
        }
    }

    TempDir dir;
    ChatCompletionsServer server;
    std::shared_ptr<Database> store;  // shared with the processors, as the program shares it
    Database& db;
    FakeClock clock;
    std::shared_ptr<FakeSleeper> sleeper;
    LogRecorder log;
};

// A reply with one topic and one action item for the user.
inline std::string one_topic_reply(const std::string& title = "Quarterly budget") {
    return R"([{"topic_title": ")" + title +
           R"(", "summary": "Budget talk.", "primary_app_context": "Mail", "activity_type": "planning",
               "action_items": [{"task": "Send the budget", "assignee_context": "Me", "priority": "high",
                                 "due_date": "Friday"}]}])";
}

}  // namespace zuvo::test
