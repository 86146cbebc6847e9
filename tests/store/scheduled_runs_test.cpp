// Fixed-time AI runs: creation by time text, listing of missed runs, completion.
#include <gmock/gmock.h>

#include <regex>
#include <thread>

#include "store_fixture.h"

namespace zuvo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using RunRow = std::pair<std::string, int64_t>;

using StoreRuns = StoreTest;

// A run is identified by the exact text of its time. Asking twice with one text must return the
// same id and leave one row, which starts unprocessed, with a count of 0 and no completion time.
TEST_F(StoreRuns, SameTextGivesTheSameRunAndOtherFormsAreOtherRuns) {
    auto first = db.get_or_create_scheduled_run("2026-06-14 09:00:00");
    auto again = db.get_or_create_scheduled_run("2026-06-14 09:00:00");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(again, first);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scheduled_ai_runs"), 1);
    EXPECT_EQ(query_int("SELECT processed FROM scheduled_ai_runs"), 0);
    EXPECT_EQ(query_int("SELECT logs_processed FROM scheduled_ai_runs"), 0);
    EXPECT_EQ(query_int("SELECT processed_at IS NULL FROM scheduled_ai_runs"), 1);

    // A reader would take these for the same moment, yet each differs from the first text by a
    // digit, a fraction, missing seconds or a T. None may be normalised into the existing run.
    const std::vector<std::string> other_forms = {"2026-06-14 9:00:00", "2026-06-14 09:00:00.000000",
                                                  "2026-06-14 09:00", "2026-06-14T09:00:00"};
    for (const auto& text : other_forms) {
        auto id = db.get_or_create_scheduled_run(text);
        ASSERT_TRUE(id.has_value()) << text;
        EXPECT_NE(id, first) << text;
        EXPECT_FALSE(db.is_scheduled_run_processed(text));
    }
    // One row for the first text plus one for each of the four other forms makes 5.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scheduled_ai_runs"), 1 + static_cast<int64_t>(other_forms.size()));
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreRuns, UnprocessedRunsAreListedOnceTheirTimeHasPassed) {
    // The 15:00 run is created before the 12:00 one, so its id is smaller. The expected lists put
    // 12:00 first, which shows that runs are sorted by time and not by id.
    auto today = db.get_or_create_scheduled_run("2026-06-14 15:00:00");
    auto earlier = db.get_or_create_scheduled_run("2026-06-14 12:00:00");
    auto tomorrow = db.get_or_create_scheduled_run("2026-06-15 00:00:00");
    // The table below dereferences all three ids, so a failed creation has to stop the test here.
    ASSERT_TRUE(today && earlier && tomorrow);

    struct Case {
        TimePoint now;
        std::optional<std::string> before;
        std::vector<RunRow> expected;
    };
    // The bound is exclusive and the clock is cut to whole seconds. At 15:00:00.999999 the
    // 15:00:00 run is still left out, and at 15:00:01 it is listed. If the fraction were kept, the
    // longer text would sort after 15:00:00 and list the run too early.
    const std::vector<Case> cases = {
        {local_time(2026, 6, 14, 14, 59, 59), std::nullopt, {{"2026-06-14 12:00:00", *earlier}}},
        {local_time(2026, 6, 14, 15, 0, 0, 999999), std::nullopt, {{"2026-06-14 12:00:00", *earlier}}},
        {local_time(2026, 6, 14, 15, 0, 1),
         std::nullopt,
         {{"2026-06-14 12:00:00", *earlier}, {"2026-06-14 15:00:00", *today}}},
        {local_time(2026, 6, 14, 23, 59, 59),
         std::nullopt,
         {{"2026-06-14 12:00:00", *earlier}, {"2026-06-14 15:00:00", *today}}},
        {local_time(2026, 6, 15, 0, 0, 1),
         std::nullopt,
         {{"2026-06-14 12:00:00", *earlier}, {"2026-06-14 15:00:00", *today}, {"2026-06-15 00:00:00", *tomorrow}}},
        // An explicit bound wins over the clock; an empty one falls back to it.
        {local_time(2026, 6, 16, 0, 0, 0), "2026-06-14 15:00:00", {{"2026-06-14 12:00:00", *earlier}}},
        {local_time(2026, 6, 1, 0, 0, 0), "2026-06-14 15:00:01",
         {{"2026-06-14 12:00:00", *earlier}, {"2026-06-14 15:00:00", *today}}},
        {local_time(2026, 6, 14, 12, 0, 1), "", {{"2026-06-14 12:00:00", *earlier}}},
        {local_time(2026, 6, 14, 11, 0, 0), std::nullopt, {}},
        // A bound is data, never statement text.
        {local_time(2026, 6, 14, 11, 0, 0), "' OR 1=1 --", {}},
    };
    // The clock is set anew for every case, so the cases do not depend on their order. The bound
    // made of SQL text gives an empty list because an apostrophe sorts before the digit 2 that
    // starts each stored time.
    for (const auto& c : cases) {
        set_now(c.now);
        EXPECT_EQ(db.get_unprocessed_scheduled_runs(c.before), c.expected)
            << format_store_timestamp(c.now) << " before " << c.before.value_or("-");
    }
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreRuns, CompletedRunIsNoLongerListedAndReadsAsProcessed) {
    // At 18:00:05 both runs lie in the past, so whether one is listed below depends on its
    // processed flag alone.
    set_now(local_time(2026, 6, 14, 18, 0, 5));
    db.get_or_create_scheduled_run("2026-06-14 15:00:00");
    auto other = db.get_or_create_scheduled_run("2026-06-14 12:00:00");
    EXPECT_FALSE(db.is_scheduled_run_processed("2026-06-14 15:00:00"));

    db.mark_scheduled_run_completed("2026-06-14 15:00:00", 12);
    EXPECT_TRUE(db.is_scheduled_run_processed("2026-06-14 15:00:00"));
    EXPECT_FALSE(db.is_scheduled_run_processed("2026-06-14 12:00:00"));
    // Completing the 15:00 run must leave the 12:00 one untouched and still waiting.
    EXPECT_THAT(db.get_unprocessed_scheduled_runs(), ElementsAre(RunRow{"2026-06-14 12:00:00", *other}));
    EXPECT_EQ(query_int("SELECT logs_processed FROM scheduled_ai_runs WHERE scheduled_time = '2026-06-14 15:00:00'"),
              12);
    // Times in this table have whole seconds and no fraction. The pattern checks the form only,
    // not the value.
    const std::regex seconds_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(
        query_text("SELECT processed_at FROM scheduled_ai_runs WHERE scheduled_time = '2026-06-14 15:00:00'"),
        seconds_form));
    EXPECT_TRUE(std::regex_match(query_text("SELECT created_at FROM scheduled_ai_runs LIMIT 1"), seconds_form));

    // Marking again overwrites the count; creating again returns the processed run unchanged.
    db.mark_scheduled_run_completed("2026-06-14 15:00:00", 0);
    EXPECT_EQ(query_int("SELECT logs_processed FROM scheduled_ai_runs WHERE scheduled_time = '2026-06-14 15:00:00'"),
              0);
    // Creating must not reset a row that exists, or a run already completed would be carried out
    // again.
    db.get_or_create_scheduled_run("2026-06-14 15:00:00");
    EXPECT_TRUE(db.is_scheduled_run_processed("2026-06-14 15:00:00"));

    // Unknown times: nothing is created and the answer is false.
    db.mark_scheduled_run_completed("2026-06-14 21:00:00", 3);
    EXPECT_FALSE(db.is_scheduled_run_processed("2026-06-14 21:00:00"));
    // The 15:00 run is processed at this point, so if the quote ended the literal, this condition
    // would match its row and answer true.
    EXPECT_FALSE(db.is_scheduled_run_processed("2026-06-14 15:00:00' OR '1'='1"));
    // Still the two runs created above: marking 21:00 updated no row and inserted none.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scheduled_ai_runs"), 2);

    // Only the value 1 counts as processed.
    raw().exec("UPDATE scheduled_ai_runs SET processed = 2 WHERE scheduled_time = '2026-06-14 12:00:00'");
    EXPECT_FALSE(db.is_scheduled_run_processed("2026-06-14 12:00:00"));
    EXPECT_THAT(errors(), IsEmpty());
}

