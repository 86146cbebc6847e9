/*
 * Sets up the store's SQLite file, then reads and writes its phrases, notes, settings and
 * scheduled runs. The constructor must succeed first: it creates and upgrades the tables, and the
 * later calls open the file without creating it. Each of those calls opens its own connection, and
 * writes pass through write_transaction, which orders this process's writers and commits at the
 * end. A phrase is saved as unprocessed, found again by its hour or time range, and marked
 * processed in the same transaction that stores the notes made from it. Set-up failures are
 * thrown, while later ones come back as a message or a neutral value.
 */
#include "store/database.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "core/logger.h"
#include "core/paths.h"
#include "core/text.h"
#include "store/connection.h"
#include "store/search_index.h"

namespace fs = std::filesystem;

namespace zuvo {

namespace {

// Has to run before the switch to WAL, because SQLite can't change the page size of a database
// that is already in WAL mode.
const char* const kPageSize = "PRAGMA page_size = 65536";

// save_speech_at leaves ai_processed out of its INSERT, so a new phrase starts at 0 and waits to
// be picked up. AUTOINCREMENT keeps the id of a deleted row from being given out again, so a
// speech_log_id kept elsewhere can't come to mean another phrase.
const char* const kCreateSpeechLog = R"(CREATE TABLE IF NOT EXISTS speech_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    speech_text TEXT NOT NULL,
    application_name TEXT,
    timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,
    ai_processed INTEGER DEFAULT 0
))";

// speech_log_id and due_date may be NULL. The text defaults here are the same words read_task
// falls back to, so a NULL or empty column reads like a fresh default; change them in both places.
const char* const kCreateTasks = R"(CREATE TABLE IF NOT EXISTS tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    speech_log_id INTEGER,
    title TEXT NOT NULL,
    description TEXT,
    priority TEXT DEFAULT 'medium',
    status TEXT DEFAULT 'pending',
    category TEXT DEFAULT 'Work',
    due_date TEXT,
    completed INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (speech_log_id) REFERENCES speech_log (id)
))";

// The status default matches the fallback in read_action and the literal in save_interval_notes;
// the three have to stay the same.
const char* const kCreateActions = R"(CREATE TABLE IF NOT EXISTS actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    speech_log_id INTEGER,
    title TEXT NOT NULL,
    status TEXT DEFAULT 'todo',
    due_date TEXT,
    completed INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (speech_log_id) REFERENCES speech_log (id)
))";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so this statement fails on a file that has the
// column already. Where it succeeds, the rows already there read as 0, so old phrases count as
// unprocessed.
const char* const kMigrateAiProcessed = "ALTER TABLE speech_log ADD COLUMN ai_processed INTEGER DEFAULT 0";

// UNIQUE on scheduled_time makes one row per run and also gives the lookups by time their index.
// get_or_create_scheduled_run depends on it.
const char* const kCreateScheduledRuns = R"(CREATE TABLE IF NOT EXISTS scheduled_ai_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scheduled_time DATETIME NOT NULL UNIQUE,
    processed INTEGER DEFAULT 0,
    processed_at DATETIME,
    logs_processed INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

// The primary key on key is what makes INSERT OR REPLACE in set_config overwrite a setting instead
// of adding a second row.
const char* const kCreateKvStore = R"(CREATE TABLE IF NOT EXISTS kv_store (
    key TEXT PRIMARY KEY,
    value TEXT,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

