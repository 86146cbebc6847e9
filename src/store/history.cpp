#include "store/history.h"

#include <unistd.h>

#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "store/connection.h"
#include "store/search_index.h"
#include "store/search_query.h"

namespace zuvo {

namespace {

// Conditions built from fixed fragments; every value is bound, in order.
struct Conditions {
    std::vector<std::string> parts;
    // Kept in the order of the question marks in parts; a condition added without its value would
    // shift every later binding.
    std::vector<std::string> values;

    void add(std::string condition, std::vector<std::string> bound) {
        parts.push_back(std::move(condition));
        for (auto& v : bound) values.push_back(std::move(v));
    }
    // Gives an empty string when there are no conditions, so the statement then has no dangling
    // WHERE or AND.
    std::string joined(const char* first) const {
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? " AND " : first) + parts[i];
        return out;
    }
    // Returns the next free position, which is where the page size and offset go.
    int bind(SQLite::Statement& q, int n) const {
        for (const auto& v : values) q.bind(n++, v);
        return n;
    }
};

// An empty string counts as no filter, the same as an absent one.
bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file:";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            uri += static_cast<char>(c);
        } else {
            static const char* const hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// A connection that only reads. A store in a folder that may not be written has no room for the
// write-ahead log's shared-memory file; with no log waiting beside it, the file holds everything
// and is read as it lies.
SQLite::Database open_for_reading(const std::filesystem::path& path) {
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    try {
        db.execAndGet("SELECT COUNT(*) FROM sqlite_master");
        return db;
    } catch (const SQLite::Exception& e) {
        std::error_code ec;
        const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        const bool no_log = !std::filesystem::exists(path.string() + "-wal", ec) && !ec;
        if ((e.getErrorCode() != SQLITE_READONLY && e.getErrorCode() != SQLITE_CANTOPEN) || !no_log ||
            ::access(folder.c_str(), W_OK) == 0)
            throw;
    }
    return SQLite::Database(file_uri(path) + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI, kBusyTimeoutMs);
}

int64_t offset_of(int page, int per_page) {
    // Pages count from 1, and anything lower reads as page 1: page 3 with 20 per page skips 40
    // rows. Widening before the multiplication keeps large page numbers from overflowing int.
    return (static_cast<int64_t>(std::max(page, 1)) - 1) * static_cast<int64_t>(per_page);
}

// A searched table: its name (alias t in the queries), its index, the columns read and the time
// column its pages are ordered by.
struct Source {
    std::string table, fts, columns, order_column;
};

// What narrows a page read: the MATCH expression of the searched words (absent: no words), the
// other conditions, and the bound of the index's part to read when they name one day.
struct Narrowing {
    std::optional<std::string> match;
    Conditions cond;
    std::string id_range;
};

// One page read and its count. With a MATCH expression the rows come from the index newest
// stored first, and the page is cut from the index alone when nothing else narrows it; without
// one, the rows come newest first by the order column.
template <class Row, class ReadRow>
Page<Row> paged(SQLite::Database& db, const Source& source, const Narrowing& narrowing, int page, int per_page,
                ReadRow read_row) {
    const std::string& table = source.table;
    const std::string& fts = source.fts;
    const std::string& columns = source.columns;
    const std::string& order_column = source.order_column;
    const std::optional<std::string>& match = narrowing.match;
    const Conditions& cond = narrowing.cond;
    const std::string& id_range = narrowing.id_range;
    std::string qualified;  // the columns prefixed with the alias
    {
        std::string col;
        for (char c : columns + ",") {
            if (c == ',') {
                qualified += (qualified.empty() ? "t." : ", t.") + col;
                col.clear();
            } else if (c != ' ') {
                col += c;
            }
        }
    }
    std::string count_sql, rows_sql;
    if (!match) {
        count_sql = "SELECT COUNT(*) FROM " + table + " t" + cond.joined(" WHERE ");
        rows_sql = "SELECT " + qualified + " FROM " + table + " t" + cond.joined(" WHERE ") + " ORDER BY t." +
                   order_column + " DESC LIMIT ? OFFSET ?";
    } else if (cond.parts.empty()) {
        count_sql = "SELECT COUNT(*) FROM " + fts + " WHERE " + fts + " MATCH ?";
        rows_sql = "SELECT " + qualified + " FROM (SELECT rowid AS id FROM " + fts + " WHERE " + fts +
                   " MATCH ? ORDER BY rowid DESC LIMIT ? OFFSET ?) m JOIN " + table +
                   " t ON t.id = m.id ORDER BY t.id DESC";
    } else {
        // The index leads (CROSS JOIN keeps that order); the table only checks the other conditions.
        const std::string from = " FROM " + fts + " CROSS JOIN " + table + " t ON t.id = " + fts + ".rowid WHERE " +
                                 fts + " MATCH ?" + id_range + cond.joined(" AND ");
        count_sql = "SELECT COUNT(*)" + from;
        rows_sql = "SELECT " + qualified + from + " ORDER BY " + fts + ".rowid DESC LIMIT ? OFFSET ?";
    }
    const bool range_values = match && !cond.parts.empty() && !id_range.empty();

    SQLite::Statement count(db, count_sql);
    int n = 1;
    if (match) count.bind(n++, *match);
    if (range_values) {
        // The range takes the same day twice; it is the first value of the conditions.
        count.bind(n++, cond.values.at(0));
        count.bind(n++, cond.values.at(0));
    }
    cond.bind(count, n);
    count.executeStep();
    const int64_t total = count.getColumn(0).getInt64();

    SQLite::Statement q(db, rows_sql);
    n = 1;
    if (match) q.bind(n++, *match);
    if (range_values) {
        q.bind(n++, cond.values.at(0));
        q.bind(n++, cond.values.at(0));
    }
    if (match && cond.parts.empty()) {
        q.bind(n++, per_page);
        q.bind(n++, offset_of(page, per_page));
    } else {
        n = cond.bind(q, n);
        q.bind(n++, per_page);
        q.bind(n++, offset_of(page, per_page));
    }
    std::vector<Row> rows;
    while (q.executeStep()) rows.push_back(read_row(q));
    return Page<Row>{std::move(rows), total};
}

// Rows of one day lie between the lowest and the highest id of that day, which bounds the part of
// the index to read; the day condition itself still decides.
std::string day_id_range(const std::string& fts, const std::string& table, const std::string& time_column) {
    // If the day's rows have ids 40 to 55, only that stretch of the index is read. A day without
    // rows makes both bounds NULL, and BETWEEN then matches nothing.
    return " AND " + fts + ".rowid BETWEEN (SELECT MIN(id) FROM " + table + " WHERE DATE(" + time_column +
           ") = DATE(?)) AND (SELECT MAX(id) FROM " + table + " WHERE DATE(" + time_column + ") = DATE(?))";
}

}  // namespace

