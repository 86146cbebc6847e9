// The fixed-time schedule, the scheduler thread and the catch-up at start-up, walked through with
// a fake clock and a sleeper that moves it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "ai_test_support.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;

// Builds the run times of one day in steps of three hours, the last hour included:
// day_runs("2026-05-01", 12) yields 00:00, 03:00, 06:00, 09:00 and 12:00. The strings have to
// match the stored form of a run time exactly, hence the two-digit padding.
std::vector<std::string> day_runs(const std::string& day, int up_to_hour) {
    std::vector<std::string> runs;
    for (int h = 0; h <= up_to_hour; h += 3) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s %02d:00:00", day.c_str(), h);
        runs.push_back(buf);
    }
    return runs;
}

// Two rules are pinned here. A time whose hour and minute match a scheduled one starts its
// interval three hours earlier, so 15:00:42 gives 12:00:00. Every other time falls back to 21:00
// of the day before, so 14:37:12 gives 21:00 of April 30 and not noon. The last rows take both
// rules across the ends of a month, a leap February and a year.
TEST(AiSchedule, IntervalStartsAtThePreviousScheduledTime) {
    struct Case {
        const char* scheduled, *start;
    } cases[] = {
        {"2026-05-01 00:00:00", "2026-04-30 21:00:00"}, {"2026-05-01 03:00:00", "2026-05-01 00:00:00"},
        {"2026-05-01 15:00:00", "2026-05-01 12:00:00"}, {"2026-05-01 21:00:00", "2026-05-01 18:00:00"},
        {"2026-05-01 15:00:42", "2026-05-01 12:00:00"},  // seconds take no part in the match
        {"2026-05-01 14:37:12", "2026-04-30 21:00:00"},  // not a scheduled time
        {"2026-03-01 00:00:00", "2026-02-28 21:00:00"}, {"2024-03-01 01:00:00", "2024-02-29 21:00:00"},
        {"2027-01-01 00:00:00", "2026-12-31 21:00:00"},
    };
    // The results hang on the string passed in and not on the clock, so a single world serves all
    // cases.
    AiWorld w(make_local(2026, 5, 1, 12, 0));
    auto p = w.processor();
    for (const auto& c : cases)
        EXPECT_EQ(format_seconds(p->_get_previous_scheduled_time(c.scheduled)), c.start) << c.scheduled;
}

// The interval includes its start and excludes its end. Phrases are placed one second before and
// exactly on each border: 21:00:00 is in, 14:37:12 is out. Without this, a phrase spoken exactly
// on a border could be sent twice or not at all.
TEST(AiSchedule, StartUpMomentIntervalRunsFromTheEveningBeforeToThatSecond) {
    AiWorld w(make_local(2026, 5, 1, 14, 37, 12));
    w.say_at(make_local(2026, 4, 30, 20, 59, 59), "before the interval");
    w.say_at(make_local(2026, 4, 30, 21, 0, 0), "first second of the interval");
    w.say_at(make_local(2026, 5, 1, 14, 37, 11), "last second inside");
    w.say_at(make_local(2026, 5, 1, 14, 37, 12), "at the end, outside");
    auto p = w.processor();
    auto groups = p->_group_logs_by_intervals("2026-05-01 14:37:12");
    // Asserted before groups[0] is read, since indexing an empty vector is undefined behaviour.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(format_seconds(groups[0].start), "2026-04-30 21:00:00");
    EXPECT_EQ(format_seconds(groups[0].end), "2026-05-01 14:37:12");
    ASSERT_EQ(groups[0].logs.size(), 2u);
    EXPECT_EQ(groups[0].logs[0].speech_text, "first second of the interval");
    EXPECT_EQ(groups[0].logs[1].speech_text, "last second inside");
}

// The time has to be in the strict stored form and a real date: a fraction of a second, an
// unpadded month and February 30 are each refused. Refusal means a result of 0, a logged error and
// a run that stays open.
TEST(AiSchedule, MalformedScheduledTimeIsReportedAndTheRunLeftAlone) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    auto p = w.processor();
    for (const std::string t : {"2026-05-01 15:00:00.5", "2026-5-1 15:00:00", "2026-02-30 15:00:00", ""}) {
        // The row is created first, so that the later check looks at an existing open run and not
        // at one that was never stored.
        w.db.get_or_create_scheduled_run(t);
        EXPECT_EQ(p->process_logs_for_scheduled_time(t), 0);
        EXPECT_TRUE(w.log.contains("Error processing logs for scheduled time " + t + ": ")) << t;
        EXPECT_FALSE(w.db.is_scheduled_run_processed(t)) << t;
    }
    EXPECT_EQ(w.server.attempts(), 0u);
}

