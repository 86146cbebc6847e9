#pragma once
// What the index's writing side (search_index.cpp) and its reading side (search_index_read.cpp)
// share: the indexed tables, the tokenizer and the progress marks. Internal to the store; the
// reading side stands alone so that a program that only reads links none of the upkeep.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::search_index_detail {

struct IndexedTable {
    std::string table;
    std::string fts;
    std::vector<std::string> columns;
};

// Phrases first.
const std::vector<IndexedTable>& indexed_tables();

// Case and accents are folded, so "cafe" finds "Café".
inline constexpr const char* kTokenizer = "unicode61 remove_diacritics 2";

std::string joined(const std::vector<std::string>& items, const std::string& prefix);

// The table's mark in search_index_progress; absent when it has none.
std::optional<int64_t> mark_of(SQLite::Database& db, const IndexedTable& t);

}  // namespace zuvo::search_index_detail