std::vector<std::string> split_applications(const std::string& stored) {
    std::vector<std::string> out;
    size_t start = 0;
    // For "Firefox, Terminal" (17 characters) start goes 0, 9, 19 and the loop ends. An empty list
    // runs once and yields no name.
    while (start <= stored.size()) {
        size_t end = stored.find(", ", start);
        if (end == std::string::npos) end = stored.size();
        std::string name = stored.substr(start, end - start);
        if (!name.empty()) out.push_back(std::move(name));
        start = end + 2;
    }
    return out;
}

namespace {

// The conditions of a phrase query other than its words; `id_range` bounds the index's part to
// read when the query is for one day.
Conditions phrase_conditions(const PhraseQuery& query, std::string& id_range) {
    Conditions cond;
    if (given(query.from) && given(query.to) && *query.from == *query.to) {
        cond.add("DATE(t.timestamp) = DATE(?)", {*query.from});
        id_range = day_id_range("speech_log_fts", "speech_log", "timestamp");
    } else {
        if (given(query.from)) cond.add("DATE(t.timestamp) >= DATE(?)", {*query.from});
        if (given(query.to)) cond.add("DATE(t.timestamp) <= DATE(?)", {*query.to});
    }
    if (given(query.application))
        cond.add("instr(', ' || t.application_name || ', ', ?) > 0", {", " + *query.application + ", "});
    return cond;
}

}  // namespace

Page<SpeechLogRow> History::phrases(const PhraseQuery& query, int page, int per_page) const {
    auto db = open_for_reading(db_path_);
    Narrowing narrowing;
    narrowing.match = build_match_query(query.words, query.prefix_last);
    narrowing.cond = phrase_conditions(query, narrowing.id_range);
    return paged<SpeechLogRow>(db, Source{"speech_log", "speech_log_fts", kSpeechColumns, "timestamp"}, narrowing,
                               page, per_page, read_speech_row);
}

int64_t History::each_phrase(const PhraseQuery& query, bool oldest_first,
                             const std::function<void(const SpeechLogRow&)>& each,
                             const std::function<void(int64_t)>& indexing) const {
    auto db = open_for_reading(db_path_);
    const auto match = build_match_query(query.words, query.prefix_last);
    if (match && !phrase_index_complete(db)) {
        if (indexing) indexing(db.execAndGet("SELECT COUNT(*) FROM speech_log").getInt64());
        index_phrases_in_memory(db);
    }
    std::string id_range;
    const Conditions cond = phrase_conditions(query, id_range);
    const std::string order = oldest_first ? " ASC" : " DESC";
    std::string sql = "SELECT t.id, t.speech_text, t.application_name, t.timestamp";
    if (!match) {
        sql += " FROM speech_log t" + cond.joined(" WHERE ") + " ORDER BY t.timestamp" + order + ", t.id" + order;
    } else {
        // The index leads (CROSS JOIN keeps that order) and hands out its rows in order as they
        // are found; the table only checks the other conditions.
        sql += " FROM speech_log_fts CROSS JOIN speech_log t ON t.id = speech_log_fts.rowid WHERE speech_log_fts "
               "MATCH ?" +
               (cond.parts.empty() ? std::string() : id_range + cond.joined(" AND ")) +
               " ORDER BY speech_log_fts.rowid" + order;
    }
    SQLite::Statement q(db, sql);
    int n = 1;
    if (match) {
        q.bind(n++, *match);
        if (!cond.parts.empty() && !id_range.empty()) {
            q.bind(n++, cond.values.at(0));
            q.bind(n++, cond.values.at(0));
        }
    }
    cond.bind(q, n);
    int64_t count = 0;
    while (q.executeStep()) {
        each(read_speech_row(q));
        ++count;
    }
    return count;
}

