#pragma once
// Reading the store back: searches over phrases, summaries and action items, the removal of one
// phrase, the applications seen and counts per day. Each call opens its own connection; failures
// are thrown with SQLite's text, for the caller to report its own way.
#include <cstdint>
#include <filesystem>
#include <optional>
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

class History {
public:
    explicit History(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

    // Newest first. With words, the phrases holding every word, in the order they were stored.
    Page<SpeechLogRow> phrases(const PhraseQuery& query, int page, int per_page) const;
    Page<TaskRecord> summaries(const ItemQuery& query, int page, int per_page) const;
    Page<ActionRecord> actions(const ItemQuery& query, int page, int per_page) const;

    // Removes one phrase and its index entry; summaries and action items drawn from it stay.
    // False when there is no such phrase.
    bool delete_phrase(int64_t id) const;

    // The single applications named in the newest `recent` phrases, sorted.
    std::vector<std::string> applications(int64_t recent = 50000) const;

    // Phrases per day and application (a phrase counts once for each application it names), days
    // in order.
    std::vector<DayCount> stats() const;

    // Entries still waiting for the search index (while it is being built).
    int64_t rows_to_index() const;

private:
    std::filesystem::path db_path_;
};

// The single names in a stored application list ("Firefox, Terminal").
std::vector<std::string> split_applications(const std::string& stored);

}  // namespace zuvo
