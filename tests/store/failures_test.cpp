// Every store method on a file that cannot be used: the neutral result and exactly one ERROR record
// naming what was being done. Reading back for the user (History) throws instead, and logs nothing:
// the window or the command that asked says it.
#include <gmock/gmock.h>

#include <functional>
#include <future>
#include <thread>

#include "store/history.h"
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
             return d.save_speech_at("lost words", {"Notes"}, d.now()).has_value();
         }},
        {"retrieving logs from time range",
         [](const Database& d) {
             return d.get_logs_from_time_range("2026-06-14 09:00:00", "2026-06-14 12:00:00").empty();
         }},
        {"updating action status",
         [](const Database& d) {
             return d.update_action_status(1, "done", true).has_value();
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

// Every read of History on the same files: an exception with SQLite's text, no record.
void expect_each_read_throws(const std::filesystem::path& path, const std::string& condition) {
    const History history(path);
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"phrases", [&] { history.phrases({}, 1, 10); }},
        {"phrases of one day with words",
         [&] { history.phrases({"lost", false, "2026-06-14", "2026-06-14", {}}, 1, 10); }},
        {"each phrase", [&] { history.each_phrase({}, false, [](const SpeechLogRow&) {}); }},
        {"summaries", [&] { history.summaries({}, 1, 10); }},
        {"action items of one day and status", [&] { history.actions({"", false, "2026-06-14", "todo"}, 1, 10); }},
        {"applications", [&] { history.applications(); }},
        {"counts per day", [&] { history.stats(); }},
        {"removal of a phrase", [&] { history.delete_phrase(1); }},
    };
    for (const auto& [what, read] : reads) {
        SCOPED_TRACE(condition + ": " + what);
        TempDir logs;
        init_test_logging(logs.path());
        EXPECT_THROW(read(), std::exception);
        EXPECT_THAT(error_records(logs / "app_log.txt"), IsEmpty());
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
    expect_each_read_throws(path, "folder in place of the file");

    // A missing file is not silently re-created as an empty store.
    fs::remove(path);
    expect_each_method_fails_neutrally(db, "file removed");
    expect_each_read_throws(path, "file removed");
    EXPECT_FALSE(fs::exists(path));
}

TEST(StoreFailures, CorruptFileGivesNeutralResultsAndOneRecordEach) {
    TempDir dir;
    const auto path = dir / "zuvo.db";
    Database db(path);
    test::save_speech(db, "before the damage");
    write_file(path, std::string(64 * 1024, '\x5a'));
    expect_each_method_fails_neutrally(db, "overwritten");
    expect_each_read_throws(path, "overwritten");

    // A file whose header survives but whose pages do not.
    Database other(dir / "other.db");
    for (int i = 0; i < 200; ++i)
        test::save_speech(other, "phrase number " + std::to_string(i) + std::string(200, 'w'));
    {
        auto text = read_file(dir / "other.db");
        ASSERT_GT(text.size(), 8192u);
        for (size_t i = 100; i < text.size(); ++i) text[i] = static_cast<char>(i * 31);
        write_file(dir / "other.db", text);
    }
    expect_each_method_fails_neutrally(other, "pages scrambled");
    expect_each_read_throws(dir / "other.db", "pages scrambled");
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
    test::save_speech(db, "already here");
    hold_exclusive_lock();
    locker_->exec("INSERT INTO speech_log (speech_text) VALUES ('not yet committed')");
    auto [rows, total] = test::stored_phrases(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].speech_text, "already here");
    EXPECT_EQ(total, 1);
    EXPECT_THAT(errors(), IsEmpty());
    release_lock();
    EXPECT_EQ(test::stored_phrases(db).second, 2);
}

TEST_F(StoreLocked, WritesLockedLongerThanTheWaitChangeNothingAndLogOneRecordEach) {
    test::save_speech(db, "already here");
    hold_exclusive_lock();
    // Two writers at once: the one queued behind the other is bounded by the same wait.
    bool config_saved = true;
    std::thread second([&] { config_saved = db.set_config("lost", "while locked"); });
    test::save_speech(db, "lost while locked");
    second.join();
    EXPECT_FALSE(config_saved);
    auto recorded = errors();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(count_occurrences(read_file(log_file()), "Exception in saving speech to database:"), 1u);
    EXPECT_EQ(count_occurrences(read_file(log_file()), "Exception in setting config lost:"), 1u);
    release_lock();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM kv_store WHERE key = 'lost'"), 0);
    EXPECT_EQ(test::stored_phrases(db).first.at(0).speech_text, "already here");
}

TEST_F(StoreLocked, ShortLockIsWaitedOut) {
    hold_exclusive_lock();
    std::promise<void> writer_started;
    auto started = writer_started.get_future();
    std::thread writer([&] {
        writer_started.set_value();
        test::save_speech(db, "saved after the wait");
        db.set_config("saved", "after the wait");
    });
    started.wait();
    // Keep the lock a moment so that the writer really meets it, then let go well inside the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release_lock();
    writer.join();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), 1);
    EXPECT_EQ(query_text("SELECT value FROM kv_store WHERE key = 'saved'"), "after the wait");
    EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