void History::check_store() const {
    auto db = open_for_reading(db_path_);
    std::set<std::string> columns;
    SQLite::Statement q(db, "SELECT name FROM pragma_table_info('speech_log')");
    while (q.executeStep()) columns.insert(q.getColumn(0).getString());
    if (columns.empty()) throw NotAStoreError("it has no table of phrases");
    for (const char* c : {"id", "speech_text", "application_name", "timestamp"})
        if (!columns.count(c)) throw NotAStoreError(std::string("its table of phrases has no column ") + c);
}

namespace {

// Summaries and action items: searched words, a day and a status.
template <class Row, class ReadRow>
Page<Row> item_page(const std::filesystem::path& path, const std::string& table, const char* columns,
                    const ItemQuery& query, int page, int per_page, ReadRow read_row) {
    auto db = open_for_reading(path);
    const Source source{table, table + "_fts", columns, "created_at"};
    Narrowing narrowing;
    narrowing.match = build_match_query(query.words, query.prefix_last);
    if (given(query.day)) {
        narrowing.cond.add("DATE(t.created_at) = DATE(?)", {*query.day});
        narrowing.id_range = day_id_range(source.fts, table, "created_at");
    }
    if (given(query.status)) narrowing.cond.add("t.status = ?", {*query.status});
    return paged<Row>(db, source, narrowing, page, per_page, read_row);
}

}  // namespace

Page<TaskRecord> History::summaries(const ItemQuery& query, int page, int per_page) const {
    return item_page<TaskRecord>(db_path_, "tasks", kTaskColumns, query, page, per_page, read_task);
}

Page<ActionRecord> History::actions(const ItemQuery& query, int page, int per_page) const {
    return item_page<ActionRecord>(db_path_, "actions", kActionColumns, query, page, per_page, read_action);
}

std::map<int64_t, std::string> History::latest_task_priorities(const std::vector<int64_t>& speech_log_ids) const {
    std::map<int64_t, std::string> out;
    if (speech_log_ids.empty()) return out;
    // The ids as a row set; each is looked up through idx_tasks_speech_log from its newest end.
    std::string values;
    for (size_t i = 0; i < speech_log_ids.size(); ++i) values += i ? ",(?)" : "(?)";
    auto db = open_for_reading(db_path_);
    SQLite::Statement q(db, "WITH ids(sid) AS (VALUES " + values +
                                ") SELECT sid, t.priority FROM ids JOIN tasks t ON t.id = "
                                "(SELECT id FROM tasks WHERE speech_log_id = sid "
                                "ORDER BY created_at DESC, id DESC LIMIT 1)");
    for (size_t i = 0; i < speech_log_ids.size(); ++i) q.bind(static_cast<int>(i + 1), speech_log_ids[i]);
    while (q.executeStep()) out[q.getColumn(0).getInt64()] = text_or(q.getColumn(1), "medium");
    return out;
}

bool History::delete_phrase(int64_t id) const {
    auto db = open_existing(db_path_);
    // Only the table row is deleted here; the delete trigger on speech_log removes the index entry
    // within the same transaction.
    return write_transaction(db, db_path_, [&] {
        SQLite::Statement q(db, "DELETE FROM speech_log WHERE id = ?");
        q.bind(1, id);
        return q.exec() > 0;
    });
}

std::vector<std::string> History::applications(int64_t recent) const {
    auto db = open_for_reading(db_path_);
    SQLite::Statement q(db, "SELECT DISTINCT application_name FROM (SELECT application_name FROM speech_log "
                            "ORDER BY id DESC LIMIT ?) WHERE application_name IS NOT NULL");
    q.bind(1, recent);
    std::set<std::string> names;
    while (q.executeStep())
        for (auto& name : split_applications(q.getColumn(0).getString())) names.insert(std::move(name));
    return {names.begin(), names.end()};
}

std::vector<DayCount> History::stats() const {
    auto db = open_for_reading(db_path_);
    SQLite::Statement q(db, "SELECT DATE(timestamp) AS day, application_name, COUNT(*) FROM speech_log "
                            "GROUP BY day, application_name");
    std::map<std::pair<std::string, std::string>, int64_t> counts;
    while (q.executeStep()) {
        const std::string day = q.getColumn(0).isNull() ? "" : q.getColumn(0).getString();
        const int64_t n = q.getColumn(2).getInt64();
        auto names = split_applications(q.getColumn(1).isNull() ? "" : q.getColumn(1).getString());
        if (names.empty()) names.emplace_back();
        for (const auto& name : names) counts[{day, name}] += n;
    }
    std::vector<DayCount> out;
    for (const auto& [key, n] : counts) out.push_back(DayCount{key.first, key.second, n});
    return out;
}

}  // namespace zuvo
