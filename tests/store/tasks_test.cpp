// Summaries ("tasks") and action items: saving, defaults on read, paging, filters and status changes.
#include <gmock/gmock.h>

#include <functional>

#include "store_fixture.h"

namespace zuvo::test {
namespace {

using ::testing::IsEmpty;

using StoreTasks = StoreTest;

// Reduces rows to their titles in the order given, so one comparison checks both which rows came
// back and how they are sorted, and a mismatch prints readable names.
std::vector<std::string> titles(const std::vector<TaskRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.title);
    return out;
}
// The same reduction for action rows; the overload is picked by the record type, so both kinds of
// listing are checked alike.
std::vector<std::string> titles(const std::vector<ActionRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.title);
    return out;
}

TEST_F(StoreTasks, SavedSummaryReadsBackWithEveryField) {
    set_now(local_time(2026, 6, 14, 15, 0, 2, 345678));
    // After the title and description come priority, status, category and due text, each given a
    // value that differs from its neighbours so that swapped columns would show up below.
    auto id = test::save_task(db, 7, "Quarterly report", "Draft the numbers", "high", "pending", "Excel", "Friday");
    ASSERT_TRUE(id.has_value());

    auto all = test::all_tasks(db);
    // A fatal check, because the next line indexes the first row and an empty list would be read
    // out of bounds.
    ASSERT_EQ(all.size(), 1u);
    const TaskRecord& t = all[0];
    EXPECT_EQ(t.id, *id);
    EXPECT_EQ(t.speech_log_id, 7);
    EXPECT_EQ(t.title, "Quarterly report");
    EXPECT_EQ(t.description, "Draft the numbers");
    EXPECT_EQ(t.priority, "high");
    EXPECT_EQ(t.status, "pending");
    EXPECT_EQ(t.category, "Excel");
    EXPECT_EQ(t.due, "Friday");
    EXPECT_FALSE(t.completed);
    // Whole seconds only, whatever the clock's fraction.
    EXPECT_EQ(t.created_at, "2026-06-14 15:00:02");

    // The defaults of the call itself.
    auto second = test::save_task(db, 8, "Call back", "Ring the supplier");
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(*second, *id);
    // Both summaries were saved under the same clock value, so a page of one row has to put the
    // later one first for the checks below to see "Call back" and not the "high" priority of the
    // first.
    auto page = test::stored_summaries(db, 1, 1);
    ASSERT_EQ(page.first.size(), 1u);
    EXPECT_EQ(page.first[0].priority, "medium");
    EXPECT_EQ(page.first[0].status, "pending");
    EXPECT_EQ(page.first[0].category, "Work");
    EXPECT_EQ(page.first[0].due, "");
    // A due text that was left out is stored as NULL and becomes an empty string only on reading.
    // The first summary holds "Friday", so exactly one row counts.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM tasks WHERE due_date IS NULL"), 1);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreTasks, SavedActionReadsBackWithEveryField) {
    set_now(local_time(2026, 6, 14, 15, 0, 2, 1));
    auto id = test::save_action(db, 3, "Send the invoice", "todo", "tomorrow");
    ASSERT_TRUE(id.has_value());
    auto id2 = test::save_action(db, 3, "Book a room");
    ASSERT_TRUE(id2.has_value());

    auto [rows, total] = test::stored_actions(db);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& a : rows) {
        EXPECT_EQ(a.speech_log_id, 3);
        EXPECT_EQ(a.status, "todo");
        EXPECT_FALSE(a.completed);
        EXPECT_EQ(a.created_at, "2026-06-14 15:00:02");
    }
    // The two actions share one creation second, so the rows are told apart by id and the test
    // does not depend on which is listed first.
    const auto& invoice = rows[0].id == *id ? rows[0] : rows[1];
    const auto& room = rows[0].id == *id ? rows[1] : rows[0];
    EXPECT_EQ(invoice.title, "Send the invoice");
    EXPECT_EQ(invoice.due, "tomorrow");
    EXPECT_EQ(room.id, *id2);
    EXPECT_EQ(room.due, "");
}