// Indexes for paging, day filters and interval reads. They add to the file without changing any
// table, and older files gain them on the next start.
const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_speech_log_timestamp ON speech_log (timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_speech_log_day ON speech_log (DATE(timestamp), timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_speech_log_unprocessed ON speech_log (ai_processed, timestamp)",
    // The narrowest index of the table: counting every phrase walks this one.
    "CREATE INDEX IF NOT EXISTS idx_speech_log_processed ON speech_log (ai_processed)",
    "CREATE INDEX IF NOT EXISTS idx_tasks_created ON tasks (created_at)",
    "CREATE INDEX IF NOT EXISTS idx_tasks_day ON tasks (DATE(created_at), created_at)",
    "CREATE INDEX IF NOT EXISTS idx_actions_created ON actions (created_at)",
    "CREATE INDEX IF NOT EXISTS idx_actions_day ON actions (DATE(created_at), created_at)",
    "CREATE INDEX IF NOT EXISTS idx_actions_status_day ON actions (status, DATE(created_at), created_at)",
    // The newest summary of one interval, for the priority of its action items.
    "CREATE INDEX IF NOT EXISTS idx_tasks_speech_log ON tasks (speech_log_id, created_at)",
};

// Binds the text, or NULL when there is none.
void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
    // The NULL has to be bound explicitly. Statements are reused in loops and reset() keeps old
    // bindings, so skipping the bind would give a note without a due date the date of the note
    // before it.
    if (value)
        q.bind(index, *value);
    else
        q.bind(index);
}

}  // namespace

fs::path default_db_path() { return store_dir() / "zuvo.db"; }

namespace {

// Another connection holds the lock SQLite needs: the file is fine, only busy.
bool is_busy(const std::exception& cause) {
    // The pointer form of dynamic_cast gives null for an exception that isn't SQLite's, where the
    // reference form would throw.
    auto* e = dynamic_cast<const SQLite::Exception*>(&cause);
    // SQLITE_BUSY is a lock held through another connection; SQLITE_LOCKED is a conflict inside
    // one connection or a shared cache.
    if (e) return e->getErrorCode() == SQLITE_BUSY || e->getErrorCode() == SQLITE_LOCKED;
    // A starts-with test for failures that carry no SQLite code. WriteQueue::Turn throws a plain
    // runtime_error whose text begins with these words, so rewording it there would stop it from
    // counting as busy.
    return std::string(cause.what()).rfind("database is locked", 0) == 0;
}

// The file's content is not a store SQLite can read.
bool is_damaged(const std::exception& cause) {
    auto* e = dynamic_cast<const SQLite::Exception*>(&cause);
    // NOTADB means the file isn't recognized as a SQLite database, CORRUPT that its structure is
    // broken. A failure that didn't come from SQLite never counts as damage.
    return e && (e->getErrorCode() == SQLITE_CORRUPT || e->getErrorCode() == SQLITE_NOTADB);
}

// The failure to set up the store file, said so that the user knows which file and what to do.
// Nothing is moved or deleted here: the file may hold every phrase ever dictated. Moving it aside
// is advised only for a file that is damaged: a busy or unreadable one is still the user's store.
[[noreturn]] void throw_store_setup_error(const fs::path& path, const std::exception& cause) {
    std::error_code ec;
    // The error_code form doesn't throw, so a failed look at the path can't replace the failure
    // being reported. A missing path, or a status that couldn't be determined, falls through to
    // the last branch.
    auto status = fs::status(path, ec);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of operator+.
    std::string message = "The store file '";
    message.append(path.string()).append("'");
    // Tested first because a folder also exists, and would otherwise get advice meant for a file.
    if (fs::is_directory(status)) {
        message.append(" is a folder. Move the folder aside; a new store is made at the next start.");
    } else if (fs::exists(status) && is_busy(cause)) {
        message.append(" is locked by another program (").append(cause.what());
        message.append("); nothing is wrong with it.");
        // The type matters as much as the text: open_waiting retries on StoreBusyError and lets
        // the runtime_error of the other branches through.
        throw StoreBusyError(message);
    } else if (fs::exists(status) && is_damaged(cause)) {
        message.append(" cannot be used (").append(cause.what());
        message.append("). If it is damaged, move it aside (keep it: it holds what was stored); a new "
                       "store is made at the next start.");
    } else if (fs::exists(status)) {
        message.append(" cannot be used (").append(cause.what());
        message.append("). Check that it and its folder may be read and written.");
    } else {
        message.append(" cannot be created (").append(cause.what());
        message.append("). Check that its folder exists and can be written to.");
    }
    throw std::runtime_error(message);
}

}  // namespace

namespace {

// Each attempt of open_waiting waits this long for SQLite's lock, so that the caller's give_up is
// asked often enough for a stop signal to end start-up promptly.
constexpr std::chrono::milliseconds kWaitingAttemptBusyMs{1000};

}  // namespace

