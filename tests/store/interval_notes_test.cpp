// One reply's notes are stored whole or not at all, a save can be given up from another thread,
// and a store that another program holds is waited for, never called damaged.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "store_fixture.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class IntervalNotes : public StoreTest {
protected:
    IntervalNotes() {
        for (const char* text : {"budget with Anna", "numbers by Friday", "fix the login"}) test::save_speech(db, text);
    }
    void hold_exclusive_lock() {
        locker = std::make_unique<SQLite::Database>(path().string(), SQLite::OPEN_READWRITE);
        locker->exec("BEGIN EXCLUSIVE");
    }
    // Another program that keeps the whole file to itself: not even a reader gets in.
    void hold_whole_file() {
        locker = std::make_unique<SQLite::Database>(path().string(), SQLite::OPEN_READWRITE);
        locker->exec("PRAGMA locking_mode = EXCLUSIVE");
        locker->exec("BEGIN EXCLUSIVE");
        locker->exec("UPDATE speech_log SET application_name = application_name");
    }
    int64_t count(const char* table) const { return query_int(std::string("SELECT COUNT(*) FROM ") + table); }
    int64_t processed() const { return query_int("SELECT COUNT(*) FROM speech_log WHERE ai_processed = 1"); }

    const std::vector<NoteSummary> summaries{{"Budget", "Numbers for Anna.", "high", "Mail", "Friday"},
                                             {"Login bug", "Users cannot log in.", "medium", "Code", std::nullopt}};
    const std::vector<NoteAction> actions{{"Send the numbers", "Friday"}, {"Fix the login", std::nullopt}};
    std::unique_ptr<SQLite::Database> locker;
};

TEST_F(IntervalNotes, AReplyIsStoredWithItsPhrasesMarkedInOneGo) {
    auto saved = db.save_interval_notes(1, summaries, actions, {1, 2, 3});
    ASSERT_FALSE(saved.failure) << *saved.failure;
    EXPECT_EQ(saved.summary_ids, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(saved.action_ids, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(processed(), 3);
    auto tasks = test::all_tasks(db);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[1].title, "Budget");
    EXPECT_EQ(tasks[1].due, "Friday");
    EXPECT_EQ(tasks[1].status, "pending");
    EXPECT_EQ(tasks[1].speech_log_id, std::optional<int64_t>(1));
    EXPECT_EQ(query_text("SELECT due_date || '/' || status FROM actions WHERE id = 1"), "Friday/todo");
}

// A failure anywhere in the save leaves no summary, no action item and no processed mark, so the
// interval sent again cannot give a second copy.
TEST_F(IntervalNotes, AnyFailureOrCancelLeavesNothingBehind) {
    struct Case {
        const char* name;
        const char* trigger;  // refuses some writes, as a full disk would
        bool cancel_first;
        const char* said;
    } cases[] = {
        {"the last action item refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON actions WHEN NEW.title = 'Fix the login' "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
         false, "disk full"},
        {"the processed mark refused",
         "CREATE TRIGGER refuse BEFORE UPDATE ON speech_log WHEN NEW.id = 3 BEGIN SELECT RAISE(ABORT, 'disk full'); END",
         false, "disk full"},
        {"cancelled before it began", nullptr, true, "the save was cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trigger) raw().exec(c.trigger);
        std::atomic<bool> cancel{c.cancel_first};
        auto saved = db.save_interval_notes(1, summaries, actions, {1, 2, 3}, &cancel);
        ASSERT_TRUE(saved.failure);
        EXPECT_THAT(*saved.failure, HasSubstr(c.said));
        EXPECT_TRUE(saved.summary_ids.empty());
        EXPECT_EQ(count("tasks"), 0);
        EXPECT_EQ(count("actions"), 0);
        EXPECT_EQ(processed(), 0);
        if (c.trigger) raw().exec("DROP TRIGGER refuse");
    }
    // Sent again after the failures: one copy.
    ASSERT_FALSE(db.save_interval_notes(1, summaries, actions, {1, 2, 3}).failure);
    EXPECT_EQ(count("tasks"), 2);
    EXPECT_EQ(count("actions"), 2);
}

// Quitting while the store is held by another program: the save gives up when told, not when the
// store's own wait runs out, and stores nothing.
TEST_F(IntervalNotes, ACancelEndsAWaitForALockedStore) {
    hold_exclusive_lock();
    std::atomic<bool> cancel{false};
    SavedNotes saved;
    std::thread saver([&] {
        saved = db.save_interval_notes(1, summaries, actions, {1, 2, 3}, &cancel);
    });
    cancel = true;
    saver.join();
    ASSERT_TRUE(saved.failure);
    EXPECT_EQ(*saved.failure, "the save was cancelled");
    locker->exec("ROLLBACK");
    EXPECT_EQ(count("tasks"), 0);
    EXPECT_EQ(processed(), 0);
}

TEST_F(IntervalNotes, ALockedStoreAtOpeningIsBusyNotDamagedAndIsWaitedFor) {
    hold_whole_file();
    try {
        Database second(path());
        FAIL() << "opened a store held exclusively by another connection";
    } catch (const StoreBusyError& e) {
        EXPECT_THAT(e.what(), HasSubstr("is locked by another program"));
        EXPECT_THAT(e.what(), Not(HasSubstr("move it aside")));
        EXPECT_THAT(e.what(), Not(HasSubstr("damaged")));
    }

    std::vector<std::string> said;
    std::atomic<int> attempts{0};
    auto opened = Database::open_waiting(
        path(), [&](const std::string& m) { said.push_back(m); },
        [&] {
            // The other program lets go while we wait.
            if (++attempts == 1) locker.reset();
            return false;
        },
        10ms);
    ASSERT_TRUE(opened);
    EXPECT_EQ(test::stored_phrases(*opened).second, 3);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_THAT(said[0], HasSubstr("waits until it is free"));
    EXPECT_THAT(said[1], HasSubstr("is free again"));

    // Giving up ends the wait with the same error.
    hold_whole_file();
    EXPECT_THROW(Database::open_waiting(path(), {}, [] { return true; }, 10ms), StoreBusyError);
}

}  // namespace
}  // namespace zuvo::test