// Four threads ask for the same new run at once. Each must get the same id, without an error
// record, whichever of them inserts the row.
TEST_F(StoreRuns, RunsCreatedAtTheSameMomentFromSeveralThreadsAreOneRow) {
    // The scheduler and the catch-up may both create the run that is due right now.
    for (int round = 0; round < 10; ++round) {
        // Rounds 0 to 9 give the hours 10 to 19, so each round races on a time that has no row
        // yet.
        const std::string when = "2026-06-14 " + std::to_string(10 + round) + ":00:00";
        // The vector has its full size before any thread starts and each thread writes only its
        // own element, so the results need no lock.
        std::vector<std::optional<int64_t>> ids(4);
        std::vector<std::thread> threads;
        // The index is captured by copy because the loop changes it while threads are running; the
        // rest is captured by reference.
        for (size_t i = 0; i < ids.size(); ++i)
            threads.emplace_back([&, i] { ids[i] = db.get_or_create_scheduled_run(when); });
        // All threads must be joined before the ids are read, and before ids and when, which they
        // hold by reference, go out of scope.
        for (auto& t : threads) t.join();
        ASSERT_TRUE(ids[0].has_value()) << when;
        for (const auto& id : ids) EXPECT_EQ(id, ids[0]) << when;
    }
    // Ten rounds with one row each; a row per thread would make 40.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scheduled_ai_runs"), 10);
    EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