// An empty run still has to be closed, or each later catch-up would find it as missed again.
// Closing it must not cost a request.
TEST(AiSchedule, RunWithoutPhrasesSendsNothingAndIsMarkedDone) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    // The 15:00 run covers 12:00 up to 15:00, so a phrase at 11:59 misses it by a minute.
    w.say_at(make_local(2026, 5, 1, 11, 59), "belongs to the noon run");
    w.db.get_or_create_scheduled_run("2026-05-01 15:00:00");
    auto p = w.processor();
    EXPECT_EQ(p->process_logs_for_scheduled_time("2026-05-01 15:00:00"), 0);
    EXPECT_TRUE(w.log.contains("No unprocessed logs found for scheduled run at 2026-05-01 15:00:00"));
    EXPECT_TRUE(w.db.is_scheduled_run_processed("2026-05-01 15:00:00"));
    EXPECT_EQ(w.server.attempts(), 0u);
}

// The next run lies strictly after the current moment: at 00:00 sharp it is 03:00, and at 21:00
// sharp it is midnight of the next day. The remaining time is cut down to whole minutes, so 2 h 0
// min 30 s reads as 0 minutes past two hours, and a single second before midnight reads as 0
// minutes.
TEST(AiSchedule, NextScheduledTimeAndItsDisplay) {
    struct Case {
        LocalTime now;
        const char* next, *display;
        const char* until;  // the overview's last line but one
    } cases[] = {
        {make_local(2026, 5, 1, 14, 10), "2026-05-01 15:00:00", "03:00 PM on May 01, 2026",
         "Time until next run: 50 minute(s)"},
        {make_local(2026, 5, 1, 0, 0), "2026-05-01 03:00:00", "03:00 AM on May 01, 2026",
         "Time until next run: 3 hour(s) and 0 minute(s)"},
        {make_local(2026, 5, 1, 9, 59, 30), "2026-05-01 12:00:00", "12:00 PM on May 01, 2026",
         "Time until next run: 2 hour(s) and 0 minute(s)"},
        {make_local(2026, 5, 1, 21, 0), "2026-05-02 00:00:00", "12:00 AM on May 02, 2026",
         "Time until next run: 3 hour(s) and 0 minute(s)"},
        {make_local(2026, 12, 31, 23, 59, 59), "2027-01-01 00:00:00", "12:00 AM on January 01, 2027",
         "Time until next run: 0 minute(s)"},
    };
    for (const auto& c : cases) {
        AiWorld w(c.now);
        auto p = w.processor();
        SCOPED_TRACE(c.next);
        EXPECT_EQ(format_seconds(p->get_next_scheduled_time()), c.next);
        auto info = p->get_schedule_info();
        EXPECT_EQ(info.next_run_time, c.next);
        EXPECT_EQ(info.next_run_time_display, c.display);
        EXPECT_EQ(info.current_time, format_seconds(c.now));
        p->log_schedule_info();
        auto m = w.log.messages();
        // Three heading lines, the current time, a blank, the list title, eight run times, a
        // blank, the next run, the remaining time and the closing banner make 18. The assertion
        // also keeps the index on the next line from wrapping around on a short log.
        ASSERT_EQ(m.size(), 18u);
        EXPECT_EQ(m[m.size() - 2], c.until);
    }
}

// Compares the whole log at once, so a missing, extra or reordered line fails as well as a changed
// word.
TEST(AiSchedule, OverviewLinesAsWritten) {
    AiWorld w(make_local(2026, 5, 1, 14, 10));
    auto p = w.processor();
    p->log_schedule_info();
    const std::string banner(60, '=');
    std::vector<std::string> expected = {banner,
                                         "AI Processing Schedule",
                                         banner,
                                         "Current time: 2026-05-01 14:10:00",
                                         "",
                                         "Scheduled run times (daily):",
                                         "  1. 12:00 AM",
                                         "  2. 03:00 AM",
                                         "  3. 06:00 AM",
                                         "  4. 09:00 AM",
                                         "  5. 12:00 PM",
                                         "  6. 03:00 PM",
                                         "  7. 06:00 PM",
                                         "  8. 09:00 PM",
                                         "",
                                         "Next scheduled run: 03:00 PM on May 01, 2026",
                                         "Time until next run: 50 minute(s)",
                                         banner};
    EXPECT_EQ(w.log.messages(), expected);
    auto info = p->get_schedule_info();
    // The numeric fields keep their fraction, unlike the displayed text: 50 minutes are 0.8333
    // hours and are not rounded to 0 or 1.
    EXPECT_DOUBLE_EQ(info.minutes_until_next, 50.0);
    EXPECT_DOUBLE_EQ(info.hours_until_next, 50.0 / 60.0);
}

