#pragma once
// The store's background work, for the programs that start it: removal of phrases past the
// history setting and the indexing of rows older than the search index. Speaks no SQLite; the
// index itself is the store's own business (search_index.h).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.h"

namespace zuvo {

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