TEST_F(StoreTasks, EmptyOrAbsentStoredValuesReadBackAsDefaults) {
    set_now(local_time(2026, 6, 14, 15, 0, 0));
    // This row is created at 15:00 and the hand-written ones at 14:00, which puts the saved row at
    // index 0 and the NULL row at index 1 in the newest-first lists below.
    ASSERT_TRUE(test::save_task(db, 1, "empty strings", "", "", "", "", "").has_value());
    ASSERT_TRUE(test::save_action(db, 1, "empty strings", "", "").has_value());
    // Rows with no values at all, as a hand edit or an older program might leave them.
    raw().exec("INSERT INTO tasks (speech_log_id, title, description, priority, status, category, due_date, "
               "completed, created_at) VALUES (NULL, 'nulls', NULL, NULL, NULL, NULL, NULL, NULL, "
               "'2026-06-14 14:00:00')");
    raw().exec("INSERT INTO actions (speech_log_id, title, status, due_date, completed, created_at) "
               "VALUES (NULL, 'nulls', NULL, NULL, NULL, '2026-06-14 14:00:00')");

    auto tasks = test::all_tasks(db);
    ASSERT_EQ(tasks.size(), 2u);
    for (const auto& t : tasks) {
        SCOPED_TRACE(t.title);
        EXPECT_EQ(t.priority, "medium");
        EXPECT_EQ(t.status, "pending");
        EXPECT_EQ(t.category, "Work");
        EXPECT_EQ(t.due, "");
        EXPECT_FALSE(t.completed);
    }
    EXPECT_EQ(tasks[0].title, "empty strings");
    EXPECT_EQ(tasks[0].description, "");
    EXPECT_EQ(tasks[0].speech_log_id, 1);
    // Description and run id have no default: NULL comes back as an absent value, while the empty
    // description of the other row stays an empty string.
    EXPECT_EQ(tasks[1].description, std::nullopt);
    EXPECT_EQ(tasks[1].speech_log_id, std::nullopt);
    // Stored values are kept as they were given; only reading supplies defaults.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM tasks WHERE category = ''"), 1);

    auto actions = test::stored_actions(db).first;
    ASSERT_EQ(actions.size(), 2u);
    for (const auto& a : actions) {
        SCOPED_TRACE(a.title);
        EXPECT_EQ(a.status, "todo");
        EXPECT_EQ(a.due, "");
        EXPECT_FALSE(a.completed);
    }
    EXPECT_EQ(actions[1].speech_log_id, std::nullopt);

    // Any non-zero completed value reads as true.
    raw().exec("UPDATE tasks SET completed = 2");
    // The two values, 2 for summaries and -1 for actions, would catch a reading that compares with
    // 1 or asks for more than zero.
    raw().exec("UPDATE actions SET completed = -1");
    for (const auto& t : test::all_tasks(db)) EXPECT_TRUE(t.completed);
    for (const auto& a : test::stored_actions(db).first) EXPECT_TRUE(a.completed);
}

TEST_F(StoreTasks, AbsentTitleWritesNothingAndLogsOneFailure) {
    struct Case {
        // The text expected in the log record between "Exception in " and the colon.
        std::string context;
        // Held as a callable so that the save runs only inside the loop, after logging has been
        // pointed at that case's own folder.
        std::function<std::optional<int64_t>()> save;
        std::string table;
    };
    const std::vector<Case> cases = {
        {"saving task", [&] { return test::save_task(db, 1, std::nullopt, "no title"); }, "tasks"},
        {"saving action", [&] { return test::save_action(db, 1, std::nullopt); }, "actions"},
    };
    for (const auto& c : cases) {
        // A fresh log folder per case keeps the count at one record each; with a shared file the
        // second case would also find the record of the first. The records are therefore read from
        // here and not through errors(), which looks in the fixture's folder.
        TempDir logs;
        init_test_logging(logs.path());
        EXPECT_EQ(c.save(), std::nullopt) << c.context;
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM " + c.table), 0) << c.context;
        auto recorded = error_records(logs / "app_log.txt");
        ASSERT_EQ(recorded.size(), 1u) << c.context;
        EXPECT_NE(recorded[0].find("Exception in " + c.context + ":"), std::string::npos) << recorded[0];
    }
    // The failed insert left the id sequence alone.
    EXPECT_EQ(test::save_task(db, 1, "now with a title", ""), 1);
    // Summaries and actions number their rows separately, so the first successful save in each
    // table gets id 1.
    EXPECT_EQ(test::save_action(db, 1, "now with a title"), 1);
}

