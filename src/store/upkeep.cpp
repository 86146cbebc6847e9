#include "store/upkeep.h"

#include <algorithm>
#include <string>

#include "core/logger.h"
#include "core/settings.h"
#include "store/connection.h"
#include "store/search_index.h"
#include "store/search_index_tables.h"

namespace fs = std::filesystem;

namespace zuvo {

using namespace search_index_detail;

std::string history_cutoff(TimePoint now, int days) {
    return format_local_seconds(now - std::chrono::hours(24) * days);
}

// ---------------------------------------------------------------- the background upkeep

StoreUpkeep::StoreUpkeep(fs::path db_path, StoreUpkeepOptions options)
    : db_path_(std::move(db_path)), options_(std::move(options)) {
    thread_ = std::thread([this] { run(); });
}

StoreUpkeep::~StoreUpkeep() { stop(); }

void StoreUpkeep::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool StoreUpkeep::wait_until_indexed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return indexed_; });
}

bool StoreUpkeep::pause(std::chrono::steady_clock::duration d) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, d, [&] { return stopping_; });
}

void StoreUpkeep::run() {
    prune();
    build_index();
    while (options_.history_days > 0 && pause(options_.prune_every)) prune();
}

namespace {

// How far one merge step may go: FTS5 takes the figure as a rough guide and can write several
// times as much, and the time per page varies widely with the words merged, so the step size that
// follows the time is kept below what makes a slow step hold up a save noticeably.
constexpr int64_t kMostMergePages = 128;

// The write-ahead log is copied into the file when it holds this many pages (4 MiB with the
// store's 64 KiB pages). Each copy ends waiting for the disk, and so does every save; small
// copies keep a save from waiting behind a large one.
constexpr int kLogPagesToCopy = 64;

// The next batch size: grows while batches that had work for their whole size end well inside
// the time, shrinks when one overruns. A batch that found little to do says nothing of how long
// a full one takes.
int64_t next_batch_size(int64_t rows, std::chrono::steady_clock::duration took, std::chrono::milliseconds target,
                        bool filled, int64_t most) {
    if (took < target / 2) return filled ? std::min<int64_t>(rows * 2, most) : rows;
    if (took > target) return std::max<int64_t>(rows / 2, 16);
    return rows;
}

}  // namespace

void StoreUpkeep::prune() {
    if (options_.history_days <= 0) return;
    const std::string cutoff = history_cutoff(options_.clock(), options_.history_days);
    int64_t removed = 0;
    int64_t rows = 256;
    try {
        auto db = open_existing(db_path_);
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            int64_t n = remove_phrases_before(db, db_path_, cutoff, rows);
            const auto took = std::chrono::steady_clock::now() - start;
            removed += n;
            if (n < rows) break;
            rows = next_batch_size(rows, took, options_.batch_time, n == rows, 50000);
            if (!pause(took)) break;
        }
    } catch (const std::exception& e) {
        get_logger().log_exception(e, "removing old phrases");
    }
    if (removed > 0)
        get_logger().log("Removed " + std::to_string(removed) + " phrases older than " +
                             std::to_string(options_.history_days) + " days (history_days)",
                         "INFO");
}

void StoreUpkeep::build_index() {
    auto finish = [&] {
        {
            std::lock_guard lock(mutex_);
            indexed_ = true;
        }
        changed_.notify_all();
    };
    int64_t total = 0;
    int log_pages = 0;  // outlives the connection that reports it
    try {
        auto db = open_existing(db_path_);
        // A batch lost to a power cut is indexed again from the mark, which moves with it; so the
        // indexing need not wait for the disk at every batch (the write-ahead log stays sound).
        db.exec("PRAGMA synchronous = NORMAL");
        // Left to itself, the commit of a write that fills the log copies it into the file while
        // this process's writers wait their turn behind it. The copy is done after the turn
        // instead, and more often than SQLite would, so that each copy is short.
        sqlite3_wal_hook(
            db.getHandle(),
            [](void* pages, sqlite3*, const char*, int n) {
                *static_cast<int*>(pages) = n;
                return SQLITE_OK;
            },
            &log_pages);
        total = rows_to_index(db);
        if (total == 0) return finish();
        get_logger().log("Search index: indexing " + std::to_string(total) + " stored entries in the background",
                         "INFO");
        const auto started = std::chrono::steady_clock::now();
        int64_t done = 0;
        int64_t rows = 256;
        int64_t pages = 64;
        int next_report = 10;
        // One write, timed; false when the upkeep stops meanwhile.
        auto step = [&](auto&& write, int64_t& size, int64_t most, int64_t& result) {
            const auto start = std::chrono::steady_clock::now();
            for (;;) {
                try {
                    result = write(size);
                    break;
                } catch (const std::exception& e) {
                    // A store busy for a long time: try again a little later, from where it stopped.
                    get_logger().log_exception(e, "indexing stored entries for search");
                    if (!pause(std::chrono::seconds(5))) return false;
                }
            }
            const auto took = std::chrono::steady_clock::now() - start;
            if (log_pages >= kLogPagesToCopy) {
                try {
                    db.exec("PRAGMA wal_checkpoint(PASSIVE)");
                } catch (const std::exception& e) {
                    // The log stays whole; a later write copies it.
                    get_logger().log_exception(e, "copying the store's write-ahead log");
                }
            }
            size = next_batch_size(size, took, options_.batch_time, result >= size / 2, most);
            return pause(took / 2);
        };
        for (;;) {
            int64_t n = 0;
            if (!step([&](int64_t size) { return index_batch(db, db_path_, size); }, rows, 50000, n)) return;
            if (n == 0) break;
            done += n;
            auto merge = [&](int64_t size) { return merge_index_step(db, db_path_, size); };
            for (int64_t merged = 1; merged;)
                if (!step(merge, pages, kMostMergePages, merged)) return;
            const int64_t percent = std::min<int64_t>(100, done * 100 / total);
            if (percent >= next_report && percent < 100) {
                get_logger().log("Search index: " + std::to_string(percent) + "% (" + std::to_string(done) + " of " +
                                     std::to_string(total) + ")",
                                 "INFO");
                next_report = static_cast<int>(percent / 10 * 10 + 10);
            }
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() /
            1000.0;
        get_logger().log("Search index: complete, " + std::to_string(done) + " entries in " +
                             std::to_string(static_cast<int64_t>(seconds + 0.5)) + " s",
                         "INFO");
    } catch (const std::exception& e) {
        get_logger().log_exception(e, "indexing stored entries for search");
        return;
    }
    finish();
}

std::unique_ptr<StoreUpkeep> start_store_upkeep(const fs::path& db_path, std::optional<int> history_days) {
    StoreUpkeepOptions options;
    if (history_days) {
        options.history_days = *history_days;
    } else {
        get_logger().log("history_days is not a whole number of days; every phrase is kept", "WARNING");
    }
    return std::make_unique<StoreUpkeep>(db_path, options);
}

}  // namespace zuvo
