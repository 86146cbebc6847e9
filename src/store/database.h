#pragma once
// The local store: one SQLite file holding the dictated phrases, the AI summaries ("tasks") and
// action items, the fixed-time AI runs and a small key-value table. A Database holds only the
// path; every method opens and closes its own connection, so any thread may call any method.
// Failures never leave a method: they are logged with a fixed context phrase and the method
// returns a neutral result. Reading the store back for the user (pages, searches) is History's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace zuvo {

struct SpeechLogRow {
    int64_t id;
    std::string speech_text;
    std::optional<std::string> application_name;
    std::string timestamp;
    bool operator==(const SpeechLogRow&) const = default;
};

struct TaskRecord {
    int64_t id;
    std::optional<int64_t> speech_log_id;
    std::string title;
    std::optional<std::string> description;
    std::string priority, status, category, due;
    bool completed;
    std::string created_at;
};

struct ActionRecord {
    int64_t id;
    std::optional<int64_t> speech_log_id;
    std::string title, status, due;
    bool completed;
    std::string created_at;
};

// What one reply of the AI service becomes: summaries and action items of one interval.
struct NoteSummary {
    std::string title, description, priority, category;
    std::optional<std::string> due_date;
};
struct NoteAction {
    std::string title;
    std::optional<std::string> due_date;
};
struct SavedNotes {
    std::optional<std::string> failure;  // absent: everything was stored
    std::vector<int64_t> summary_ids, action_ids;
};

// Set by another thread to give up a save that is waiting for the store or under way; the save
// then rolls back.
using CancelFlag = const std::atomic<bool>*;

// The store file is held locked by another program (or connection) and could not be opened in time.
class StoreBusyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
using Page = std::pair<std::vector<T>, int64_t>;  // rows, total count

class Database {
public:
    // Throws when the folder or file cannot be set up or the schema cannot be created; the text
    // names the file and what the user can do about it. StoreBusyError: the file is locked by
    // another program for longer than a write may wait.
    explicit Database(std::optional<std::filesystem::path> db_path = std::nullopt);

    // As the constructor, but a store locked by another program is waited for: `report` hears once
    // that it is waited for (and once that it is free again); `give_up` is asked between attempts
    // (at most about a second apart) and ends the wait with StoreBusyError.
    static std::shared_ptr<Database> open_waiting(std::optional<std::filesystem::path> db_path,
                                                  const std::function<void(const std::string&)>& report,
                                                  const std::function<bool()>& give_up,
                                                  std::chrono::milliseconds poll = std::chrono::milliseconds(500));

    const std::filesystem::path& db_path() const { return db_path_; }

    // "Now" for the time values this store writes; the real local clock by default.
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    TimePoint now() const { return clock_(); }

    std::optional<std::string> get_config(const std::string& key,
                                          std::optional<std::string> default_value = std::nullopt) const;
    bool set_config(const std::string& key, const std::string& value) const;

    // Stores a phrase with the time it was spoken; returns the failure (also logged), absent
    // when the phrase is stored or blank.
    std::optional<std::string> save_speech_at(const std::string& speech_text,
                                              const std::vector<std::string>& application_names,
                                              TimePoint at, CancelFlag cancel = nullptr) const;
    std::vector<SpeechLogRow> get_logs_from_time_range(const std::string& start_time, const std::string& end_time,
                                                       bool unprocessed_only = true) const;
    // The hours ("YYYY-MM-DD HH", oldest first) in which unprocessed phrases were spoken before `end_time`.
    std::vector<std::string> get_unprocessed_hours(const std::string& end_time) const;

    // Stores one reply's summaries and action items under the phrase `speech_log_id` and marks
    // the phrases `processed_ids` processed, in one transaction: all of it is stored or none.
    // `cancel` rolls the save back. The failure is logged as well.
    SavedNotes save_interval_notes(int64_t speech_log_id, const std::vector<NoteSummary>& summaries,
                                   const std::vector<NoteAction>& actions, const std::vector<int64_t>& processed_ids,
                                   CancelFlag cancel = nullptr) const;

    // Returns the failure (also logged), absent when the change is stored.
    std::optional<std::string> update_action_status(int64_t action_id, const std::string& status,
                                                    std::optional<bool> completed = std::nullopt) const;

    std::optional<int64_t> get_or_create_scheduled_run(const std::string& scheduled_time) const;
    void mark_scheduled_run_completed(const std::string& scheduled_time, int64_t logs_processed) const;
    std::vector<std::pair<std::string, int64_t>> get_unprocessed_scheduled_runs(
        std::optional<std::string> before_time = std::nullopt) const;
    bool is_scheduled_run_processed(const std::string& scheduled_time) const;

private:
    // As the public constructor, with SQLite's wait for a lock held elsewhere bounded by `busy_wait`.
    Database(std::optional<std::filesystem::path> db_path, std::chrono::milliseconds busy_wait);
    void create_schema(std::chrono::milliseconds busy_wait) const;
    std::filesystem::path db_path_;
    Clock clock_ = system_clock();
};

// The default store path: "zuvo.db" in the store folder of this run (see core/paths.h).
std::filesystem::path default_db_path();

}  // namespace zuvo