TEST_F(StoreTasks, SummariesPageNewestFirstAndFilterByLocalDay) {
    // Saved oldest first, so a newest-first list is the reverse. The times sit on the edges of the
    // day: 23:59:59.9 must still count as the 13th, which rounding up to the next second would
    // break, and 00:00:00 already belongs to the 14th.
    const std::vector<std::pair<TimePoint, std::string>> saved = {
        {local_time(2026, 6, 13, 23, 59, 59, 900000), "13th late"},
        {local_time(2026, 6, 14, 0, 0, 0), "14th midnight"},
        {local_time(2026, 6, 14, 9, 0, 0), "14th nine"},
        {local_time(2026, 6, 14, 12, 0, 0), "14th noon"},
        {local_time(2026, 6, 15, 0, 0, 1), "15th early"},
    };
    for (const auto& [t, title] : saved) {
        // The creation time is taken from the fixture's clock, so the clock has to be moved before
        // the save.
        set_now(t);
        ASSERT_TRUE(test::save_task(db, 1, title, "d").has_value());
    }
    EXPECT_EQ(titles(test::all_tasks(db)),
              (std::vector<std::string>{"15th early", "14th noon", "14th nine", "14th midnight", "13th late"}));

    struct Case {
        int page, per_page;
        std::optional<std::string> day;
        std::vector<std::string> expected;
        // The number of rows matching the day filter, whatever the page holds: page 4 of size 2 is
        // empty and still reports 5.
        int64_t count;
    };
    // Page 3 of size 2 skips four of the five rows and leaves "13th late"; page 0 gives the same
    // rows as page 1. An empty day means no filter, whereas a text that is no date is compared as
    // it stands and matches nothing.
    const std::vector<Case> cases = {
        {1, 10, std::nullopt, {"15th early", "14th noon", "14th nine", "14th midnight", "13th late"}, 5},
        {1, 2, std::nullopt, {"15th early", "14th noon"}, 5},
        {3, 2, std::nullopt, {"13th late"}, 5},
        {4, 2, std::nullopt, {}, 5},
        {0, 2, std::nullopt, {"15th early", "14th noon"}, 5},
        {1, 10, "", {"15th early", "14th noon", "14th nine", "14th midnight", "13th late"}, 5},
        {1, 10, "2026-06-14", {"14th noon", "14th nine", "14th midnight"}, 3},
        {2, 2, "2026-06-14", {"14th midnight"}, 3},
        {1, 10, "2026-06-13", {"13th late"}, 1},
        {1, 10, "2026-06-20", {}, 0},
        {1, 10, "not a day", {}, 0},
        {1, 10, "2026-06-14' OR '1'='1", {}, 0},
    };
    for (const auto& c : cases) {
        auto [rows, total] = test::stored_summaries(db, c.page, c.per_page, c.day);
        const std::string label =
            "page " + std::to_string(c.page) + "/" + std::to_string(c.per_page) + " day " + c.day.value_or("-");
        EXPECT_EQ(titles(rows), c.expected) << label;
        EXPECT_EQ(total, c.count) << label;
    }
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreTasks, TwoSummariesInOneSecondShareTheirCreationText) {
    set_now(local_time(2026, 6, 14, 9, 0, 0, 100));
    test::save_task(db, 1, "first", "");
    // The fraction is cut off, not rounded: 0.9 seconds past nine still gives 09:00:00, where
    // rounding would give 09:00:01.
    set_now(local_time(2026, 6, 14, 9, 0, 0, 900000));
    test::save_task(db, 1, "second", "");
    auto all = test::all_tasks(db);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].created_at, "2026-06-14 09:00:00");
    EXPECT_EQ(all[1].created_at, "2026-06-14 09:00:00");
}

