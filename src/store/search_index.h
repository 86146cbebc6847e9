#pragma once
// The full-text index of the store: one FTS5 table per searched table (phrases; summary titles
// and texts; action item titles), reading its text from that table and kept in step by triggers.
//
// A store made before the index existed is indexed afterwards, newest rows first, in small
// batches: rows with an id at or above a table's mark in search_index_progress are in the index
// (the triggers keep those), rows below it are still to come. Each batch moves the mark in the
// same transaction as its rows, so an interrupted indexing goes on where it stopped.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.h"

namespace zuvo {

// Creates the index tables, their triggers and the progress marks where missing, in one write on
// `db`. Tables and rows already present are left as they are.
void create_search_schema(SQLite::Database& db, const std::filesystem::path& path);

// Rows of the three tables still waiting for the index.
int64_t rows_to_index(SQLite::Database& db);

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

// The store time text before which phrases are older than `days` days; `days` > 0.
std::string history_cutoff(TimePoint now, int days);

struct StoreUpkeepOptions {
    int history_days = 0;  // 0: keep every phrase
    // The time one write of the upkeep (a batch of indexing or removal, or a step of merging
    // the index) may keep the store's write lock; the batch size follows it. After each write
    // the upkeep pauses, so dictation keeps its share.
    std::chrono::milliseconds batch_time{8};
    std::chrono::hours prune_every{24};
    Clock clock = system_clock();
};

// The store's background work at start-up and afterwards: removal of phrases past history_days
// (at start and then once a day) and the indexing of rows older than the index. Its progress
// goes to the log. Stops (between two batches) when destroyed.
class StoreUpkeep {
public:
    StoreUpkeep(std::filesystem::path db_path, StoreUpkeepOptions options = {});
    ~StoreUpkeep();
    StoreUpkeep(const StoreUpkeep&) = delete;
    StoreUpkeep& operator=(const StoreUpkeep&) = delete;

    // Blocks until every row is indexed (true) or the time is up (false).
    bool wait_until_indexed(std::chrono::milliseconds limit);
    void stop();

private:
    void run();
    void prune();
    void build_index();
    bool pause(std::chrono::steady_clock::duration d);  // false when stopping

    std::filesystem::path db_path_;
    StoreUpkeepOptions options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool indexed_ = false;
    std::thread thread_;
};

// The upkeep of the store at `db_path` keeping phrases for `history_days` (Settings::history_days_count());
// absent, for a setting that is not a whole number of days, is reported in the log and keeps every phrase.
std::unique_ptr<StoreUpkeep> start_store_upkeep(const std::filesystem::path& db_path,
                                                std::optional<int> history_days);

}  // namespace zuvo