// Starts everything as the main window does, lets the scheduler reach its first sleep and the
// catch-up finish, then stops.
void start_and_settle(AiWorld& w, AIProcessor& p) {
    // Has to come before the start, or the scheduler thread could be past its first sleep before
    // the block is in place.
    w.sleeper->block_at(1);
    start_ai_processing(&p, w.log.callback());
    // Waiting for the catch-up and then for the blocked sleep brings both threads to a known point
    // before the stop. The checks that follow in a test therefore read a finished log and don't
    // race with a running thread.
    p.join_catch_up();
    w.sleeper->wait_until_blocked();
    p.stop_scheduler();
    p.join_scheduler();
}

// Starts the scheduler alone, lets it run until its `nth` sleep, then stops it.
void run_until_sleep(AiWorld& w, AIProcessor& p, int nth) {
    // The count covers all sleeps of this world and goes on across restarts, so a second start
    // after one sleep has to ask for number 2. Sleeps before the nth return and move the fake
    // clock on.
    w.sleeper->block_at(nth);
    p.start_scheduler();
    w.sleeper->wait_until_blocked();
    p.stop_scheduler();
    p.join_scheduler();
}

TEST(AiScheduler, StartedAt1410WithNothingMissed) {
    AiWorld w(make_local(2026, 5, 1, 14, 10));
    // The runs from midnight to noon are marked done, so that the catch-up has nothing to report
    // and the log shows the scheduler alone.
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    auto p = w.processor();
    start_and_settle(w, *p);

    EXPECT_TRUE(w.log.contains("No missed scheduled runs found and no unprocessed logs"));
    EXPECT_TRUE(w.log.contains("AI processing scheduler started"));
    EXPECT_EQ(w.log.count("Next AI processing scheduled for 2026-05-01 15:00:00 (in 50 minutes)"), 1u);
    EXPECT_TRUE(w.log.contains("Time until next run: 50 minute(s)"));
    EXPECT_TRUE(w.log.contains("AI processing runs every 3 hours at: 12 AM, 3 AM, 6 AM, 9 AM, 12 PM, 3 PM, 6 PM, 9 PM"));
    EXPECT_EQ(w.log.count("AI processing scheduler stopped"), 1u);
    EXPECT_FALSE(w.log.contains("Current time matches"));
    // The scheduler is held in its first sleep, hence a single entry. With 50 minutes to go the
    // step is 30 seconds; above an hour it would be 60.
    EXPECT_EQ(w.sleeper->calls(), std::vector<double>{30.0});  // under an hour away
    // The row for 15:00 was created ahead and is still open.
    auto open = w.db.get_unprocessed_scheduled_runs("2026-05-01 15:00:01");
    // The query bound lies one second past 15:00, which brings the 15:00 row itself into the
    // result.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].first, "2026-05-01 15:00:00");
    EXPECT_EQ(w.server.attempts(), 0u);
}