// Waits up to 5 seconds for a lock, the same limit open_existing uses for later connections.
Database::Database(std::optional<fs::path> db_path)
    : Database(std::move(db_path), std::chrono::milliseconds(kBusyTimeoutMs)) {}

// default_db_path() is called only when no path is given. It runs before the try block, so a
// failure to find the folder passes through without the set-up wording.
Database::Database(std::optional<fs::path> db_path, std::chrono::milliseconds busy_wait)
    : db_path_(db_path ? *db_path : default_db_path()) {
    try {
        create_schema(busy_wait);
    } catch (const std::exception& e) {
        throw_store_setup_error(db_path_, e);
    }
}

// Safe to repeat at every start, as existing tables and indexes are left alone. The order matters:
// file permissions, page size and journal mode, tables, the added column, then the indexes that
// use it.
void Database::create_schema(std::chrono::milliseconds busy_wait) const {
    // A new store starts as an empty file only its owner may read, and SQLite gives its -wal and
    // -shm files the store's permissions; an older store is made private once.
    create_private_file(db_path_);
    // The empty suffix stands for the store file itself. A sentence that comes back is logged as a
    // warning and set-up goes on.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (auto sentence = make_private(db_path_.string() + suffix)) log(*sentence, "WARNING");
    SQLite::Database db(db_path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                        static_cast<int>(busy_wait.count()));
    // Takes effect only on a new, empty file. Every call opens a fresh connection with an empty
    // cache, so each page a call touches is one more read from the file; with large pages,
    // counting a million phrases takes about a hundred reads instead of a few thousand.
    db.exec(kPageSize);
    // Readers (the notes window, zuvo-history in a terminal) never hold up a phrase being saved,
    // nor a save the readers. The mode is kept in the file.
    db.exec("PRAGMA journal_mode = WAL");
    db.exec(kCreateSpeechLog);
    db.exec(kCreateTasks);
    db.exec(kCreateActions);
    try {
        db.exec(kMigrateAiProcessed);
    } catch (const SQLite::Exception&) {
        // The column is there already: every file this program created has it.
    }
    db.exec(kCreateScheduledRuns);
    db.exec(kCreateKvStore);
    // Comes after the migration because two of the indexes name ai_processed, which an older file
    // gains only there.
    for (const char* index : kIndexes) db.exec(index);
    create_search_schema(db, db_path_);
}

// Retries set-up for as long as the failure is a busy store, and lets other failures, such as a
// damaged file, out at once. There is no limit on the attempts: without a give_up that returns
// true, it waits until the lock is gone.
std::shared_ptr<Database> Database::open_waiting(std::optional<fs::path> db_path,
                                                 const std::function<void(const std::string&)>& report,
                                                 const std::function<bool()>& give_up, std::chrono::milliseconds poll) {
    bool waited = false;
    for (;;) {
        try {
            std::shared_ptr<Database> db(new Database(db_path, kWaitingAttemptBusyMs));
            if (waited && report) report("The store " + db->db_path().string() + " is free again.");
            return db;
        } catch (const StoreBusyError& e) {
            // Reported on the first busy attempt only, so a long wait doesn't repeat the sentence
            // at each poll. The same flag lets the "free again" report appear only after a wait.
            if (!waited && report)
                report(std::string(e.what()) + " Zuvo waits until it is free (quit to give up)...");
            waited = true;
            // The bare throw passes the StoreBusyError on to the caller. give_up is asked again
            // after the sleep, so that a stop arriving meanwhile doesn't cost another attempt with
            // its wait of up to a second.
            if (give_up && give_up()) throw;
            std::this_thread::sleep_for(poll);
            if (give_up && give_up()) throw;
        }
    }
}

// ---------------------------------------------------------------- key-value settings

std::optional<std::string> Database::get_config(const std::string& key,
                                                std::optional<std::string> default_value) const {
    // The default is returned for a missing key and also after a logged failure, so the caller
    // can't tell the two apart.
    return guarded<std::optional<std::string>>("getting config " + key, default_value, [&] {
        auto db = open_existing(db_path_);
        SQLite::Statement q(db, "SELECT value FROM kv_store WHERE key = ?");
        q.bind(1, key);
        if (!q.executeStep()) return default_value;
        // A key stored with a NULL value gives nullopt, not the default.
        return opt_text(q.getColumn(0));
    });
}

