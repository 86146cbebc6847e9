// Every store method on a file that cannot be used: the neutral result and exactly one ERROR record
// naming what was being done.
#include <gmock/gmock.h>

#include <functional>
#include <future>
#include <thread>

#include "store_fixture.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

struct MethodCase {
    std::string context;
    // Calls the method and tells whether its result is the neutral one.
    std::function<bool(const Database&)> call_is_neutral;
};

std::vector<MethodCase> every_method() {
    return {
        {"saving speech to database",
         [](const Database& d) {
             d.save_speech("lost words", {"Notes"});
             return true;
         }},
        {"retrieving paginated speech",
         [](const Database& d) {
             auto p = d.get_speech_paginated(1, 10, "2026-06-14");
             return p.first.empty() && p.second == 0;
         }},
        {"retrieving unprocessed logs", [](const Database& d) { return d.get_unprocessed_logs(1).empty(); }},
        {"retrieving logs from time range",
         [](const Database& d) {
             return d.get_logs_from_time_range("2026-06-14 09:00:00", "2026-06-14 12:00:00").empty();
         }},
        {"marking log as processed",
         [](const Database& d) {
             d.mark_log_processed(1);
             return true;
         }},
        {"saving task", [](const Database& d) { return !d.save_task(1, "title", "text").has_value(); }},
        {"saving action", [](const Database& d) { return !d.save_action(1, "title").has_value(); }},
        {"retrieving tasks", [](const Database& d) { return d.get_all_tasks().empty(); }},
        {"retrieving paginated tasks",
         [](const Database& d) {
             auto p = d.get_tasks_paginated();
             return p.first.empty() && p.second == 0;
         }},
        {"retrieving paginated actions",
         [](const Database& d) {
             auto p = d.get_actions_paginated(1, 10, "todo", "2026-06-14");
             return p.first.empty() && p.second == 0;
         }},
        {"updating action status",
         [](const Database& d) {
             d.update_action_status(1, "done", true);
             return true;
         }},
        {"getting/creating scheduled run",
         [](const Database& d) { return !d.get_or_create_scheduled_run("2026-06-14 15:00:00").has_value(); }},
        {"marking scheduled run as completed",
         [](const Database& d) {
             d.mark_scheduled_run_completed("2026-06-14 15:00:00", 4);
             return true;
         }},
        {"getting unprocessed scheduled runs",
         [](const Database& d) { return d.get_unprocessed_scheduled_runs().empty(); }},
        {"checking scheduled run status",
         [](const Database& d) { return !d.is_scheduled_run_processed("2026-06-14 15:00:00"); }},
        {"getting config analytics_client_id",
         [](const Database& d) { return d.get_config("analytics_client_id", "the default") == "the default"; }},
        {"setting config analytics_client_id",
         [](const Database& d) { return !d.set_config("analytics_client_id", "abc"); }},
    };
}

// Runs every method against the store and checks neutral result plus one ERROR record each.
void expect_each_method_fails_neutrally(const Database& db, const std::string& condition) {
    for (const auto& m : every_method()) {
        SCOPED_TRACE(condition + ": " + m.context);
        TempDir logs;
        init_test_logging(logs.path());
        EXPECT_TRUE(m.call_is_neutral(db));
        auto recorded = error_records(logs / "app_log.txt");
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_NE(recorded[0].find(" - ERROR - Exception in " + m.context + ":"), std::string::npos) << recorded[0];
    }
}

TEST(StoreFailures, FileThatCannotBeOpenedGivesNeutralResultsAndOneRecordEach) {
    TempDir dir;
    const auto path = dir / "zuvo.db";
    Database db(path);
    // The file goes away after start-up and a folder takes its name.
    fs::remove(path);
    fs::create_directories(path);
    expect_each_method_fails_neutrally(db, "folder in place of the file");

    // A missing file is not silently re-created as an empty store.
    fs::remove(path);
    expect_each_method_fails_neutrally(db, "file removed");
    EXPECT_FALSE(fs::exists(path));
}

TEST(StoreFailures, CorruptFileGivesNeutralResultsAndOneRecordEach) {
    TempDir dir;
    const auto path = dir / "zuvo.db";
    Database db(path);
    db.save_speech("before the damage");
    write_file(path, std::string(64 * 1024, '\x5a'));
    expect_each_method_fails_neutrally(db, "overwritten");

    // A file whose header survives but whose pages do not.
    Database other(dir / "other.db");
    for (int i = 0; i < 200; ++i) other.save_speech("phrase number " + std::to_string(i) + std::string(200, 'w'));
    {
        auto text = read_file(dir / "other.db");
        ASSERT_GT(text.size(), 8192u);
        for (size_t i = 100; i < text.size(); ++i) text[i] = static_cast<char>(i * 31);
        write_file(dir / "other.db", text);
    }
    expect_each_method_fails_neutrally(other, "pages scrambled");
}

// Another connection holds the write lock for longer than the 5-second wait. The lock is held
// across many calls, so only a few calls are made here: each one waits the full 5 seconds.
class StoreLocked : public StoreTest {
protected:
    void hold_exclusive_lock() {
        locker_ = std::make_unique<SQLite::Database>(path().string(), SQLite::OPEN_READWRITE);
        locker_->exec("BEGIN EXCLUSIVE");
    }
    void release_lock() {
        locker_->exec("COMMIT");
        locker_.reset();
    }
    std::unique_ptr<SQLite::Database> locker_;
};

// The store keeps a write-ahead log: a writer holding its lock does not hold up readers.
TEST_F(StoreLocked, ReadsGoOnWhileAnotherConnectionHoldsTheWriteLock) {
    db.save_speech("already here");
    hold_exclusive_lock();
    locker_->exec("INSERT INTO speech_log (speech_text) VALUES ('not yet committed')");
    auto [rows, total] = db.get_speech_paginated();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].speech_text, "already here");
    EXPECT_EQ(total, 1);
    EXPECT_THAT(errors(), IsEmpty());
    release_lock();
    EXPECT_EQ(db.get_speech_paginated().second, 2);
}

TEST_F(StoreLocked, WritesLockedLongerThanTheWaitChangeNothingAndLogOneRecordEach) {
    db.save_speech("already here");
    hold_exclusive_lock();
    // Two writers at once: the one queued behind the other is bounded by the same wait.
    std::optional<int64_t> action_id = 0;
    std::thread second([&] { action_id = db.save_action(1, "lost while locked"); });
    db.save_speech("lost while locked");
    second.join();
    EXPECT_EQ(action_id, std::nullopt);
    auto recorded = errors();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(count_occurrences(read_file(log_file()), "Exception in saving speech to database:"), 1u);
    EXPECT_EQ(count_occurrences(read_file(log_file()), "Exception in saving action:"), 1u);
    release_lock();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 0);
    EXPECT_EQ(db.get_speech_paginated().first.at(0).speech_text, "already here");
}

TEST_F(StoreLocked, ShortLockIsWaitedOut) {
    hold_exclusive_lock();
    std::promise<void> writer_started;
    auto started = writer_started.get_future();
    std::thread writer([&] {
        writer_started.set_value();
        db.save_speech("saved after the wait");
        db.mark_log_processed(1);
    });
    started.wait();
    // Keep the lock a moment so that the writer really meets it, then let go well inside the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release_lock();
    writer.join();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log WHERE ai_processed = 1"), 1);
    EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