// Drives the real loop through more than thirteen hours of fake time. Five runs fall due, but only
// the 18:00 and the midnight run have phrases in their intervals, so two requests go out and the
// other three runs close empty.
TEST(AiScheduler, WalksADayRunningEachTimeOnceWithItsOwnPhrases) {
    AiWorld w(make_local(2026, 5, 1, 14, 10));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    auto p = w.processor();
    // Dictation happens while the scheduler sleeps; the day ends at 03:30 the next morning.
    bool said_afternoon = false, said_night = false;
    // Plays the user between two sleeps. The phrases are saved once the clock has reached 16:00
    // and 22:30, which puts them into the intervals 15:00 to 18:00 and 21:00 to 00:00.
    w.sleeper->after_sleep = [&] {
        LocalTime now = w.clock.local();
        // The hook is called again and again, so the flag is what limits the phrase to one saving.
        if (!said_afternoon && now >= make_local(2026, 5, 1, 16, 0)) {
            said_afternoon = true;
            test::save_speech(w.db, "afternoon phrase", {"Mail"});
        }
        if (!said_night && now >= make_local(2026, 5, 1, 22, 30)) {
            said_night = true;
            test::save_speech(w.db, "night phrase", {"Terminal"});
        }
        // Ends the test from inside the loop. At 03:30 the 03:00 run is done and the 06:00 row has
        // been created, which the checks below rely on.
        if (now >= make_local(2026, 5, 2, 3, 30)) p->stop_scheduler();
    };
    p->start_scheduler();
    // Nothing on this thread asks for a stop; the join returns only because the hook does so at
    // 03:30.
    p->join_scheduler();

    auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 2u) << w.log.joined();
    EXPECT_NE(requests[0].user_prompt.find("afternoon phrase"), std::string::npos);
    EXPECT_NE(requests[0].user_prompt.find("03:00 PM to 06:00 PM"), std::string::npos);
    EXPECT_NE(requests[1].user_prompt.find("night phrase"), std::string::npos);
    EXPECT_NE(requests[1].user_prompt.find("09:00 PM to 12:00 AM"), std::string::npos);
    for (const char* t : {"2026-05-01 15:00:00", "2026-05-01 18:00:00", "2026-05-01 21:00:00", "2026-05-02 00:00:00",
                          "2026-05-02 03:00:00"}) {
        EXPECT_TRUE(w.db.is_scheduled_run_processed(t)) << t;
        // Each run stays due for several minutes while the loop sleeps in short steps, so the loop
        // can meet the same run more than once. The count of 1 shows that it is started only the
        // first time.
        EXPECT_EQ(w.log.count(std::string("Starting scheduled AI processing at ") + t), 1u) << t;
    }
    EXPECT_EQ(w.unprocessed(), 0u);
    EXPECT_EQ(test::all_tasks(w.db).size(), 2u);
    // The 06:00 run was created ahead and waits.
    EXPECT_FALSE(w.db.is_scheduled_run_processed("2026-05-02 06:00:00"));
    EXPECT_EQ(w.db.get_unprocessed_scheduled_runs("2026-05-02 06:00:01").size(), 1u);

    // Sleep steps: a minute while more than an hour remains, 30 s in the last hour, 10 s in the
    // last five minutes, and never past the step that the remaining time allows.
    for (double s : w.sleeper->calls()) EXPECT_TRUE(s == 60 || s == 30 || s == 10) << s;
    // An hour or more ahead is written in hours with one decimal, as here right after the 15:00
    // run; a shorter time is written in whole minutes, such as "50 minutes".
    EXPECT_TRUE(w.log.contains("Next AI processing scheduled for 2026-05-01 18:00:00 (in 3.0 hours)"))
        << w.log.joined();
}

// From 12:30 to 15:00 is 2.5 hours. Under a locale with a decimal comma, locale-aware formatting
// would write "2,5", so the log text must not depend on it.
TEST(AiScheduler, HoursAreWrittenWithAPointWhateverTheLocale) {
    CommaDecimalLocale german;
    // A failure instead of a silent pass: without the locale in force the test would prove
    // nothing.
    ASSERT_TRUE(german.active()) << CommaDecimalLocale::kName << " is not installed (scripts/install-deps.sh)";
    AiWorld w(make_local(2026, 5, 1, 12, 30));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    auto p = w.processor();
    run_until_sleep(w, *p, 1);

    EXPECT_TRUE(w.log.contains("Next AI processing scheduled for 2026-05-01 15:00:00 (in 2.5 hours)"))
        << w.log.joined();
}

TEST(AiScheduler, RestartedAfterAStopItWaitsAgain) {
    AiWorld w(make_local(2026, 5, 1, 14, 10));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    auto p = w.processor();
    run_until_sleep(w, *p, 1);

    // The stop woke the sleeper; a restarted scheduler that kept that wake-up would spin.
    w.sleeper->block_at(2);
    p->start_scheduler();
    // The wait has a limit, so a scheduler that never sleeps again makes the test fail with a
    // message and doesn't hang it. The stop and the join below run in both cases.
    bool waited = w.sleeper->wait_until_blocked_for(std::chrono::seconds(20));
    p->stop_scheduler();
    p->join_scheduler();

    EXPECT_TRUE(waited) << "the restarted scheduler never reached its next wait";
    EXPECT_EQ(w.log.count("AI processing scheduler started"), 2u);
    EXPECT_EQ(w.log.count("AI processing scheduler stopped"), 2u);
    // One sleep from each start. More entries would mean that the second start did not wait.
    EXPECT_EQ(w.sleeper->calls(), (std::vector<double>{30.0, 30.0}));
}