bool Database::set_config(const std::string& key, const std::string& value) const {
    return guarded<bool>("setting config " + key, false, [&] {
        auto db = open_existing(db_path_);
        // The true inside becomes the result only once COMMIT has succeeded; a missed writer turn
        // or a failed commit is logged by guarded and gives false.
        return write_transaction(db, db_path_, [&] {
            SQLite::Statement q(db, "INSERT OR REPLACE INTO kv_store (key, value, updated_at) VALUES (?, ?, ?)");
            q.bind(1, key);
            q.bind(2, value);
            q.bind(3, format_store_timestamp(now()));
            q.exec();
            return true;
        });
    });
}

// ---------------------------------------------------------------- phrases

std::optional<std::string> Database::save_speech_at(const std::string& speech_text,
                                                    const std::vector<std::string>& application_names,
                                                    TimePoint at, CancelFlag cancel) const {
    // Blank text stores nothing and returns nullopt, the same answer as a successful save. A
    // returned string is the reason of a failure.
    if (is_blank(speech_text)) return std::nullopt;
    std::optional<std::string> failure;
    try {
        std::optional<std::string> apps;
        // The names become one text: {"a", "b"} is stored as "a, b". An empty list leaves apps
        // unset, which is stored as NULL and not as an empty string.
        if (!application_names.empty()) {
            std::string joined;
            for (size_t i = 0; i < application_names.size(); ++i) {
                if (i) joined += ", ";
                joined += application_names[i];
            }
            apps = std::move(joined);
        }
        auto db = open_existing(db_path_);
        write_transaction(db, db_path_, [&] {
            SQLite::Statement q(db,
                                "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES (?, ?, ?)");
            // bind copies a std::string, so temporaries like this one and the formatted time may
            // be gone before exec runs.
            q.bind(1, trim(speech_text));
            bind_optional(q, 2, apps);
            q.bind(3, format_store_timestamp(at));
            q.exec();
        }, cancel);
    } catch (const SaveCancelled& e) {
        // A cancelled save is told to the caller but not logged as an error.
        failure = e.what();
    } catch (const std::exception& e) {
        get_logger().log_exception(e, "saving speech to database");
        failure = e.what();
    } catch (...) {
        get_logger().log_exception(std::current_exception(), "saving speech to database");
        failure = "unknown failure";
    }
    return failure;
}

std::vector<SpeechLogRow> Database::get_logs_from_time_range(const std::string& start_time, const std::string& end_time,
                                                             bool unprocessed_only) const {
    // The range includes start_time and excludes end_time, so a phrase on the border of two
    // adjoining intervals belongs to the later one only. Times are compared as text, so both
    // bounds need the format of the stored timestamps. An empty list may also mean a logged
    // failure.
    return guarded<std::vector<SpeechLogRow>>("retrieving logs from time range", {}, [&] {
        auto db = open_existing(db_path_);
        std::string sql =
            "SELECT id, speech_text, application_name, timestamp FROM speech_log "
            "WHERE timestamp >= ? AND timestamp < ? AND speech_text IS NOT NULL AND speech_text != ''";
        if (unprocessed_only) sql += " AND ai_processed = 0";
        sql += " ORDER BY timestamp ASC";
        SQLite::Statement q(db, sql);
        q.bind(1, start_time);
        q.bind(2, end_time);
        std::vector<SpeechLogRow> rows;
        while (q.executeStep()) rows.push_back(read_speech_row(q));
        return rows;
    });
}

std::vector<std::string> Database::get_unprocessed_hours(const std::string& end_time) const {
    // The first 13 characters of a time written YYYY-MM-DD HH:MM:SS are the date (10), the
    // separator (1) and the hour (2), so phrases of one hour collapse into one entry. ORDER BY 1
    // sorts by that text, which puts the oldest hour first.
    return guarded<std::vector<std::string>>("retrieving the hours of unprocessed logs", {}, [&] {
        auto db = open_existing(db_path_);
        SQLite::Statement q(db,
                            "SELECT DISTINCT substr(timestamp, 1, 13) FROM speech_log "
                            "WHERE ai_processed = 0 AND timestamp < ? AND speech_text IS NOT NULL AND speech_text != '' "
                            "ORDER BY 1");
        q.bind(1, end_time);
        std::vector<std::string> hours;
        while (q.executeStep()) hours.push_back(q.getColumn(0).getString());
        return hours;
    });
}

