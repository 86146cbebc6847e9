#include "store/search_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/logger.h"
#include "store/connection.h"
#include "store/search_index_tables.h"

namespace fs = std::filesystem;

namespace zuvo {

using namespace search_index_detail;

namespace {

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

}  // namespace zuvo
