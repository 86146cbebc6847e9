/*
 * Gives tests direct access to a store, by three routes. The row helpers open their own connection
 * to the store's path and run SQL inside guarded(), with writes wrapped in a transaction, so a
 * failure becomes a neutral result. The stored_* helpers build a query and pass it to a temporary
 * History, whose errors reach the caller. rows_to_index() reads through a read-only connection of
 * its own and is not guarded either. Times for new rows come from the store's now(), so a test
 * that controls that clock controls the stamps too.
 */
#include "store_helpers.h"

#include "core/clock.h"
#include "store/connection.h"
#include "store/history.h"
#include "store/search_index.h"

namespace zuvo::test {

namespace {

void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
    if (value)
        q.bind(index, *value);
    else
        q.bind(index);
}

}  // namespace

void save_speech(const Database& db, const std::string& text, const std::vector<std::string>& applications) {
    db.save_speech_at(text, applications, db.now());
}

std::vector<SpeechLogRow> unprocessed_logs(const Database& store, int limit) {
    return guarded<std::vector<SpeechLogRow>>("retrieving unprocessed logs", {}, [&] {
        auto db = open_existing(store.db_path());
        // The column list and read_speech_row() belong together: a change to one must suit the
        // other. Rows with NULL or empty text are left out even though their ai_processed is still
        // 0.
        SQLite::Statement q(db, std::string("SELECT ") + kSpeechColumns +
                                    " FROM speech_log WHERE ai_processed = 0 AND speech_text IS NOT NULL AND "
                                    "speech_text != '' ORDER BY timestamp ASC LIMIT ?");
        // A limit of 0 gives no rows, while SQLite takes a negative one as no limit.
        q.bind(1, limit);
        std::vector<SpeechLogRow> rows;
        while (q.executeStep()) rows.push_back(read_speech_row(q));
        return rows;
    });
}

void mark_log_processed(const Database& store, int64_t log_id) {
    guarded_void("marking log as processed", [&] {
        auto db = open_existing(store.db_path());
        write_transaction(db, store.db_path(), [&] {
            // An id that matches no row updates nothing and raises no error, so the caller cannot
            // tell it from success.
            SQLite::Statement q(db, "UPDATE speech_log SET ai_processed = 1 WHERE id = ?");
            q.bind(1, log_id);
            q.exec();
        });
    });
}

std::optional<int64_t> save_task(const Database& store, int64_t speech_log_id, std::optional<std::string> title,
                                 const std::string& description, const std::string& priority,
                                 const std::string& status, const std::string& category,
                                 std::optional<std::string> due_date) {
    return guarded<std::optional<int64_t>>("saving task", std::nullopt, [&] {
        auto db = open_existing(store.db_path());
        return write_transaction(db, store.db_path(), [&] {
            // The placeholders are numbered from 1 in column order. completed is the literal 0 and
            // takes no number, so created_at is 8 although it is the ninth column.
            SQLite::Statement q(db,
                                "INSERT INTO tasks (speech_log_id, title, description, priority, status, category, "
                                "due_date, completed, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)");
            q.bind(1, speech_log_id);
            bind_optional(q, 2, title);
            q.bind(3, description);
            q.bind(4, priority);
            q.bind(5, status);
            q.bind(6, category);
            bind_optional(q, 7, due_date);
            q.bind(8, format_local_seconds(store.now()));
            q.exec();
            // Read on the connection that did the insert, before the transaction function returns,
            // because SQLite keeps the last row id per connection.
            return std::optional<int64_t>(db.getLastInsertRowid());
        });
    });
}

std::optional<int64_t> save_action(const Database& store, int64_t speech_log_id, std::optional<std::string> title,
                                   const std::string& status, std::optional<std::string> due_date) {
    return guarded<std::optional<int64_t>>("saving action", std::nullopt, [&] {
        auto db = open_existing(store.db_path());
        return write_transaction(db, store.db_path(), [&] {
            SQLite::Statement q(db,
                                "INSERT INTO actions (speech_log_id, title, status, due_date, completed, created_at) "
                                "VALUES (?, ?, ?, ?, 0, ?)");
            q.bind(1, speech_log_id);
            bind_optional(q, 2, title);
            q.bind(3, status);
            bind_optional(q, 4, due_date);
            // Placeholder 5 here, not 8 as in save_task(), since actions are inserted without
            // description, priority or category.
            q.bind(5, format_local_seconds(store.now()));
            q.exec();
            return std::optional<int64_t>(db.getLastInsertRowid());
        });
    });
}

std::vector<TaskRecord> all_tasks(const Database& store) {
    return guarded<std::vector<TaskRecord>>("retrieving tasks", {}, [&] {
        auto db = open_existing(store.db_path());
        // Rows with equal created_at come in no promised order, so a test that depends on order
        // needs distinct times.
        SQLite::Statement q(db, std::string("SELECT ") + kTaskColumns + " FROM tasks ORDER BY created_at DESC");
        std::vector<TaskRecord> rows;
        while (q.executeStep()) rows.push_back(read_task(q));
        return rows;
    });
}

Page<SpeechLogRow> stored_phrases(const Database& db, int page, int per_page, std::optional<std::string> day) {
    PhraseQuery query;
    // The same day at both ends narrows the range to that one day; without a day both ends stay
    // unset.
    query.from = day;
    query.to = day;
    return History(db.db_path()).phrases(query, page, per_page);
}

Page<SpeechLogRow> stored_phrases(const std::filesystem::path& db_path, int page, int per_page,
                                  std::optional<std::string> day) {
    // The temporary Database lives until the full call has returned, so the reference passed on
    // stays valid throughout the read.
    return stored_phrases(Database(db_path), page, per_page, std::move(day));
}

Page<TaskRecord> stored_summaries(const Database& db, int page, int per_page, std::optional<std::string> day) {
    ItemQuery query;
    query.day = std::move(day);
    return History(db.db_path()).summaries(query, page, per_page);
}

Page<ActionRecord> stored_actions(const Database& db, int page, int per_page, std::optional<std::string> status,
                                  std::optional<std::string> day) {
    ItemQuery query;
    query.status = std::move(status);
    query.day = std::move(day);
    return History(db.db_path()).actions(query, page, per_page);
}

int64_t rows_to_index(const std::filesystem::path& db_path) {
    // Read-only without the create flag, so a missing store throws instead of being made. The busy
    // timeout lets the read wait for a writer's lock before failing.
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    // The qualification is needed: inside this namespace the plain name finds the overload taking
    // a path, which hides the one taking a connection.
    return zuvo::rows_to_index(db);
}

}  // namespace zuvo::test