// ---------------------------------------------------------------- summaries and actions

SavedNotes Database::save_interval_notes(int64_t speech_log_id, const std::vector<NoteSummary>& summaries,
                                         const std::vector<NoteAction>& actions,
                                         const std::vector<int64_t>& processed_ids, CancelFlag cancel) const {
    // Summaries, actions and processed marks share one transaction. Stored separately, a failure
    // in between could leave phrases marked without their notes, or notes whose phrases are picked
    // up again and summarized twice.
    SavedNotes saved;
    try {
        auto db = open_existing(db_path_);
        write_transaction(db, db_path_, [&] {
            // Taken once, so that the rows of one call carry the same created_at.
            const std::string created = format_local_seconds(now());
            // 'pending' and 0 are literals in the SQL and take no parameter number, so the
            // category is parameter 5 and created is 7.
            SQLite::Statement task(db,
                                   "INSERT INTO tasks (speech_log_id, title, description, priority, status, category, "
                                   "due_date, completed, created_at) VALUES (?, ?, ?, ?, 'pending', ?, ?, 0, ?)");
            for (const auto& s : summaries) {
                throw_if_cancelled(cancel);
                task.bind(1, speech_log_id);
                task.bind(2, s.title);
                task.bind(3, s.description);
                task.bind(4, s.priority);
                task.bind(5, s.category);
                bind_optional(task, 6, s.due_date);
                task.bind(7, created);
                task.exec();
                // A statement that has run must be reset before it can be bound again for the next
                // summary.
                task.reset();
                // The last row id belongs to this connection, so inserts made by other connections
                // can't slip in. The ids follow the order of summaries.
                saved.summary_ids.push_back(db.getLastInsertRowid());
            }
            SQLite::Statement action(db,
                                     "INSERT INTO actions (speech_log_id, title, status, due_date, completed, "
                                     "created_at) VALUES (?, ?, 'todo', ?, 0, ?)");
            for (const auto& a : actions) {
                throw_if_cancelled(cancel);
                action.bind(1, speech_log_id);
                action.bind(2, a.title);
                bind_optional(action, 3, a.due_date);
                action.bind(4, created);
                action.exec();
                action.reset();
                saved.action_ids.push_back(db.getLastInsertRowid());
            }
            // An id with no matching row updates nothing and raises no error.
            SQLite::Statement mark(db, "UPDATE speech_log SET ai_processed = 1 WHERE id = ?");
            for (int64_t id : processed_ids) {
                throw_if_cancelled(cancel);
                mark.bind(1, id);
                mark.exec();
                mark.reset();
            }
            // The last check before COMMIT. A throw here leaves the transaction open, and closing
            // db while the exception unwinds rolls everything back.
            throw_if_cancelled(cancel);
        }, cancel);
    } catch (const SaveCancelled& e) {
        // Replaces the whole result, because ids collected before the failure belong to rows that
        // were rolled back.
        saved = SavedNotes{e.what(), {}, {}};
    } catch (const std::exception& e) {
        get_logger().log_exception(e, "saving the notes of an interval");
        saved = SavedNotes{e.what(), {}, {}};
    }
    return saved;
}

std::optional<std::string> Database::update_action_status(int64_t action_id, const std::string& status,
                                                          std::optional<bool> completed) const {
    try {
        auto db = open_existing(db_path_);
        write_transaction(db, db_path_, [&] {
            // Without a value for completed, that column keeps what it had. In both forms an
            // unknown action_id changes no row and still returns nullopt, as a success does.
            if (completed) {
                SQLite::Statement q(db, "UPDATE actions SET status = ?, completed = ? WHERE id = ?");
                q.bind(1, status);
                q.bind(2, *completed ? 1 : 0);
                q.bind(3, action_id);
                q.exec();
            } else {
                SQLite::Statement q(db, "UPDATE actions SET status = ? WHERE id = ?");
                q.bind(1, status);
                q.bind(2, action_id);
                q.exec();
            }
        });
        return std::nullopt;
    } catch (const std::exception& e) {
        get_logger().log_exception(e, "updating action status");
        return e.what();
    }
}

