// The index's reading side: what is still to be indexed, and an index of one connection alone.
#include "store/search_index.h"
#include "store/search_index_tables.h"

namespace zuvo {

namespace search_index_detail {

const std::vector<IndexedTable>& indexed_tables() {
    static const std::vector<IndexedTable> tables = {
        {"speech_log", "speech_log_fts", {"speech_text"}},
        {"tasks", "tasks_fts", {"title", "description"}},
        {"actions", "actions_fts", {"title"}},
    };
    return tables;
}

std::string joined(const std::vector<std::string>& items, const std::string& prefix) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + prefix + items[i];
    return out;
}

std::optional<int64_t> mark_of(SQLite::Database& db, const IndexedTable& t) {
    SQLite::Statement q(db, "SELECT indexed_from FROM search_index_progress WHERE table_name = ?");
    q.bind(1, t.table);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

}  // namespace search_index_detail

using namespace search_index_detail;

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

bool phrase_index_complete(SQLite::Database& db) {
    const auto& phrases = indexed_tables().front();
    if (!db.tableExists(phrases.fts) || !db.tableExists("search_index_progress")) return false;
    const auto mark = mark_of(db, phrases);
    if (!mark) return false;
    if (*mark == 0) return true;
    SQLite::Statement q(db, "SELECT EXISTS (SELECT 1 FROM " + phrases.table + " WHERE id < ?)");
    q.bind(1, *mark);
    q.executeStep();
    return q.getColumn(0).getInt64() == 0;
}

void index_phrases_in_memory(SQLite::Database& db) {
    const auto& phrases = indexed_tables().front();
    // Contentless: the rows are read from the table itself.
    db.exec("CREATE VIRTUAL TABLE temp." + phrases.fts + " USING fts5(" + joined(phrases.columns, "") +
            ", content='', tokenize='" + kTokenizer + "')");
    db.exec("INSERT INTO temp." + phrases.fts + " (rowid, " + joined(phrases.columns, "") + ") SELECT id, " +
            joined(phrases.columns, "") + " FROM main." + phrases.table);
}

}  // namespace zuvo