TEST_F(StoreTasks, ActionsFilterByStatusAndDay) {
    struct Saved {
        TimePoint at;
        std::string title, status;
    };
    // Four rows are snoozed and four fall on the 14th, but only two are both, so ignoring either
    // filter changes the result of the combined case.
    const std::vector<Saved> saved = {
        {local_time(2026, 6, 13, 22, 0, 0), "13th snoozed", "snoozed"},
        {local_time(2026, 6, 14, 8, 0, 0), "14th todo", "todo"},
        {local_time(2026, 6, 14, 9, 0, 0), "14th snoozed a", "snoozed"},
        {local_time(2026, 6, 14, 10, 0, 0), "14th done", "done"},
        {local_time(2026, 6, 14, 11, 0, 0), "14th snoozed b", "snoozed"},
        {local_time(2026, 6, 15, 7, 0, 0), "15th snoozed", "snoozed"},
    };
    for (const auto& s : saved) {
        set_now(s.at);
        ASSERT_TRUE(test::save_action(db, 1, s.title, s.status).has_value());
    }
    const std::vector<std::string> all = {"15th snoozed", "14th snoozed b", "14th done",
                                          "14th snoozed a", "14th todo", "13th snoozed"};
    struct Case {
        std::optional<std::string> status, day;
        std::vector<std::string> expected;
    };
    // For status and day alike, an absent value and an empty text both switch the filter off.
    // "Snoozed" finds nothing because the status comparison is case-sensitive.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, all},
        {"", "", all},
        {"snoozed", std::nullopt, {"15th snoozed", "14th snoozed b", "14th snoozed a", "13th snoozed"}},
        {std::nullopt, "2026-06-14", {"14th snoozed b", "14th done", "14th snoozed a", "14th todo"}},
        {"snoozed", "2026-06-14", {"14th snoozed b", "14th snoozed a"}},
        {"", "2026-06-15", {"15th snoozed"}},
        {"done", "2026-06-13", {}},
        {"Snoozed", std::nullopt, {}},
        // Hostile texts are compared as data.
        {"snoozed' OR '1'='1", std::nullopt, {}},
        {"x' OR 1=1 --", "2026-06-14", {}},
        {"snoozed", "2026-06-14' OR '1'='1", {}},
        {"todo'; UPDATE actions SET status = 'done'; --", "2026-06-14); DROP TABLE actions; --", {}},
    };
    for (const auto& c : cases) {
        auto [rows, total] = test::stored_actions(db, 1, 10, c.status, c.day);
        const std::string label = c.status.value_or("-") + " / " + c.day.value_or("-");
        EXPECT_EQ(titles(rows), c.expected) << label;
        // At most six rows match and the page holds ten, so the total must equal the number of
        // rows listed.
        EXPECT_EQ(total, static_cast<int64_t>(c.expected.size())) << label;
    }
    // Paging applies after the filter, with the filtered count.
    auto [page2, total2] = test::stored_actions(db, 2, 1, "snoozed", "2026-06-14");
    // Two rows pass both filters, "14th snoozed b" being the newer, so the second page of size one
    // holds "14th snoozed a" and the total stays 2.
    EXPECT_EQ(titles(page2), (std::vector<std::string>{"14th snoozed a"}));
    EXPECT_EQ(total2, 2);

    // Shows that none of the texts above ran as SQL: the embedded UPDATE would have made more than
    // one row "done", and the DROP would have left no table to count.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE status = 'done'"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 6);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreTasks, StatusChangesOfTheActionsTab) {
    auto id = test::save_action(db, 1, "Water the plants");
    auto other = test::save_action(db, 1, "Untouched");
    ASSERT_TRUE(id && other);
    // Looks the row up afresh through the listing after each step. The fallback names std::string
    // explicitly because both returns must deduce the same pair type; if the row vanished, the
    // comparison would fail on "missing".
    auto read = [&] {
        for (const auto& a : test::stored_actions(db).first)
            if (a.id == *id) return std::make_pair(a.status, a.completed);
        return std::make_pair(std::string("missing"), false);
    };
    struct Step {
        std::string what, status;
        // Absent means the call leaves the stored completed flag as it is.
        std::optional<bool> completed;
        std::string expected_status;
        bool expected_completed;
    };
    // The steps build on one another and their order matters: "done again" passes no flag and must
    // keep the true set by "tick", and the second "snoozed" must keep the false set just before
    // it.
    const std::vector<Step> steps = {
        {"tick", "done", true, "done", true},
        {"status only keeps completed", "done again", std::nullopt, "done again", true},
        {"untick", "todo", false, "todo", false},
        {"snooze", "snoozed", false, "snoozed", false},
        {"status only keeps not completed", "snoozed", std::nullopt, "snoozed", false},
        {"unsnooze", "todo", false, "todo", false},
        {"any text", "it's; --", true, "it's; --", true},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(db.update_action_status(*id, s.status, s.completed), std::nullopt);
        EXPECT_EQ(read(), std::make_pair(s.expected_status, s.expected_completed)) << s.what;
    }
    // An id without a row changes nothing and logs nothing.
    db.update_action_status(9999, "done", true);
    // Repeated without a completed value, so both forms of the call are tried on an id that has no
    // row.
    db.update_action_status(9999, "done");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 2);
    EXPECT_EQ(query_text("SELECT status || completed FROM actions WHERE id = " + std::to_string(*other)), "todo0");
    EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