// ---------------------------------------------------------------- scheduled runs

std::optional<int64_t> Database::get_or_create_scheduled_run(const std::string& scheduled_time) const {
    return guarded<std::optional<int64_t>>("getting/creating scheduled run", std::nullopt, [&] {
        auto db = open_existing(db_path_);
        // The statement lives inside the lambda, so it is finalized on return and no read is left
        // open when the write transaction begins.
        auto find = [&]() -> std::optional<int64_t> {
            SQLite::Statement q(db, "SELECT id FROM scheduled_ai_runs WHERE scheduled_time = ?");
            q.bind(1, scheduled_time);
            if (q.executeStep()) return q.getColumn(0).getInt64();
            return std::nullopt;
        };
        // A run that exists already is answered without a writer turn or the write lock.
        if (auto id = find()) return id;
        // Look again under the write lock: the scheduler and the catch-up may create the same run
        // at the same moment, and the later of the two must find the row rather than fail on the
        // unique constraint.
        return write_transaction(db, db_path_, [&] {
            if (auto id = find()) return id;
            SQLite::Statement ins(db, "INSERT INTO scheduled_ai_runs (scheduled_time, processed) VALUES (?, 0)");
            ins.bind(1, scheduled_time);
            ins.exec();
            // Written as an optional because both returns of the lambda must have the same type,
            // and find() gives an optional.
            return std::optional<int64_t>(db.getLastInsertRowid());
        });
    });
}

void Database::mark_scheduled_run_completed(const std::string& scheduled_time, int64_t logs_processed) const {
    // Updates an existing row only: a time with no run recorded changes nothing. CURRENT_TIMESTAMP
    // is UTC. A failure is logged and the caller isn't told, so the run stays unprocessed.
    guarded_void("marking scheduled run as completed", [&] {
        auto db = open_existing(db_path_);
        write_transaction(db, db_path_, [&] {
            SQLite::Statement q(db,
                                "UPDATE scheduled_ai_runs SET processed = 1, processed_at = CURRENT_TIMESTAMP, "
                                "logs_processed = ? WHERE scheduled_time = ?");
            q.bind(1, logs_processed);
            q.bind(2, scheduled_time);
            q.exec();
        });
    });
}

std::vector<std::pair<std::string, int64_t>> Database::get_unprocessed_scheduled_runs(
    std::optional<std::string> before_time) const {
    return guarded<std::vector<std::pair<std::string, int64_t>>>("getting unprocessed scheduled runs", {}, [&] {
        // A missing and an empty before_time both mean now. The comparison below is strict, so a
        // run scheduled exactly at the bound isn't listed yet.
        std::string bound = (before_time && !before_time->empty()) ? *before_time : format_local_seconds(now());
        auto db = open_existing(db_path_);
        SQLite::Statement q(db,
                            "SELECT scheduled_time, id FROM scheduled_ai_runs WHERE processed = 0 "
                            "AND scheduled_time < ? ORDER BY scheduled_time ASC");
        q.bind(1, bound);
        std::vector<std::pair<std::string, int64_t>> rows;
        while (q.executeStep()) rows.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getInt64());
        return rows;
    });
}

bool Database::is_scheduled_run_processed(const std::string& scheduled_time) const {
    // False also covers a run that was never recorded and a failed read, so it means "not known to
    // be processed". Only a stored 1 gives true.
    return guarded<bool>("checking scheduled run status", false, [&] {
        auto db = open_existing(db_path_);
        SQLite::Statement q(db, "SELECT processed FROM scheduled_ai_runs WHERE scheduled_time = ?");
        q.bind(1, scheduled_time);
        if (!q.executeStep()) return false;
        return !q.getColumn(0).isNull() && q.getColumn(0).getInt64() == 1;
    });
}

// ---------------------------------------------------------------- priorities of action items

}  // namespace zuvo
