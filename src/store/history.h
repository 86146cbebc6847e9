#pragma once
// Reading the store back: searches over phrases, summaries and action items, the removal of one
// phrase, the applications seen and counts per day. Each call opens its own connection; failures
// are thrown with SQLite's text, for the caller to report its own way. Reads never write to the
// file (they work in a folder that may not be written, and leave a file that is not a store as
// it was).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/database.h"

namespace zuvo {

struct PhraseQuery {
    std::string words;         // no word: every phrase
    bool prefix_last = false;  // the last word may be the start of a longer one
    std::optional<std::string> from, to;  // days "YYYY-MM-DD", both included
    std::optional<std::string> application;  // one of the applications open at the time
};

struct ItemQuery {
    std::string words;
    bool prefix_last = false;
    std::optional<std::string> day;     // "YYYY-MM-DD"
    std::optional<std::string> status;
};

struct DayCount {
    std::string day;
    std::string application;  // empty: none recorded
    int64_t phrases = 0;
    bool operator==(const DayCount&) const = default;
};

// The file is an SQLite database but not a Zuvo store (it has no table of phrases as Zuvo keeps them).
class NotAStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class History {
public:
    explicit History(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

    // Newest first. With words, the phrases holding every word, in the order they were stored.
    Page<SpeechLogRow> phrases(const PhraseQuery& query, int page, int per_page) const;
    // Every phrase the query finds, handed to `each` as it is read (one statement, nothing
    // gathered): newest first, or oldest first. Returns how many. When the file's index does not
    // hold every phrase yet, words are searched in an index of this call alone, built first;
    // `indexing` hears how many phrases that covers.
    int64_t each_phrase(const PhraseQuery& query, bool oldest_first,
                        const std::function<void(const SpeechLogRow&)>& each,
                        const std::function<void(int64_t)>& indexing = {}) const;
    Page<TaskRecord> summaries(const ItemQuery& query, int page, int per_page) const;
    Page<ActionRecord> actions(const ItemQuery& query, int page, int per_page) const;
    // For each given speech_log_id that has summaries: the priority of its newest summary (latest
    // created_at, the higher id among equal times; "medium" when empty), as the newest-first
    // summary list would give it. One indexed read; ids without a summary are absent.
    std::map<int64_t, std::string> latest_task_priorities(const std::vector<int64_t>& speech_log_ids) const;

    // Removes one phrase and its index entry; summaries and action items drawn from it stay.
    // False when there is no such phrase.
    bool delete_phrase(int64_t id) const;

    // The single applications named in the newest `recent` phrases, sorted.
    std::vector<std::string> applications(int64_t recent = 50000) const;

    // Phrases per day and application (a phrase counts once for each application it names), days
    // in order.
    std::vector<DayCount> stats() const;

    // Throws NotAStoreError when the file is an SQLite database without Zuvo's table of phrases,
    // and SQLite's error when it is no database at all or cannot be read. Reads the schema only.
    void check_store() const;

private:
    std::filesystem::path db_path_;
};

// The single names in a stored application list ("Firefox, Terminal").
std::vector<std::string> split_applications(const std::string& stored);

}  // namespace zuvo