// At 15:07 the scheduler no longer counts 15:00 as due and goes straight on to 18:00, so only the
// catch-up can save the run. It sends the interval 12:00 to 15:00 that belongs to the run,
// whatever the time of the start.
TEST(AiScheduler, StartedAt1507TheCatchUpMakesUpThe1500Run) {
    AiWorld w(make_local(2026, 5, 1, 15, 7));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.db.get_or_create_scheduled_run("2026-05-01 15:00:00");
    w.say_at(make_local(2026, 5, 1, 13, 0), "phrase of the afternoon");
    // Sets the start moment again after the phrase of 13:00 has been stored, so that the processor
    // begins at 15:07 in any case.
    w.clock.set(make_local(2026, 5, 1, 15, 7));
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    auto p = w.processor();
    start_and_settle(w, *p);

    EXPECT_FALSE(w.log.contains("Current time matches"));  // outside 15:00-15:05
    EXPECT_TRUE(w.log.contains("Found 1 missed scheduled run(s)"));
    EXPECT_TRUE(w.log.contains("Found unprocessed logs that need to be processed"));
    EXPECT_TRUE(w.log.contains("Processing missed run scheduled for 2026-05-01 15:00:00..."));
    EXPECT_TRUE(w.log.contains("Completed processing 1 missed scheduled run(s)"));
    // The missed run has already taken the only phrase, so the second stage for leftover phrases
    // must not begin.
    EXPECT_FALSE(w.log.contains("Processing remaining unprocessed logs..."));
    ASSERT_EQ(w.server.requests().size(), 1u);
    EXPECT_NE(w.server.requests()[0].user_prompt.find("12:00 PM to 03:00 PM"), std::string::npos);
    EXPECT_TRUE(w.db.is_scheduled_run_processed("2026-05-01 15:00:00"));
    EXPECT_EQ(w.unprocessed(), 0u);
}

// At 15:03 the run is due for the scheduler and missed for the catch-up at the same time. Both
// threads pick it, and only one may send it.
TEST(AiScheduler, StartedAt1503SchedulerAndCatchUpSendTheIntervalOnce) {
    AiWorld w(make_local(2026, 5, 1, 15, 3));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.db.get_or_create_scheduled_run("2026-05-01 15:00:00");
    w.say_at(make_local(2026, 5, 1, 13, 0), "phrase of the afternoon");
    w.clock.set(make_local(2026, 5, 1, 15, 3));
    // Whichever thread gets there first waits in the request until the other has picked the run too.
    w.server.enqueue(ChatReply::held(ChatReply::text(one_topic_reply())));
    // A second request would be answered with this title, so a double send shows up in the stored
    // tasks as well as in the request count.
    w.server.set_default_reply(ChatReply::text(one_topic_reply("Duplicate")));
    auto p = w.processor();
    w.sleeper->block_at(1);
    start_ai_processing(p.get(), w.log.callback());
    // Both messages have to be in the log before the held reply is released. That proves that each
    // thread chose the run while the request was still open, which is the overlap under test.
    w.log.wait_for("Current time matches scheduled time: 2026-05-01 15:00:00");
    w.log.wait_for("Processing missed run scheduled for 2026-05-01 15:00:00...");
    w.server.release_held();
    p->join_catch_up();
    w.sleeper->wait_until_blocked();
    p->stop_scheduler();
    p->join_scheduler();

    EXPECT_EQ(w.server.requests().size(), 1u) << w.log.joined();
    auto tasks = test::all_tasks(w.db);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Quarterly budget");
    EXPECT_EQ(test::stored_actions(w.db, 1, 10).second, 1);
    // Comes from the thread that got there second: it finds the run closed after its wait and
    // drops out.
    EXPECT_EQ(w.log.count("Scheduled run at 2026-05-01 15:00:00 has been processed already"), 1u);
}

