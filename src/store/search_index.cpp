#include "store/search_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/logger.h"
#include "store/connection.h"

namespace fs = std::filesystem;

namespace zuvo {

namespace {

struct IndexedTable {
    std::string table;
    std::string fts;
    std::vector<std::string> columns;
};

const std::vector<IndexedTable>& indexed_tables() {
    static const std::vector<IndexedTable> tables = {
        {"speech_log", "speech_log_fts", {"speech_text"}},
        {"tasks", "tasks_fts", {"title", "description"}},
        {"actions", "actions_fts", {"title"}},
    };
    return tables;
}

// Case and accents are folded, so "cafe" finds "Café".
const char* const kTokenizer = "unicode61 remove_diacritics 2";

std::string joined(const std::vector<std::string>& items, const std::string& prefix) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + prefix + items[i];
    return out;
}

// Only rows at or above the table's mark are in the index: the others must neither be removed
// from it (that would damage it) nor be added twice.
std::string mark_condition(const IndexedTable& t, const char* row) {
    return std::string(" WHERE ") + row + ".id >= (SELECT indexed_from FROM search_index_progress WHERE table_name = '" +
           t.table + "')";
}

std::string add_row(const IndexedTable& t) {
    return "INSERT INTO " + t.fts + " (rowid, " + joined(t.columns, "") + ") SELECT new.id, " +
           joined(t.columns, "new.") + mark_condition(t, "new") + ";";
}

std::string drop_row(const IndexedTable& t) {
    return "INSERT INTO " + t.fts + " (" + t.fts + ", rowid, " + joined(t.columns, "") + ") SELECT 'delete', old.id, " +
           joined(t.columns, "old.") + mark_condition(t, "old") + ";";
}

std::vector<std::string> schema_statements(const IndexedTable& t) {
    return {
        "CREATE TRIGGER IF NOT EXISTS " + t.table + "_fts_insert AFTER INSERT ON " + t.table + " BEGIN " +
            add_row(t) + " END",
        "CREATE TRIGGER IF NOT EXISTS " + t.table + "_fts_delete AFTER DELETE ON " + t.table + " BEGIN " +
            drop_row(t) + " END",
        "CREATE TRIGGER IF NOT EXISTS " + t.table + "_fts_update AFTER UPDATE OF id, " + joined(t.columns, "") +
            " ON " + t.table + " BEGIN " + drop_row(t) + " " + add_row(t) + " END",
    };
}

const char* const kCreateProgress = R"(CREATE TABLE IF NOT EXISTS search_index_progress (
    table_name TEXT PRIMARY KEY,
    indexed_from INTEGER NOT NULL
))";

bool schema_complete(SQLite::Database& db) {
    int64_t expected = 1 + 4 * static_cast<int64_t>(indexed_tables().size());
    std::string names = "'search_index_progress'";
    for (const auto& t : indexed_tables())
        names += ", '" + t.fts + "', '" + t.table + "_fts_insert', '" + t.table + "_fts_delete', '" + t.table +
                 "_fts_update'";
    if (db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")").getInt64() != expected)
        return false;
    return db.execAndGet("SELECT COUNT(*) FROM search_index_progress").getInt64() ==
           static_cast<int64_t>(indexed_tables().size());
}

std::optional<int64_t> mark_of(SQLite::Database& db, const IndexedTable& t) {
    SQLite::Statement q(db, "SELECT indexed_from FROM search_index_progress WHERE table_name = ?");
    q.bind(1, t.table);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

void set_mark(SQLite::Database& db, const IndexedTable& t, int64_t mark) {
    SQLite::Statement q(db, "UPDATE search_index_progress SET indexed_from = ? WHERE table_name = ?");
    q.bind(1, mark);
    q.bind(2, t.table);
    q.exec();
    // The setting is kept in the file; changing it with the mark means a table whose indexing
    // was interrupted still has it off, and a finished one has FTS5's own default back.
    db.exec("INSERT INTO " + t.fts + " (" + t.fts + ", rank) VALUES ('automerge', " + (mark == 0 ? "4" : "0") + ")");
}

}  // namespace

