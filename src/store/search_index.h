#pragma once
// Internal to the store (it speaks SQLite; programs include store/upkeep.h). The full-text index
// of the store: one FTS5 table per searched table (phrases; summary titles and texts; action item
// titles), reading its text from that table and kept in step by triggers.
//
// A store made before the index existed is indexed afterwards, newest rows first, in small
// batches: rows with an id at or above a table's mark in search_index_progress are in the index
// (the triggers keep those), rows below it are still to come. Each batch moves the mark in the
// same transaction as its rows, so an interrupted indexing goes on where it stopped.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zuvo {

// Creates the index tables, their triggers and the progress marks where missing, in one write on
// `db`. Tables and rows already present are left as they are.
void create_search_schema(SQLite::Database& db, const std::filesystem::path& path);

// Rows of the three tables still waiting for the index.
int64_t rows_to_index(SQLite::Database& db);

// Whether every phrase is in the file's index (a store from before the index, or one whose
// indexing has not finished, is not). Reads only.
bool phrase_index_complete(SQLite::Database& db);

// A phrase index of this connection alone, in its temporary schema, over every stored phrase: it
// stands in for the file's own (same name, same tokenizer) in this connection's searches, so that
// a reader finds every phrase without writing to the file.
void index_phrases_in_memory(SQLite::Database& db);

// Indexes at most `max_rows` waiting rows (the newest first) in one write; returns how many.
// Zero when every row is in the index. While a table has rows waiting, its index does not merge
// by itself: a merge can hold the write lock far longer than the batch that set it off, so the
// caller merges in bounded steps with merge_index_step.
int64_t index_batch(SQLite::Database& db, const std::filesystem::path& path, int64_t max_rows);

// Merges the index's segments in one write, going about `max_pages` pages far (FTS5 treats the
// figure as a guide); returns the rows it changed, zero when there was nothing to merge.
int64_t merge_index_step(SQLite::Database& db, const std::filesystem::path& path, int64_t max_pages);

// Removes the phrases stored before `cutoff` (a store time text, "YYYY-MM-DD HH:MM:SS"), at most
// `max_rows` in one write; returns how many. Summaries and action items stay.
int64_t remove_phrases_before(SQLite::Database& db, const std::filesystem::path& path, const std::string& cutoff,
                              int64_t max_rows);

}  // namespace zuvo