TEST(AiScheduler, StartedAt1930AfterRunningUntil1300CatchUpRunsEachMissedIntervalOldestFirst) {
    AiWorld w(make_local(2026, 5, 1, 12, 0));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.db.get_or_create_scheduled_run("2026-05-01 15:00:00");  // created ahead before the program ended
    w.say_at(make_local(2026, 5, 1, 12, 30), "said after the noon run");
    w.say_at(make_local(2026, 5, 1, 12, 50), "said just before quitting");
    w.clock.set(make_local(2026, 5, 1, 19, 30));
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    auto p = w.processor();

    // Two runs are missed but only 15:00 has phrases. The result is 1, so it counts neither the
    // empty 18:00 run nor the two phrases one by one.
    EXPECT_EQ(p->check_and_process_missed_runs(), 1);

    EXPECT_TRUE(w.log.contains("Found 2 missed scheduled run(s)"));
    long first = w.log.index_of("Processing missed run scheduled for 2026-05-01 15:00:00...");
    long second = w.log.index_of("Processing missed run scheduled for 2026-05-01 18:00:00...");
    // Guards the comparison below: with first at 0 or more, a greater second means that both
    // messages were found and stand in order of time.
    ASSERT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_TRUE(w.log.contains("No unprocessed logs found for scheduled run at 2026-05-01 18:00:00"));
    EXPECT_TRUE(w.log.contains("Completed processing 1 missed scheduled run(s)"));
    auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].user_prompt.find("12:00 PM to 03:00 PM"), std::string::npos);
    EXPECT_NE(requests[0].user_prompt.find("said just before quitting"), std::string::npos);
    // Both runs are closed, the empty one included, and the 18:00 run was found although the test
    // stored no row for it.
    EXPECT_TRUE(w.db.get_unprocessed_scheduled_runs("2026-05-01 19:30:01").empty());
    EXPECT_EQ(w.unprocessed(), 0u);
}

TEST(AiScheduler, PhrasesOfAFailedRunAreSentAgainByALaterStartWithTheirOwnInterval) {
    AiWorld w(make_local(2026, 5, 1, 13, 0));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.say_at(make_local(2026, 5, 1, 13, 0), "lost to a failing service");
    w.db.get_or_create_scheduled_run("2026-05-01 15:00:00");
    w.clock.set(make_local(2026, 5, 1, 15, 0, 5));
    // One run makes three attempts before it gives up, so three errors use up the whole run and
    // the default reply is left for the later start.
    for (int i = 0; i < 3; ++i) w.server.enqueue(ChatReply::server_error());
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    {
        auto p = w.processor();
        EXPECT_EQ(p->process_scheduled_run("2026-05-01 15:00:00"), 0);
        EXPECT_TRUE(w.log.contains("Error processing log group: Error code: 500 - The server had an error"));
    }
    // The run is closed although its sending failed, while the phrase stays open. Recovery
    // therefore has to start from the phrases, since a search for open runs would pass over this
    // one.
    EXPECT_TRUE(w.db.is_scheduled_run_processed("2026-05-01 15:00:00"));
    EXPECT_EQ(w.unprocessed(), 1u);

    // Restarted the same evening: the phrase goes out again with the interval it was spoken in.
    w.clock.set(make_local(2026, 5, 1, 19, 30, 12));
    auto p = w.processor();
    EXPECT_EQ(p->check_and_process_missed_runs(), 1);
    EXPECT_TRUE(w.log.contains("Processing unprocessed logs of the interval ending 2026-05-01 15:00:00..."));
    auto requests = w.server.requests();
    // Three failed attempts and one good one; index 3 is the request of the second start.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].user_prompt.find("lost to a failing service"), std::string::npos);
    EXPECT_NE(requests[3].user_prompt.find("12:00 PM to 03:00 PM"), std::string::npos);
    EXPECT_EQ(w.unprocessed(), 0u);
}

// Zuvo closed for days, or phrases dictated with zuvo-dictate: every interval that holds
// unprocessed phrases goes out once, oldest first, one request at a time with a pause between;
// the interval under way waits for its own run.
TEST(AiScheduler, CatchUpSendsEveryEndedIntervalWithPhrasesOldestFirstAndPaced) {
    // No run is marked done here. The five phrases lie in four intervals: 09:00 to 12:00 on April
    // 28, 18:00 to 21:00 on April 30, and 00:00 to 03:00 and 09:00 to 12:00 on May 1. The last has
    // not ended at 10:00, which leaves three to send.
    AiWorld w(make_local(2026, 4, 28, 10, 0));
    w.say_at(make_local(2026, 4, 28, 10, 0), "three days ago");
    w.say_at(make_local(2026, 4, 30, 19, 0), "yesterday before nine");
    w.say_at(make_local(2026, 4, 30, 20, 59, 59), "yesterday just before nine");
    w.say_at(make_local(2026, 5, 1, 1, 0), "tonight");
    w.say_at(make_local(2026, 5, 1, 9, 30), "this morning, interval under way");
    w.clock.set(make_local(2026, 5, 1, 10, 0));
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    auto p = w.processor();

    EXPECT_EQ(p->check_and_process_missed_runs(), 3);

    auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 3u) << w.log.joined();
    const struct {
        const char* interval;
        std::vector<const char*> phrases;
    } expected[] = {{"09:00 AM to 12:00 PM", {"three days ago"}},
                    {"06:00 PM to 09:00 PM", {"yesterday before nine", "yesterday just before nine"}},
                    {"12:00 AM to 03:00 AM", {"tonight"}}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].interval);
        EXPECT_NE(requests[i].user_prompt.find(expected[i].interval), std::string::npos) << requests[i].user_prompt;
        for (const char* phrase : expected[i].phrases)
            EXPECT_NE(requests[i].user_prompt.find(phrase), std::string::npos);
        // The phrase of the open interval must not slip into any request, or its own run at noon
        // would lack it.
        EXPECT_EQ(requests[i].user_prompt.find("interval under way"), std::string::npos);
    }
    // Three requests have two gaps of 10 seconds; there is no pause before the first or after the
    // last.
    EXPECT_EQ(w.sleeper->calls(), (std::vector<double>{10.0, 10.0}));  // between the requests only
    EXPECT_TRUE(w.log.contains("They lie in 3 interval(s)"));
    EXPECT_EQ(w.unprocessed(), 1u);
    EXPECT_EQ(test::all_tasks(w.db).size(), 3u);

    // A second start finds nothing more to send.
    auto again = w.processor();
    again->check_and_process_missed_runs();
    // The phrase of 09:30 is still open, yet its interval has not ended, so the count stays at 3.
    EXPECT_EQ(w.server.requests().size(), 3u);
}