void create_search_schema(SQLite::Database& db, const fs::path& path) {
    if (db.tableExists("search_index_progress") && schema_complete(db)) return;
    write_transaction(db, path, [&] {
        db.exec(kCreateProgress);
        for (const auto& t : indexed_tables()) {
            if (!mark_of(db, t)) {
                // A new index starts empty, above every row there is: the rows already stored are
                // indexed afterwards, in the background.
                db.exec("DROP TABLE IF EXISTS " + t.fts);
                db.exec("CREATE VIRTUAL TABLE " + t.fts + " USING fts5(" + joined(t.columns, "") + ", content='" +
                        t.table + "', content_rowid='id', tokenize='" + kTokenizer + "')");
                db.exec("INSERT INTO search_index_progress (table_name, indexed_from) VALUES ('" + t.table +
                        "', COALESCE((SELECT MAX(id) FROM " + t.table + ") + 1, 0))");
            }
            for (const auto& sql : schema_statements(t)) db.exec(sql);
        }
    });
}

int64_t rows_to_index(SQLite::Database& db) {
    int64_t total = 0;
    for (const auto& t : indexed_tables()) {
        auto mark = mark_of(db, t);
        if (!mark || *mark == 0) continue;
        SQLite::Statement q(db, "SELECT COUNT(*) FROM " + t.table + " WHERE id < ?");
        q.bind(1, *mark);
        q.executeStep();
        total += q.getColumn(0).getInt64();
    }
    return total;
}

int64_t index_batch(SQLite::Database& db, const fs::path& path, int64_t max_rows) {
    for (const auto& t : indexed_tables()) {
        auto mark = mark_of(db, t);
        if (!mark || *mark == 0) continue;
        int64_t done = write_transaction(db, path, [&]() -> int64_t {
            // Read again under the lock: another process may have moved it.
            auto from = mark_of(db, t);
            if (!from || *from == 0) return 0;
            SQLite::Statement low_q(db, "SELECT MIN(id) FROM (SELECT id FROM " + t.table +
                                            " WHERE id < ? ORDER BY id DESC LIMIT ?)");
            low_q.bind(1, *from);
            low_q.bind(2, std::max<int64_t>(max_rows, 1));
            low_q.executeStep();
            if (low_q.getColumn(0).isNull()) {
                set_mark(db, t, 0);
                return 0;
            }
            const int64_t low = low_q.getColumn(0).getInt64();
            SQLite::Statement ins(db, "INSERT INTO " + t.fts + " (rowid, " + joined(t.columns, "") + ") SELECT id, " +
                                          joined(t.columns, "") + " FROM " + t.table + " WHERE id >= ? AND id < ?");
            ins.bind(1, low);
            ins.bind(2, *from);
            const int64_t added = ins.exec();
            SQLite::Statement rest(db, "SELECT EXISTS (SELECT 1 FROM " + t.table + " WHERE id < ?)");
            rest.bind(1, low);
            rest.executeStep();
            set_mark(db, t, rest.getColumn(0).getInt() ? low : 0);
            return added;
        });
        if (done > 0) return done;
    }
    return 0;
}

int64_t merge_index_step(SQLite::Database& db, const fs::path& path, int64_t max_pages) {
    for (const auto& t : indexed_tables()) {
        // FTS5 tells what a merge did only through the count of changes: each page it writes is
        // one, and fewer than two means it did nothing.
        const int64_t changes = write_transaction(db, path, [&] {
            const int64_t before = sqlite3_total_changes64(db.getHandle());
            SQLite::Statement q(db, "INSERT INTO " + t.fts + " (" + t.fts + ", rank) VALUES ('merge', ?)");
            q.bind(1, std::max<int64_t>(max_pages, 1));
            q.exec();
            return sqlite3_total_changes64(db.getHandle()) - before;
        });
        if (changes >= 2) return changes;
    }
    return 0;
}

int64_t remove_phrases_before(SQLite::Database& db, const fs::path& path, const std::string& cutoff,
                              int64_t max_rows) {
    return write_transaction(db, path, [&]() -> int64_t {
        SQLite::Statement q(db, "DELETE FROM speech_log WHERE id IN (SELECT id FROM speech_log WHERE timestamp < ? "
                                "ORDER BY timestamp LIMIT ?)");
        q.bind(1, cutoff);
        q.bind(2, std::max<int64_t>(max_rows, 1));
        return q.exec();
    });
}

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
