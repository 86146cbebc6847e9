#pragma once
// What every part of the store shares about its connections: one connection per call, this
// process's writers in arrival order, and failures logged with a context phrase.
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/logger.h"
#include "store/database.h"

namespace zuvo {

constexpr int kBusyTimeoutMs = 5000;

// Writers of this process take turns in arrival order before they ask SQLite for the write lock.
// SQLite's own wait polls with growing sleeps, so under a steady stream of writes from several
// threads one writer can keep missing its chance until its 5 seconds run out and its phrase is
// lost. The turn is bounded by the same 5 seconds; other processes still meet SQLite's lock.
class WriteQueue {
public:
    static WriteQueue& for_file(const std::filesystem::path& path) {
        static std::mutex registry_mutex;
        static auto& registry = *new std::map<std::string, std::unique_ptr<WriteQueue>>;
        std::error_code ec;
        std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
        if (ec) key = path;
        std::lock_guard lock(registry_mutex);
        auto& q = registry[key.string()];
        if (!q) q = std::make_unique<WriteQueue>();
        return *q;
    }

    class Turn {
    public:
        explicit Turn(WriteQueue& q) : q_(q) {
            std::unique_lock lock(q_.mutex_);
            ticket_ = q_.next_ticket_++;
            q_.waiting_.push_back(ticket_);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
            if (!q_.changed_.wait_until(lock, deadline, [&] { return q_.waiting_.front() == ticket_; })) {
                q_.waiting_.erase(std::find(q_.waiting_.begin(), q_.waiting_.end(), ticket_));
                q_.changed_.notify_all();
                throw std::runtime_error("database is locked: no turn to write within 5 seconds");
            }
        }
        ~Turn() {
            std::lock_guard lock(q_.mutex_);
            q_.waiting_.pop_front();
            q_.changed_.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        WriteQueue& q_;
        uint64_t ticket_ = 0;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint64_t> waiting_;
    uint64_t next_ticket_ = 0;
};

inline SQLite::Database open_existing(const std::filesystem::path& path) {
    return SQLite::Database(path.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
}

// Runs fn; on any failure logs it with the context phrase and returns the neutral result.
template <class R, class F>
R guarded(const std::string& context, R neutral, F&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        get_logger().log_exception(e, context);
    } catch (...) {
        get_logger().log_exception(std::current_exception(), context);
    }
    return neutral;
}

template <class F>
void guarded_void(const std::string& context, F&& fn) {
    guarded<int>(context, 0, [&] {
        fn();
        return 0;
    });
}

// One write on an open connection: this process's writer turn, then BEGIN IMMEDIATE, fn, COMMIT;
// returns what fn returns. When fn or COMMIT throws, the transaction is left open and rolls back
// when the caller closes the connection.
template <class F>
auto write_transaction(SQLite::Database& db, const std::filesystem::path& path, F&& fn) {
    WriteQueue::Turn turn(WriteQueue::for_file(path));
    db.exec("BEGIN IMMEDIATE");
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        db.exec("COMMIT");
    } else {
        auto result = fn();
        db.exec("COMMIT");
        return result;
    }
}

// ---------------------------------------------------------------- rows as read

inline std::optional<std::string> opt_text(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

inline std::optional<int64_t> opt_int(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getInt64();
}

inline std::string text_or(const SQLite::Column& c, const char* fallback) {
    if (c.isNull()) return fallback;
    std::string s = c.getString();
    return s.empty() ? std::string(fallback) : s;
}



inline constexpr const char* kSpeechColumns = "id, speech_text, application_name, timestamp";

inline SpeechLogRow read_speech_row(SQLite::Statement& q) {
    return SpeechLogRow{q.getColumn(0).getInt64(), q.getColumn(1).getString(), opt_text(q.getColumn(2)),
                        q.getColumn(3).getString()};
}

inline constexpr const char* kTaskColumns =
    "id, speech_log_id, title, description, priority, status, category, due_date, completed, created_at";

inline TaskRecord read_task(SQLite::Statement& q) {
    TaskRecord t;
    t.id = q.getColumn(0).getInt64();
    t.speech_log_id = opt_int(q.getColumn(1));
    t.title = q.getColumn(2).getString();
    t.description = opt_text(q.getColumn(3));
    t.priority = text_or(q.getColumn(4), "medium");
    t.status = text_or(q.getColumn(5), "pending");
    t.category = text_or(q.getColumn(6), "Work");
    t.due = text_or(q.getColumn(7), "");
    t.completed = !q.getColumn(8).isNull() && q.getColumn(8).getInt64() != 0;
    t.created_at = q.getColumn(9).getString();
    return t;
}

inline constexpr const char* kActionColumns = "id, speech_log_id, title, status, due_date, completed, created_at";

inline ActionRecord read_action(SQLite::Statement& q) {
    ActionRecord a;
    a.id = q.getColumn(0).getInt64();
    a.speech_log_id = opt_int(q.getColumn(1));
    a.title = q.getColumn(2).getString();
    a.status = text_or(q.getColumn(3), "todo");
    a.due = text_or(q.getColumn(4), "");
    a.completed = !q.getColumn(5).isNull() && q.getColumn(5).getInt64() != 0;
    a.created_at = q.getColumn(6).getString();
    return a;
}

}  // namespace zuvo