TEST(AiScheduler, StopDuringASleepEndsTheThreadWithoutAnotherRun) {
    AiWorld w(make_local(2026, 5, 1, 10, 0));
    w.say_at(make_local(2026, 5, 1, 10, 0), "waiting for noon");
    auto p = w.processor();
    // Two sleeps pass and the third is cut short by the stop. Noon is then still almost two hours
    // away, so no run may have begun.
    run_until_sleep(w, *p, 3);

    EXPECT_FALSE(p->scheduler_running());
    EXPECT_EQ(w.log.count("AI processing scheduler stopped"), 1u);
    EXPECT_FALSE(w.log.contains("Starting scheduled AI processing"));
    EXPECT_EQ(w.server.attempts(), 0u);
    size_t before = w.log.messages().size();
    p->stop_scheduler();  // a second stop does nothing and says nothing
    EXPECT_EQ(w.log.messages().size(), before);
}

TEST(AiScheduler, FailureInTheLoopIsReportedAndTheLoopGoesOnAfterAPause) {
    AiWorld w(make_local(2026, 5, 1, 15, 2));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.say_at(make_local(2026, 5, 1, 14, 0), "still sent after the failure");
    w.clock.set(make_local(2026, 5, 1, 15, 2));
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    // The first report of a due run fails, as a broken log window might.
    std::atomic<bool> failed{false};
    auto recorder = w.log.callback();
    auto p = w.processor([&](const std::string& m) {
        // The order of the conditions matters: only the message of a due run touches the flag.
        // exchange returns the old value, so the first such message throws and later ones are
        // recorded as usual.
        if (m.rfind("Current time matches", 0) == 0 && !failed.exchange(true))
            throw std::runtime_error("log window gone");
        recorder(m);
    });
    // The first sleep is the pause after the failure, and the second comes after the repeated run,
    // so stopping there leaves time for exactly one retry.
    run_until_sleep(w, *p, 2);

    EXPECT_TRUE(w.log.contains("Error in scheduler loop: log window gone")) << w.log.joined();
    auto waits = w.sleeper->calls();
    ASSERT_GE(waits.size(), 1u);
    EXPECT_EQ(waits[0], 30.0);
    // After the pause the run is still due (15:02:30) and goes through once.
    EXPECT_EQ(w.server.requests().size(), 1u);
    EXPECT_TRUE(w.db.is_scheduled_run_processed("2026-05-01 15:00:00"));
}

TEST(AiScheduler, FailureEscapingTheCatchUpGoesToTheWindowLogAndSparesTheScheduler) {
    AiWorld w(make_local(2026, 5, 1, 14, 10));
    auto recorder = w.log.callback();
    auto p = w.processor([&](const std::string& m) {
        if (m == "Checking for missed scheduled AI processing runs...") throw std::runtime_error("store gone");
        recorder(m);
    });
    // The exception leaves the catch-up on its very first message. The scheduler runs on a thread
    // of its own and must still announce the 15:00 run.
    start_and_settle(w, *p);

    EXPECT_EQ(w.log.count("Error checking missed runs: store gone"), 1u) << w.log.joined();
    EXPECT_TRUE(w.log.contains("Next AI processing scheduled for 2026-05-01 15:00:00 (in 50 minutes)"));
}

