// The priority an action item shows: that of the newest summary of its interval, read for a whole
// page at once. Checked against the plain rule (first match in the newest-first summary list).
#include <gmock/gmock.h>

#include <set>

#include "store/history.h"
#include "store_fixture.h"

namespace zuvo::test {
namespace {

using ::testing::IsEmpty;

using StorePriorities = StoreTest;

// The rule as the full summary list gives it.
std::map<int64_t, std::string> by_full_scan(const Database& db, const std::vector<int64_t>& ids) {
    std::map<int64_t, std::string> out;
    const auto all = test::all_tasks(db);
    for (int64_t id : ids)
        for (const auto& t : all)
            if (t.speech_log_id == id) {
                out[id] = t.priority;
                break;
            }
    return out;
}

TEST_F(StorePriorities, NewestSummaryOfEachIntervalAsTheFullListGivesIt) {
    // Run 10: three summaries in one second (the newest id wins the tie), then a later one.
    set_now(local_time(2026, 6, 14, 9, 0, 0));
    test::save_task(db, 10, "a", "", "low");
    test::save_task(db, 10, "b", "", "high");
    test::save_task(db, 10, "c", "", "low");
    // Run 20: an older "high" and a newer one with an empty priority, which reads as medium.
    test::save_task(db, 20, "d", "", "high");
    set_now(local_time(2026, 6, 14, 12, 0, 0));
    test::save_task(db, 20, "e", "", "");
    // Run 30: only summaries older than run 10's newest.
    set_now(local_time(2026, 6, 13, 12, 0, 0));
    test::save_task(db, 30, "f", "", "low");
    test::save_task(db, 30, "g", "", "high");
    // A summary without a run, and one stored with a NULL priority.
    {
        auto c = raw();
        c.exec("INSERT INTO tasks (speech_log_id, title, priority, created_at) VALUES (NULL, 'h', 'low', '2026-06-15 00:00:00')");
        c.exec("INSERT INTO tasks (speech_log_id, title, priority, created_at) VALUES (40, 'i', NULL, '2026-06-15 00:00:00')");
        c.exec("INSERT INTO tasks (speech_log_id, title, priority, created_at) VALUES (40, 'j', 'high', '2026-06-14 23:59:59')");
    }

    const std::vector<int64_t> ids = {10, 20, 30, 40, 99, 10};
    const auto got = History(path()).latest_task_priorities(ids);
    EXPECT_EQ(got, by_full_scan(db, ids));
    EXPECT_EQ(got, (std::map<int64_t, std::string>{{10, "low"}, {20, "medium"}, {30, "high"}, {40, "medium"}}));
    EXPECT_THAT(History(path()).latest_task_priorities({}), IsEmpty());
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StorePriorities, ManyRunsAgreeWithTheFullListAndUseTheIndex) {
    const char* priorities[] = {"high", "medium", "low", "urgent"};
    std::vector<int64_t> ids;
    {
        // In one transaction: a few hundred single saves would mostly wait for the disk.
        auto c = raw();
        SQLite::Transaction tx(c);
        SQLite::Statement ins(c, "INSERT INTO tasks (speech_log_id, title, priority, created_at) VALUES (?, 't', ?, ?)");
        for (int run = 1; run <= 40; ++run) {
            for (int k = 0; k < 1 + run % 4; ++k) {
                ins.bind(1, run);
                ins.bind(2, priorities[(run + k) % 4]);
                // Several runs share a second, and the summaries of one run mostly do too.
                ins.bind(3, format_local_seconds(local_time(2026, 6, 1 + run % 7, run % 5, k / 2, 0)));
                ins.exec();
                ins.reset();
            }
            ids.push_back(run);
        }
        tx.commit();
    }
    ids.push_back(0);
    EXPECT_EQ(History(path()).latest_task_priorities(ids), by_full_scan(db, ids));

    // The lookup walks the interval index instead of the whole table.
    auto c = raw();
    SQLite::Statement plan(c, "EXPLAIN QUERY PLAN SELECT id FROM tasks WHERE speech_log_id = 5 "
                              "ORDER BY created_at DESC, id DESC LIMIT 1");
    std::string details;
    while (plan.executeStep()) details += plan.getColumn(3).getString() + "\n";
    EXPECT_THAT(details, ::testing::HasSubstr("idx_tasks_speech_log"));
    EXPECT_THAT(details, ::testing::Not(::testing::HasSubstr("TEMP B-TREE")));
}

// The notes window says so in the list of action items.
TEST_F(StorePriorities, UnreadableStoreThrowsAndLogsNothing) {
    std::filesystem::remove(path());
    EXPECT_THROW(History(path()).latest_task_priorities({1, 2}), std::exception);
    EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
