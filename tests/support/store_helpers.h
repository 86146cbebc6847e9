#pragma once
// The short ways into a store that only tests take: rows written without an AI reply, the rows
// still waiting for the AI, and the paged reads as the notes window makes them (through History,
// so a store that cannot be read throws).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace zuvo::test {

// Stored at the store's own "now"; a failure is logged, as a dictated phrase's is.
void save_speech(const Database& db, const std::string& text, const std::vector<std::string>& applications = {});

// The failures below are logged with their context and give the neutral result.
std::vector<SpeechLogRow> unprocessed_logs(const Database& db, int limit = 50);  // oldest first
void mark_log_processed(const Database& db, int64_t log_id);
std::optional<int64_t> save_task(const Database& db, int64_t speech_log_id, std::optional<std::string> title,
                                 const std::string& description, const std::string& priority = "medium",
                                 const std::string& status = "pending", const std::string& category = "Work",
                                 std::optional<std::string> due_date = std::nullopt);
std::optional<int64_t> save_action(const Database& db, int64_t speech_log_id, std::optional<std::string> title,
                                   const std::string& status = "todo",
                                   std::optional<std::string> due_date = std::nullopt);
std::vector<TaskRecord> all_tasks(const Database& db);  // newest first

// Newest first; `day` is "YYYY-MM-DD".
Page<SpeechLogRow> stored_phrases(const Database& db, int page = 1, int per_page = 10,
                                  std::optional<std::string> day = std::nullopt);
// The same on the store at `db_path`, which is made first when it is missing (as the program
// would), so that a test may wait for rows before the program has made its store.
Page<SpeechLogRow> stored_phrases(const std::filesystem::path& db_path, int page = 1, int per_page = 10,
                                  std::optional<std::string> day = std::nullopt);
Page<TaskRecord> stored_summaries(const Database& db, int page = 1, int per_page = 10,
                                  std::optional<std::string> day = std::nullopt);
Page<ActionRecord> stored_actions(const Database& db, int page = 1, int per_page = 10,
                                  std::optional<std::string> status = std::nullopt,
                                  std::optional<std::string> day = std::nullopt);

// Entries of the store at `db_path` still waiting for the search index.
int64_t rows_to_index(const std::filesystem::path& db_path);

}  // namespace zuvo::test