TEST(AiScheduler, RunPickedWithoutARowIsRecordedDoneForTheCatchUp) {
    // First start ever, inside the window: no row for 15:00 exists yet.
    AiWorld w(make_local(2026, 5, 1, 15, 1));
    w.say_at(make_local(2026, 5, 1, 14, 0), "first phrase ever");
    w.clock.set(make_local(2026, 5, 1, 15, 1));
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    auto p = w.processor();
    // The due run is handled before the loop sleeps for the first time, so blocking sleep number 1
    // is enough to see its result.
    run_until_sleep(w, *p, 1);

    EXPECT_TRUE(w.db.is_scheduled_run_processed("2026-05-01 15:00:00"));
    EXPECT_EQ(w.server.requests().size(), 1u);
}

TEST(AiScheduler, RealSleeperIsWokenAtOnce) {
    // An hour's wait cut short by wake(); a sleeper that ignored it would hang this test.
    auto sleeper = make_system_sleeper();
    std::thread t([&] { sleeper->sleep_for(std::chrono::hours(1)); });
    // The thread may not have begun to sleep yet, so wake() has to work in both orders: it ends a
    // wait under way and also one that starts later.
    sleeper->wake();
    t.join();
    sleeper->sleep_for(std::chrono::hours(1));  // every later wait returns at once too
}

// An interrupted request is treated unlike a failed one: the run stays open and so does its
// phrase, so the next start can pick up both.
TEST(AiScheduler, QuittingDuringARequestEndsItAndLeavesTheRunForTheNextStart) {
    AiWorld w(make_local(2026, 5, 1, 15, 0, 20));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.say_at(make_local(2026, 5, 1, 13, 0), "in flight at quit");
    w.clock.set(make_local(2026, 5, 1, 15, 0, 20));
    w.server.set_default_reply(ChatReply::held(ChatReply::text(one_topic_reply())));
    auto p = w.processor();
    p->start_scheduler();
    // The prompt is logged on the way to the request, so from here on the run is under way and the
    // stop can't simply prevent it.
    w.log.wait_for("User prompt: ");
    p->stop_scheduler();
    p.reset();  // cuts the held request short instead of waiting for the service
    // Released only after the processor is gone, so no reply can have completed the run
    // beforehand.
    w.server.release_held();

    EXPECT_FALSE(w.db.is_scheduled_run_processed("2026-05-01 15:00:00"));
    EXPECT_EQ(w.unprocessed(), 1u);
    EXPECT_TRUE(w.log.contains("was interrupted by quitting and stays unprocessed")) << w.log.joined();
}

TEST(AiScheduler, QuittingWhileTheRequestConnectsEndsItAtOnce) {
    // A listener whose accept queue is full: the kernel drops further handshakes, so a client
    // hangs in connect() until its time-out.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, which lets the kernel choose a free one; getsockname below
    // reads it back for the service address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    // With a backlog of 0, Linux still queues one finished connection. The first filler takes that
    // place, and the second makes sure that the queue is full.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, or the connect of a filler could hang the test itself on the full queue.
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(f);
    }

    AiWorld w(make_local(2026, 5, 1, 15, 0, 20));
    w.mark_runs_processed(day_runs("2026-05-01", 12));
    w.say_at(make_local(2026, 5, 1, 13, 0), "in flight at quit");
    w.clock.set(make_local(2026, 5, 1, 15, 0, 20));
    install_ai_settings(kTestKey, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1");
    auto p = w.processor();
    // Each limit is longer than the 20 seconds allowed for quitting below, so a request that
    // merely timed out could not make the test pass.
    p->set_request_timeouts({std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(60)});
    p->start_scheduler();
    w.log.wait_for("User prompt: ");
    p->stop_scheduler();
    // The request is about to connect or connecting; quitting must reach it in either state.
    auto quit = std::async(std::launch::async, [&] { p.reset(); });
    bool ended = quit.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Waits for the destruction to finish even when the limit was missed, because the task uses p
    // by reference and the sockets must stay open until then.
    quit.get();
    for (int f : fillers) ::close(f);
    ::close(listener);

    EXPECT_TRUE(ended) << "quitting waited for the connection attempt";
    EXPECT_FALSE(w.db.is_scheduled_run_processed("2026-05-01 15:00:00"));
    EXPECT_EQ(w.unprocessed(), 1u);
    EXPECT_TRUE(w.log.contains("was interrupted by quitting and stays unprocessed")) << w.log.joined();
}

}  // namespace
}  // namespace zuvo::test
