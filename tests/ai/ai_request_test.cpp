// The request to the chat-completions service and what each kind of answer does to the phrases,
// the summaries and the run, against a local service on the loopback address.
#include <gtest/gtest.h>
#include <httplib.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "ai/request.h"
#include "ai_test_support.h"
#include "core/web_text.h"
#include "hostile_server.h"

namespace zuvo::test {
namespace {

// Names the scheduled run and, read as a time, the exclusive end of the three-hour interval it
// covers.
const std::string kRun = "2026-05-01 15:00:00";

// Three phrases of the 12:00-15:00 interval, one without applications.
void say_three(AiWorld& w) {
    w.say_at(make_local(2026, 5, 1, 12, 20), "Budget meeting with Anna", {"Mail", "Calendar"});
    w.say_at(make_local(2026, 5, 1, 13, 5), "Send her the numbers by Friday", {});
    w.say_at(make_local(2026, 5, 1, 14, 40), "Fix the login bug", {"Code", "Terminal"});
}

// A script for the service and its outcome. Replies are handed out in order, one for each request,
// so a case that is retried needs as many replies as attempts.
struct ReplyCase {
    const char* name;
    std::vector<ChatReply> replies;
    int result;              // process_logs_for_scheduled_time
    size_t attempts;         // requests that reached the service
    size_t tasks;            // summaries stored
    std::vector<std::string> messages;  // each must appear
};

// Separates three outcomes: answers that are stored, answers worth asking for again, and answers
// that fail at once. Only a stored one marks the phrases as processed.
TEST(AiReplies, EachKindOfAnswerEndsAsTheServiceMeantIt) {
    // One topic has an action item and the other an empty list, so the three phrases give two
    // summaries and one action.
    const std::string two_topics = R"([
      {"topic_title": "Budget", "summary": "Numbers for Anna.", "primary_app_context": "Mail",
       "activity_type": "planning",
       "action_items": [{"task": "Send the numbers", "assignee_context": "Me", "priority": "High", "due_date": "Friday"}]},
      {"topic_title": "Login bug", "summary": "Users cannot log in.", "primary_app_context": "Code",
       "activity_type": "coding", "action_items": []}
    ])";
    // A 429 or 500 is tried up to three times in all, while a 400, an oversized answer or one
    // nested too deeply is asked for once, as a repeat would bring the same. An empty array is
    // valid JSON but still counts as a failed parse, so its phrases are kept. The garbage row
    // expects four dots: the full stop of the reply and the three that the log line adds.
    std::vector<ReplyCase> cases = {
        {"plain JSON array", {ChatReply::text(two_topics)}, 1, 1, 2,
         {"Created task", "Successfully processed group: 2 task(s) and 1 action(s) created from 3 log(s)",
          "Successfully processed 1 interval(s) for scheduled run at " + kRun}},
        {"fenced with a language and prose around it",
         {ChatReply::text("Here are the topics I found:\n```json\n" + two_topics + "\n```\nLet me know!")}, 1, 1, 2,
         {"Successfully processed group: 2 task(s)"}},
        {"fence only around the array", {ChatReply::text("```json\n" + two_topics + "\n```")}, 1, 1, 2,
         {"Successfully processed group: 2 task(s)"}},
        {"empty array", {ChatReply::text("[]")}, 0, 1, 0,
         {"Failed to parse AI response for log group", "No intervals processed for scheduled run at " + kRun}},
        {"garbage", {ChatReply::text("I'm sorry, but I can't help with that.")}, 0, 1, 0,
         {"Error parsing AI response group: ", "Response text: I'm sorry, but I can't help with that....",
          "Error parsing AI response: ", "Failed to parse AI response for log group"}},
        {"no text content", {ChatReply::no_content()}, 0, 1, 0,
         {"Unexpected error parsing AI response group: ", "Unexpected error parsing AI response: ",
          "Failed to parse AI response for log group"}},
        {"single object instead of an array",
         {ChatReply::text(R"({"topic_title": "Only one", "action_items": []})")}, 1, 1, 1,
         {"Successfully processed group: 1 task(s) and 0 action(s)"}},
        {"429 with the service's error body, retried twice",
         {ChatReply::rate_limited(), ChatReply::rate_limited(), ChatReply::rate_limited()}, 0, 3, 0,
         {"Error processing log group: Error code: 429 - Rate limit reached for gpt-4o"}},
        {"500 then success", {ChatReply::server_error(), ChatReply::text(two_topics)}, 1, 2, 2,
         {"Successfully processed group: 2 task(s)"}},
        {"answer larger than 4 MiB with its length given",
         {ChatReply::raw(R"({"choices":[{"message":{"role":"assistant","content":")" +
                         std::string(5 * 1024 * 1024, 'x') + R"("}}]})")},
         0, 1, 0, {"Error processing log group: The service's answer is larger than 4 MiB and was refused"}},
        {"answer nested a hundred thousand deep",
         {ChatReply::raw(std::string(100000, '[') + std::string(100000, ']'))}, 0, 1, 0,
         {"Error processing log group: The service's answer nests deeper than 64 levels"}},
        {"reply text nested a hundred thousand deep",
         {ChatReply::text(std::string(100000, '[') + std::string(100000, ']'))}, 0, 1, 0,
         {"Unexpected error parsing AI response group: the reply nests deeper than 64 levels",
          "Unexpected error parsing AI response: the reply nests deeper than 64 levels",
          "Failed to parse AI response for log group"}},
        {"400 is not retried",
         {ChatReply::error(400, "This model's maximum context length is 128000 tokens.", "invalid_request_error",
                           "context_length_exceeded")},
         0, 1, 0, {"Error processing log group: Error code: 400 - This model's maximum context length"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiWorld w(make_local(2026, 5, 1, 15, 0));
        say_three(w);
        // The run is on record before processing starts, so the check further down can tell
        // whether it was marked.
        w.db.get_or_create_scheduled_run(kRun);
        // All replies must be queued before the processor runs, because the call below returns
        // only after the last attempt.
        for (auto& r : c.replies) w.server.enqueue(r);
        auto p = w.processor();

        EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), c.result);

        EXPECT_EQ(w.server.attempts(), c.attempts);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(w.server.violations().empty()) << w.server.violations().front();
        EXPECT_EQ(test::all_tasks(w.db).size(), c.tasks);
        // Phrases are marked only when the group went through; the run is marked either way.
        EXPECT_EQ(w.unprocessed(), c.result == 1 ? 0u : 3u);
        EXPECT_TRUE(w.db.is_scheduled_run_processed(kRun));
        for (const auto& m : c.messages) EXPECT_TRUE(w.log.contains(m)) << m << "\n" << w.log.joined();
    }
}

// The body is sent as a stream here, so the limit has to act on the bytes as they arrive rather
// than after the whole answer is in memory.
TEST(AiReplies, OversizedAnswerIsRefusedWhileItIsRead) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    // 64 MiB is sixteen times the 4 MiB limit. The later bound of half of it, 32 MiB, leaves ample
    // room for socket buffers and still proves that the client stopped reading.
    const size_t sent = 64 * 1024 * 1024;
    w.server.enqueue(ChatReply::streamed(sent));
    auto p = w.processor();

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);

    EXPECT_EQ(w.server.attempts(), 1u);  // another try would only bring another such answer
    EXPECT_EQ(w.log.count("Error processing log group: The service's answer is larger than 4 MiB and was refused"),
              1u)
        << w.log.joined().substr(0, 2000);
    // The connection was dropped early on: what the service got out is the limit plus what the
    // socket buffers took, not the whole body.
    EXPECT_LT(w.server.streamed_bytes_sent(), sent / 2);
    // A refused answer costs nothing but the attempt: all three phrases are still there for a
    // later run.
    EXPECT_EQ(w.unprocessed(), 3u);
}

// A service that never ends its headers took gigabytes in seconds: the answer is refused at its
// bound, the run says why and the phrases wait for the next one.
TEST(AiReplies, HeadersWithoutEndAreRefusedWhileTheyAreRead) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    // Stands in for the usual service. Its address goes into the settings before the processor is
    // made, so that the processor connects here and not to the server of the world.
    HostileServer hostile(HostileServer::endless_headers());
    install_ai_settings(kTestKey, hostile.origin() + "/v1");
    auto p = w.processor();

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);

    EXPECT_EQ(hostile.connections(), 1u);
    // No wait was recorded, hence no retry was planned; together with the single connection this
    // shows that the refusal is final for the run.
    EXPECT_TRUE(w.sleeper->calls().empty());
    EXPECT_EQ(w.log.count("Error processing log group: The service's answer headers are larger than 64 KiB and were "
                          "refused"),
              1u)
        << w.log.joined().substr(0, 2000);
    // The other side finishes its connection on a thread of its own, so its record is awaited
    // first. The assertion also guards the access to element 0 on the next line.
    ASSERT_TRUE(hostile.wait_served(1));
    EXPECT_TRUE(hostile.served()[0].hung_up);
    EXPECT_EQ(w.unprocessed(), 3u);
}

TEST(AiReplies, LogShowsALongReplyCut) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    // JSON allows blanks after the opening bracket, so this is still a valid reply with one topic,
    // only about 300,000 bytes longer. It relies on one_topic_reply() beginning with "[", which
    // substr(1) drops.
    const std::string reply = "[" + std::string(300000, ' ') + one_topic_reply().substr(1);
    w.server.enqueue(ChatReply::text(reply));
    auto p = w.processor();

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 1);

    auto messages = w.log.messages();
    // rfind with position 0 tests for a prefix: it looks for a match at the start only and does
    // not search the rest of a long message.
    auto shown = std::find_if(messages.begin(), messages.end(),
                              [](const std::string& m) { return m.rfind("Response text: ", 0) == 0; });
    ASSERT_NE(shown, messages.end());
    // The 100 extra characters leave room for the label in front and the note on the cut behind.
    EXPECT_LE(shown->size(), AIProcessor::kLoggedReplyCharacters + 100);
    EXPECT_NE(shown->find("(cut; the reply holds " + std::to_string(reply.size()) + " bytes)"), std::string::npos);
    // Only the log line is shortened. The topic stands behind the blanks, so a parser given the
    // cut text would have found nothing to store.
    EXPECT_EQ(test::all_tasks(w.db).size(), 1u);
}

// The limit is the whole request's, as the README promises ("600 s in all"): an answer that
// trickles past it is not tried again, so a run never takes three times the limit.
TEST(AiReplies, RequestEndsAtItsOverallLimitHoweverTheServicePacesIt) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    w.db.get_or_create_scheduled_run(kRun);
    // A blank every 50 ms keeps every read short; the whole answer would take two seconds.
    w.server.set_default_reply(
        ChatReply::trickled(ChatReply::text(one_topic_reply()), 40, std::chrono::milliseconds(50)));
    auto p = w.processor();
    // The last value is the limit for the whole request, 0.3 s, which the expected message
    // repeats. The second, 1 s for a read, is not reached by gaps of 50 ms, so only the overall
    // limit can end this request.
    p->set_request_timeouts({std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::milliseconds(300)});

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);

    EXPECT_EQ(w.server.attempts(), 1u);
    // Running into the overall limit is not followed by a back-off, unlike a service that stays
    // silent until the read limit, which is tried three times.
    EXPECT_TRUE(w.sleeper->calls().empty());
    EXPECT_TRUE(w.log.contains(
        "Error processing log group: Connection error: no complete answer from the service within 0.3 s"))
        << w.log.joined();
    EXPECT_EQ(w.unprocessed(), 3u);
    EXPECT_TRUE(test::all_tasks(w.db).empty());
}

// Checks that the records of a reply are saved together or not at all, whichever of the two tables
// refuses the insert.
TEST(AiReplies, RepliesWhoseRecordsTheStoreRefusesLeaveThePhrasesForALaterRun) {
    struct Case {
        const char* name;
        const char* refused_table;
    } cases[] = {{"summaries refused", "tasks"}, {"actions refused", "actions"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiWorld w(make_local(2026, 5, 1, 15, 0));
        say_three(w);
        w.db.get_or_create_scheduled_run(kRun);
        {
            // The store fails every insert into the table, as a full disk would.
            SQLite::Database raw((w.dir / "zuvo.db").string(), SQLite::OPEN_READWRITE);
            // RAISE(ABORT) makes the insert fail with the given text, which is why "disk full"
            // turns up in the expected message. The second connection is closed at the end of this
            // block, before the processor needs the store.
            raw.exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.refused_table +
                     " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        }
        w.server.enqueue(ChatReply::text(one_topic_reply()));
        auto p = w.processor();

        EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);

        EXPECT_EQ(w.unprocessed(), 3u);
        // The two records are the summary and the action of the one topic; the three logs are the
        // phrases it was made from.
        EXPECT_TRUE(w.log.contains("Error processing log group: the reply's 2 summary and action record(s) could "
                                   "not be saved (disk full); none is stored and the group's 3 log(s) stay "
                                   "unprocessed"))
            << w.log.joined();
        EXPECT_FALSE(w.log.contains("Successfully processed group"));
        EXPECT_TRUE(w.log.contains("No intervals processed for scheduled run at " + kRun));
        // Nothing of the reply stays behind, so sending the group again makes one copy, not two.
        EXPECT_TRUE(test::all_tasks(w.db).empty());
        // The second part of the result is the total number of actions, here checked without
        // looking at the rows.
        EXPECT_EQ(test::stored_actions(w.db, 1, 10).second, 0);
        // With the trigger gone the same interval is run once more. Its phrases were left
        // unprocessed, so they are sent again, and the counts of one show that the first try left
        // no copy.
        SQLite::Database((w.dir / "zuvo.db").string(), SQLite::OPEN_READWRITE).exec("DROP TRIGGER refuse");
        w.server.enqueue(ChatReply::text(one_topic_reply()));
        EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 1);
        EXPECT_EQ(test::all_tasks(w.db).size(), 1u);
        EXPECT_EQ(test::stored_actions(w.db, 1, 10).second, 1);
    }
}

// A reply with tens of thousands of action items, and a quit while it is being stored (here the
// store is held by another program, so the save is certain to be under way): the quit ends the
// save at once, nothing of the reply stays and the interval is left for the next start.
TEST(AiReplies, QuittingWhileABigReplyIsStoredRollsItBackAndLeavesTheIntervalUnprocessed) {
    // Twenty seconds past 15:00 the interval has just ended, so the catch-up finds it due.
    AiWorld w(make_local(2026, 5, 1, 15, 0, 20));
    say_three(w);
    // Set again after the phrases were added, so the catch-up starts from this time whatever
    // say_at did to the clock.
    w.clock.set(make_local(2026, 5, 1, 15, 0, 20));
    std::string items;
    // Builds 40,000 items, with a comma before each but the first, so that the list stays valid
    // JSON.
    for (int i = 0; i < 40000; ++i) items += std::string(i ? "," : "") + R"({"task": "Item )" + std::to_string(i) + R"("})";
    const std::string reply = R"([{"topic_title": "Everything", "action_items": [)" + items + "]}]";
    // The service keeps this answer back until release_held(), which gives the test time to lock
    // the store first.
    w.server.enqueue(ChatReply::held(ChatReply::text(reply)));
    auto p = w.processor();
    p->start_catch_up({});
    // When the prompt is logged the phrases have already been read, so the lock taken next meets
    // the save and not the reading.
    w.log.wait_for("User prompt: ");
    SQLite::Database other((w.dir / "zuvo.db").string(), SQLite::OPEN_READWRITE);
    // An exclusive transaction keeps other connections from writing until it ends. The processor
    // therefore cannot finish its save, however fast the machine is.
    other.exec("BEGIN EXCLUSIVE");
    w.server.release_held();
    // This line is logged once the answer has arrived. From here on the processor can only be
    // parsing or trying to save.
    w.log.wait_for("Response text: ");
    const auto quit_at = std::chrono::steady_clock::now();
    // Destroying the processor is what quitting does to it. The lock is still held at this point,
    // so a destructor that waited for the save to succeed would be stuck until the database gave
    // up waiting.
    p.reset();
    // The duration goes into the test report as a property; no limit is checked, so a slow machine
    // does not fail the test.
    const double quit_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit_at).count();
    ::testing::Test::RecordProperty("quit_seconds", std::to_string(quit_seconds));
    // Released before the checks, which read the store through another connection.
    other.exec("ROLLBACK");

    EXPECT_TRUE(w.log.contains("interrupted by quitting and rolled back; the group's 3 log(s) stay unprocessed"))
        << w.log.joined().substr(0, 2000);
    EXPECT_EQ(w.unprocessed(), 3u);
    EXPECT_TRUE(test::all_tasks(w.db).empty());
    EXPECT_EQ(test::stored_actions(w.db, 1, 10).second, 0);
    // Unlike a failed reply, after which the run is marked all the same, an interrupted run stays
    // open. That is what lets the next start pick the interval up again.
    EXPECT_FALSE(w.db.is_scheduled_run_processed(kRun));
}

// The sleeper records the waits that the processor asks for, so the delays can be checked as
// numbers.
TEST(AiReplies, RetriesWaitAsTheServiceAsksAndBackOffOtherwise) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    // 1200 ms is asked for in the header and must be used as it is. The processor's own first
    // delay would be at most 0.5 s, so the two cannot be confused.
    w.server.enqueue(ChatReply::rate_limited(1200));
    w.server.enqueue(ChatReply::server_error());
    w.server.enqueue(ChatReply::text(one_topic_reply()));
    auto p = w.processor();

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 1);

    auto waits = w.sleeper->calls();
    // Two waits belong to three attempts; the assertion also guards the two indexes below.
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_DOUBLE_EQ(waits[0], 1.2);  // retry-after-ms
    EXPECT_GT(waits[1], 0.75);        // 1 s less up to a quarter of jitter
    EXPECT_LE(waits[1], 1.0);
    EXPECT_EQ(w.server.requests().size(), 3u);
}

// The processor's own delay starts at 0.5 s and doubles with each retry up to 8 s: after one retry
// 1 s, after five 16 s, which is capped. The random share then takes off up to a quarter. A delay
// from the service is used without jitter, but only if it is above zero and no more than a minute.
TEST(AiReplies, RetryDelayHonoursTheServiceWithinAMinute) {
    using H = std::multimap<std::string, std::string>;
    struct Case {
        int retries_done;
        // A plain multimap compares names with their case, so the lookup itself has to ignore it:
        // "Retry-After-Ms" with 250 must give 0.25 s.
        H headers;
        double random01, expected;
    } cases[] = {
        {0, {}, 0.0, 0.5},
        {1, {}, 0.0, 1.0},
        {5, {}, 0.0, 8.0},                      // capped
        {0, {}, 0.999999, 0.5 * 0.75000025},    // jitter takes at most a quarter
        {0, {{"Retry-After-Ms", "250"}}, 0.5, 0.25},
        {0, {{"retry-after", "3"}}, 0.5, 3.0},
        {0, {{"retry-after", "61"}}, 0.0, 0.5},  // beyond a minute: own back-off
        {0, {{"retry-after", "0"}}, 0.0, 0.5},
        {0, {{"retry-after", "soon"}}, 0.0, 0.5},
        {0, {{"retry-after", "1.5"}}, 0.0, 1.5},
        {0, {{"retry-after-ms", " 2500.5 "}}, 0.0, 2.5005},
        {0, {{"retry-after", "1,5"}}, 0.0, 0.5},  // not how a service writes a number
    };
    // As in the running program, where Qt has applied the user's locale.
    CommaDecimalLocale german;
    // Where the locale writes decimals with a comma, the C number functions stop at the point of
    // "1.5" and accept "1,5". Without such a locale the last rows would pass even if the parser
    // depended on it, so its absence fails the test instead of weakening it.
    ASSERT_TRUE(german.active()) << CommaDecimalLocale::kName << " is not installed (scripts/install-deps.sh)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_NEAR(retry_delay_seconds(c.retries_done, c.headers, c.random01), c.expected, 1e-9);
    }
}

TEST(AiReplies, ReplySlowerThanTheTimeOutFailsAfterTwoRetries) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    w.db.get_or_create_scheduled_run(kRun);
    // Set as the default and not queued, because each of the three attempts must meet the same
    // silence.
    w.server.set_default_reply(ChatReply::held(ChatReply::text(one_topic_reply())));
    auto p = w.processor();
    // The second value lets a read wait 150 ms. No byte arrives, so each attempt ends there, and
    // the limit for the whole request is left as it was.
    p->set_request_timeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(150)});

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);
    // Lets go of the answers still held back, so the service is not left waiting on them when the
    // world is taken down.
    w.server.release_held();

    // The first attempt and two retries. The run is marked even so, and the phrases stay for a
    // later one.
    EXPECT_EQ(w.server.attempts(), 3u);
    EXPECT_TRUE(w.log.contains("Error processing log group: Connection error: no complete answer")) << w.log.joined();
    EXPECT_EQ(w.unprocessed(), 3u);
    EXPECT_TRUE(w.db.is_scheduled_run_processed(kRun));
}

TEST(AiReplies, RefusedConnectionIsRetriedThenReported) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    // A port with nothing listening: bind one, learn its number, let it go.
    std::string dead_url;
    {
        // The server is destroyed at the end of the block, which frees the port while its address
        // lives on in dead_url.
        ChatCompletionsServer gone(kTestKey);
        dead_url = gone.base_url();
    }
    install_ai_settings(kTestKey, dead_url);
    auto p = w.processor();

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);
    // Two waits mean three attempts. They are counted at the sleeper, as there is no server here
    // to count requests.
    EXPECT_EQ(w.sleeper->calls().size(), 2u);
    EXPECT_TRUE(w.log.contains("Error processing log group: Connection error: could not connect")) << w.log.joined();
    EXPECT_EQ(w.unprocessed(), 3u);
}

// Pins the text that the service receives down to the last blank, so a change in formatting cannot
// slip in unnoticed.
TEST(AiRequest, UserPromptAndBodyAreExactlyWhatTheServiceGets) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    // The quarter second checks that a fraction is written with six digits, ".250000", while the
    // next phrase, on a full second, gets none.
    w.say_at(make_local(2026, 5, 1, 13, 5) + std::chrono::milliseconds(250), "Café notes 👍", {"Notes", "Terminal"});
    w.say_at(make_local(2026, 5, 1, 14, 10), "call \"Bob\"\tback", {});
    w.say_at(make_local(2026, 5, 1, 15, 0), "next interval", {});  // its end is exclusive
    w.server.enqueue(ChatReply::text(one_topic_reply()));
    auto p = w.processor();

    ASSERT_EQ(p->process_logs_for_scheduled_time(kRun), 1);

    auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(w.server.violations().empty());
    // Characters outside ASCII are sent as escapes, the emoji as a surrogate pair. Application
    // names are joined with a comma and a blank, and a phrase without any gives an empty text, not
    // a missing key.
    const std::string expected_json =
        "[\n"
        "  {\n"
        "    \"speech_text\": \"Caf\\u00e9 notes \\ud83d\\udc4d\",\n"
        "    \"application_name\": \"Notes, Terminal\",\n"
        "    \"timestamp\": \"2026-05-01 13:05:00.250000\"\n"
        "  },\n"
        "  {\n"
        "    \"speech_text\": \"call \\\"Bob\\\"\\tback\",\n"
        "    \"application_name\": \"\",\n"
        "    \"timestamp\": \"2026-05-01 14:10:00\"\n"
        "  }\n"
        "]";
    // The padding of twelve blanks stands before the headings, the first line of the JSON and the
    // interval, and once more at the very end. The further lines of the JSON have only their own
    // indentation.
    const std::string pad(12, ' ');
    EXPECT_EQ(requests[0].user_prompt, "\n" + pad + "User dectations:\n" + pad + expected_json + "\n\n" + pad +
                                           "time_interval:\n" + pad + "12:00 PM to 03:00 PM\n" + pad);
    // The system prompt must be the content of the shipped file without any change.
    EXPECT_EQ(requests[0].system_prompt, read_file(shipped_prompt_path()));
    EXPECT_TRUE(w.log.contains("Combined text: " + expected_json));
    EXPECT_TRUE(w.log.contains("Interval duration: 12:00 PM to 03:00 PM"));
    EXPECT_TRUE(w.log.contains("Processing 2 logs from interval: 2026-05-01 12:00:00 to 2026-05-01 15:00:00"));
    EXPECT_EQ(w.unprocessed(), 1u);  // the phrase at 15:00:00 belongs to the next interval
}

TEST(AiRequest, ModelIsTheSetting) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    // The settings are filled in by hand because install_ai_settings() takes only a key and an
    // address, and this test needs another model. They must be installed before the processor is
    // made.
    Settings s;
    s.ai_api_key = kTestKey;
    s.ai_base_url = w.server.base_url();
    s.ai_model = "llama3.1:8b-instruct";
    install_settings(s);
    // Without this the service would report the unusual model as a violation, which the check
    // after the run would then show.
    w.server.set_expected_model("llama3.1:8b-instruct");
    say_three(w);
    w.server.enqueue(ChatReply::text(one_topic_reply()));
    auto p = w.processor();

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 1);

    EXPECT_TRUE(w.server.violations().empty()) << w.server.violations().front();
    auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body["model"], "llama3.1:8b-instruct");
    EXPECT_EQ(requests[0].body["max_tokens"], 6000);
    // The default is checked on an untouched Settings object, apart from the request above.
    EXPECT_EQ(Settings{}.ai_model, "gpt-4o");
}

// Tests the body builder alone, with texts that need escaping or are not valid UTF-8. Each broken
// byte must become one replacement character, the three bytes EF BF BD, because JSON text has to
// be Unicode.
TEST(AiRequest, BodyCarriesAnyPromptTextIntact) {
    struct Case {
        std::string text, received;
    } cases[] = {
        {"plain", "plain"},
        {"quotes \" and \\ backslash / slash", "quotes \" and \\ backslash / slash"},
        {"controls \x01\x1f\b\f\n\r\t and DEL \x7f", "controls \x01\x1f\b\f\n\r\t and DEL \x7f"},
        {"Zoë 😀 €", "Zoë 😀 €"},
        {"broken \xc3 and \xff", "broken \xef\xbf\xbd and \xef\xbf\xbd"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The exclamation mark tells the user text from the system text, so swapped messages would
        // be noticed.
        auto body = nlohmann::json::parse(build_request_body(c.text, c.text + "!"));
        EXPECT_EQ(body["messages"][0]["content"], c.received);
        EXPECT_EQ(body["messages"][1]["content"], c.received + "!");
        // Comparing the whole body also rules out extra fields. nlohmann::json keeps object keys
        // sorted, so the expected text lists them alphabetically whatever order the builder wrote
        // them in.
        EXPECT_EQ(body.dump(), R"({"max_tokens":6000,"messages":[{"content":)" + body["messages"][0]["content"].dump() +
                                   R"(,"role":"system"},{"content":)" + body["messages"][1]["content"].dump() +
                                   R"(,"role":"user"}],"model":"gpt-4o","temperature":0.5})");
    }
}

// A damaged phrase must not block its group: if it made the request fail, the same interval would
// fail again on every run.
TEST(AiRequest, PhraseThatIsNotUtf8IsSentWithReplacementCharacters) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    w.say_at(make_local(2026, 5, 1, 13, 0), "bad \xff\xfe byte");
    w.server.enqueue(ChatReply::text(one_topic_reply()));
    auto p = w.processor();

    ASSERT_EQ(p->process_logs_for_scheduled_time(kRun), 1);
    auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].user_prompt.find(R"("speech_text": "bad \ufffd\ufffd byte")"), std::string::npos)
        << requests[0].user_prompt;
    EXPECT_EQ(w.unprocessed(), 0u);
}

// Two runs with the same processor show that the file is not kept in memory: the second run
// notices that it has gone.
TEST(AiRequest, PromptFileIsReadAnewWithLineEndsMadeLineFeedsAndFallsBackWhenMissing) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    w.server.set_default_reply(ChatReply::text(one_topic_reply()));
    auto p = w.processor();
    auto prompt = w.dir / "zuvo_prompt.txt";
    p->set_prompt_path(prompt);

    // Holds a Windows line end, a lone carriage return and a plain line feed; each must arrive as
    // a single line feed.
    write_file(prompt, "Line one\r\nLine two\rLine three\n");
    w.say_at(make_local(2026, 5, 1, 13, 0), "first");
    ASSERT_EQ(p->process_logs_for_scheduled_time("2026-05-01 15:00:00"), 1);

    std::filesystem::remove(prompt);
    // Falls into the following interval, 15:00 to 18:00, since the first phrase has already been
    // processed with its own.
    w.say_at(make_local(2026, 5, 1, 17, 0), "second");
    ASSERT_EQ(p->process_logs_for_scheduled_time("2026-05-01 18:00:00"), 1);

    auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].system_prompt, "Line one\nLine two\nLine three\n");
    EXPECT_EQ(requests[1].system_prompt, AIProcessor::kFallbackPrompt);
    // Once, for the second run only; the first read its file without complaint.
    EXPECT_EQ(w.log.count("Error reading prompt file: "), 1u);
}

TEST(AiRequest, PromptThatIsNoRegularFileTakesTheFallback) {
    // A FIFO would block the run and quitting until some program wrote to it; a folder would
    // read as an empty prompt.
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ can only be used in a function without a result. A
        // failure there leaves just the lambda, not the test.
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiWorld w(make_local(2026, 5, 1, 15, 0));
        auto prompt = w.dir / "zuvo_prompt.txt";
        c.make(prompt);
        say_three(w);
        w.server.enqueue(ChatReply::text(one_topic_reply()));
        auto p = w.processor();
        p->set_prompt_path(prompt);

        // The run succeeds with the fallback, so a bad prompt file costs the wording but not the
        // phrases.
        EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 1);

        auto requests = w.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].system_prompt, AIProcessor::kFallbackPrompt);
        EXPECT_EQ(w.log.count("Error reading prompt file: '" + prompt.string() + "' is not a regular file"), 1u)
            << w.log.joined();
    }
}

// Ties the shipped prompt to the mapping: a key that the prompt no longer asks for would leave
// summaries with default values without any error.
TEST(AiRequest, ShippedPromptAsksForTheReplyContract) {
    std::string prompt = read_file(shipped_prompt_path());
    for (const char* key : {"\"topic_title\"", "\"summary\"", "\"primary_app_context\"", "\"activity_type\"",
                            "\"action_items\"", "\"task\"", "\"assignee_context\"", "\"priority\"", "\"due_date\""})
        EXPECT_NE(prompt.find(key), std::string::npos) << key;
    // The prompt goes into a JSON body, where broken bytes would be replaced.
    EXPECT_TRUE(is_valid_utf8(prompt));
}

TEST(AiKey, RejectedKeyNeverReachesTheLogNotEvenMasked) {
    // The key given here is the one the service accepts; the settings installed below hold a
    // different one, so the request is answered with 401.
    AiWorld w(make_local(2026, 5, 1, 15, 0), "sk-the-right-key-000000000000");
    init_test_logging(w.dir.path());
    const std::string wrong = "sk-wrong-9f8e7d6c5b4a39281706";
    install_ai_settings(wrong, w.server.base_url());
    say_three(w);
    w.db.get_or_create_scheduled_run(kRun);
    // No callback: messages go to the file log.
    auto p = std::make_unique<AIProcessor>(w.store);
    p->set_clock(w.clock.clock());
    p->set_sleeper(w.sleeper);
    p->set_prompt_path(shipped_prompt_path());

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);

    EXPECT_EQ(w.server.attempts(), 1u);  // 401 is not retried
    std::string logged = read_file(w.dir / "app_log.txt");
    EXPECT_NE(logged.find("Error processing log group: Error code: 401 - Incorrect API key provided: "),
              std::string::npos)
        << logged;
    // Looks for the whole key, its first six characters, its last four and the bare "sk-". The
    // service masks the middle of a key in its message, so the ends are what could still show.
    for (const std::string& part : {wrong, wrong.substr(0, 6), wrong.substr(wrong.size() - 4), std::string("sk-")})
        EXPECT_EQ(logged.find(part), std::string::npos) << part;
    EXPECT_EQ(w.unprocessed(), 3u);
    EXPECT_TRUE(w.db.is_scheduled_run_processed(kRun));
}

// Every byte the store keeps on disk, the write-ahead log included.
std::string store_bytes(const std::filesystem::path& db) {
    std::string all = read_file(db);
    std::error_code ec;
    // Recent writes may stand only in a side file, so a search of the main file alone could miss
    // them. The error code version of exists() does not throw if a file cannot be examined.
    for (const char* suffix : {"-wal", "-journal"})
        if (std::filesystem::exists(db.string() + suffix, ec)) all += read_file(db.string() + suffix);
    return all;
}

// A service that quotes the key back, whole or cut: in an error body that is no JSON (cut for the
// log after the key is taken out, not before), and in a reply that is otherwise fine. No run of 8
// characters of the key reaches the log file or the store.
TEST(AiKey, KeyQuotedByTheServiceReachesNeitherTheLogNorTheStore) {
    // Unlike the shared test key, no 8 characters of this one stand in temporary folder names.
    const std::string key = "sk-Q7mZ2pX9vR4tL8wK3nB6yH1cJ5dF0gAe";
    // The world and the settings share this key, so requests are accepted and any trace of it
    // comes from the service's answers.
    AiWorld w(make_local(2026, 5, 1, 15, 0), key);
    install_ai_settings(key, w.server.base_url());
    init_test_logging(w.dir.path());
    // The key 270 characters in: a cut at 300 left all but its last characters before.
    const std::string filler(266, '-');
    // Fills in the status and the body by hand, because ChatReply::error() takes the parts of a
    // regular error message and this body must not be JSON.
    auto not_json = [](std::string body) {
        ChatReply r;
        r.status = 400;
        r.body = std::move(body);
        return r;
    };
    // The key starts 277 characters in and is 35 long, so a cut at 300 would fall inside it and
    // leave 23 characters that no longer match the whole key.
    w.server.enqueue(not_json("<html>" + filler + " key=" + key + " rejected</html>"));
    // Lacks the last character of the key, so a search for the complete key would not find it.
    w.server.enqueue(not_json(filler + "key=" + key.substr(0, key.size() - 1)));
    // A masked form: fourteen characters from the middle, three bullets and the last four. The
    // fourteen are longer than the allowed run and have no "sk-" in front to give them away.
    w.server.enqueue(not_json("masked " + key.substr(3, 14) + "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2" +
                              key.substr(key.size() - 4)));
    // The only good answer. It carries the key in the topic title, the way by which it could reach
    // the store.
    w.server.enqueue(ChatReply::text(one_topic_reply("Budget for key " + key)));
    say_three(w);
    w.db.get_or_create_scheduled_run(kRun);
    auto p = std::make_unique<AIProcessor>(w.store);  // messages go to the log file
    p->set_clock(w.clock.clock());
    p->set_sleeper(w.sleeper);
    p->set_prompt_path(shipped_prompt_path());
    // A 400 is not retried, so each round uses up exactly one of the three queued errors and the
    // good reply is left for the call after the loop.
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(p->process_log_group(test::unprocessed_logs(w.db, 100), make_local(2026, 5, 1, 12, 0),
                                       make_local(2026, 5, 1, 15, 0)),
                  false);
    }
    EXPECT_TRUE(p->process_log_group(test::unprocessed_logs(w.db, 100), make_local(2026, 5, 1, 12, 0),
                                     make_local(2026, 5, 1, 15, 0)));

    const std::string logged = read_file(w.dir / "app_log.txt");
    // With the key replaced first, the quoted part is 296 characters long and survives the cut at
    // 300 whole. Seeing " rejected" here therefore shows that the replacement came before the cut.
    EXPECT_NE(logged.find("Error code: 400 - <html>" + filler + " key=[redacted] rejected"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Response text: "), std::string::npos);
    // A search for the whole key would miss the shortened and masked forms, so any run of the key
    // of the given length counts.
    EXPECT_FALSE(holds_part_of(logged, key, kKeyPieceRun)) << logged;
    const auto tasks = test::all_tasks(w.db);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Budget for key [redacted]");
    EXPECT_FALSE(holds_part_of(store_bytes(w.dir / "zuvo.db"), key, kKeyPieceRun));
    EXPECT_EQ(w.unprocessed(), 0u);
}

TEST(AiKey, ServiceWithAnUntrustedCertificateNeverSeesTheKey) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    w.db.get_or_create_scheduled_run(kRun);
    // A TLS service on the loopback address with a self-signed certificate.
    auto cert = w.dir / "cert.pem", key = w.dir / "key.pem";
    std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                            key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    ASSERT_TRUE(tls.is_valid());
    // Atomic because the handler counts on a thread of the server while the test reads it here.
    std::atomic<int> reached{0};
    tls.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++reached;
        res.set_content("{}", "application/json");
    });
    int port = tls.bind_to_any_port("127.0.0.1");
    std::thread server([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    install_ai_settings(kTestKey, "https://127.0.0.1:" + std::to_string(port) + "/v1");
    auto p = w.processor();

    // An EXPECT on purpose of the thread below: leaving the test early would destroy a thread that
    // is still joinable, which ends the program.
    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);
    // The server must stop before the join, as listen_after_bind() returns only then.
    tls.stop();
    server.join();

    // The handler runs only after a completed handshake, so zero means that no request, and with
    // it no Authorization header, was sent.
    EXPECT_EQ(reached, 0);
    EXPECT_TRUE(w.log.contains("Error processing log group: Connection error: the service's certificate is not trusted"))
        << w.log.joined();
    EXPECT_TRUE(w.sleeper->calls().empty());  // an untrusted peer is not asked again
    EXPECT_EQ(w.unprocessed(), 3u);
}

// Covers the key in full, a form masked with asterisks and a different key that merely starts with
// "sk-". Quotes and the full stop around them must stay, so the message remains readable.
TEST(AiKey, RedactionRemovesKeysAndMaskedEchoes) {
    const std::string key = "sk-abcdef1234567890";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Error code: 401 - Incorrect API key provided: sk-abc*********7890. See docs.",
         "Error code: 401 - Incorrect API key provided: [redacted]. See docs."},
        {"echo " + key + " end", "echo [redacted] end"},
        {"key 'sk-other_Key-1' here", "key '[redacted]' here"},
        {"nothing secret", "nothing secret"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_ai_key(c.in, key), c.out);
}

// The service's message is not bounded: one long word in it must neither crash the key
// scrubbing nor let the masked key through, and the log gets its start, once.
TEST(AiKey, LongErrorMessageIsScrubbedCutAndReportedOnce) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    say_three(w);
    w.db.get_or_create_scheduled_run(kRun);
    const std::string word(300000, 'x');
    // The masked key stands behind the long word, far beyond the cut, so the scrubbing has to cope
    // with the full 300,000 characters first.
    w.server.enqueue(ChatReply::error(400, word + " key sk-zuv***********a5b4 refused", "invalid_request_error",
                                      std::nullopt));
    auto p = w.processor();

    EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);
    EXPECT_TRUE(w.log.contains("Error processing log group: Error code: 400 - " + word.substr(0, 300) + "… (cut; "))
        << w.log.joined().substr(0, 2000);
    EXPECT_EQ(count_occurrences(w.log.joined(), "Error code: 400"), 1u);
    // Bounds the log as a whole, so the long word cannot come back through some other message.
    EXPECT_LT(w.log.joined().size(), 20000u);
    EXPECT_EQ(w.log.joined().find("a5b4"), std::string::npos);
    EXPECT_EQ(w.unprocessed(), 3u);
}

// An unusable setting still gives a processor object, which callers can ask and pass on; it just
// reports itself unavailable and its scheduler does not start.
TEST(AiAvailability, ProcessorWithoutUsableServiceStartsNothing) {
    struct Case {
        const char* name;
        std::string key, base_url;
        std::string first_message;
    } cases[] = {
        {"empty key", "", "http://127.0.0.1:9/v1",
         "Warning: API_KEY not found in API. To turn AI notes on, set ai_api_key in settings.ini (or "
         "ZUVO_AI_API_KEY), or the Key under \"AI notes\" in the settings window."},
        {"address that is no http address", kTestKey, "ftp://127.0.0.1/v1", "Error initializing OpenAI client: "},
        {"plain http to another machine", kTestKey, "http://ai.example.test/v1", "Error initializing OpenAI client: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Built without the usual world, as no service is needed: each row must be refused before
        // anything is sent.
        auto db = std::make_shared<Database>(dir / "zuvo.db");
        install_ai_settings(c.key, c.base_url);
        LogRecorder log;
        auto p = create_ai_processor(db, log.callback());
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->is_available());
        start_ai_processing(p.get(), log.callback());
        EXPECT_FALSE(p->scheduler_running());
        auto messages = log.messages();
        // Exactly two messages: the reason from creating the processor, then the notice from
        // trying to start it.
        ASSERT_EQ(messages.size(), 2u) << log.joined();
        EXPECT_EQ(messages[0].rfind(c.first_message, 0), 0u) << messages[0];
        EXPECT_EQ(messages[1], "AI processing not available (check API for API_KEY)");
        // An empty text is found at position 0 of any message, so the search makes sense only in
        // rows that have a key.
        if (!c.key.empty()) {
            EXPECT_EQ(messages[0].find(c.key), std::string::npos);
        }
    }
}

// A line break in the key would end the Authorization header and start one of the caller's
// choosing: such a key is refused before anything is sent.
TEST(AiKey, KeyWithControlCharactersIsRefusedAndNothingIsSent) {
    // The length is passed for the key with a NUL, since a string made from the bare literal would
    // end there and become the harmless "nul". A blank inside a key is refused too.
    for (const auto& bad : {std::string("k3y\r\nX-Injected: yes"), std::string("k3y\nX"),
                                  std::string("tab\tkey"), std::string("nul\0key", 7), std::string("sp ace")}) {
        // PrintToString writes control characters as escapes, so a failing row can be told from
        // the others.
        SCOPED_TRACE(testing::PrintToString(bad));
        AiWorld w(make_local(2026, 5, 1, 15, 0), bad);
        install_ai_settings(bad, w.server.base_url());
        say_three(w);
        w.db.get_or_create_scheduled_run(kRun);
        auto p = w.processor();
        EXPECT_FALSE(p->is_available());
        EXPECT_EQ(p->process_logs_for_scheduled_time(kRun), 0);
        EXPECT_EQ(w.server.attempts(), 0u);
        EXPECT_TRUE(w.log.contains("Error initializing OpenAI client: The AI key (ai_api_key) holds control characters"))
            << w.log.joined();
        // The reason names the setting but must not quote its value, or the line break would also
        // start a line of its own in the log.
        EXPECT_FALSE(w.log.contains("Injected")) << w.log.joined();
        EXPECT_EQ(w.unprocessed(), 3u);
    }
}

TEST(AiAvailability, AvailableProcessorIsReportedEnabled) {
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    auto p = create_ai_processor(w.store, w.log.callback());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->is_available());
    // Compares the complete list, so any additional warning for a good configuration fails the
    // test.
    EXPECT_EQ(w.log.messages(), std::vector<std::string>{"AI processing enabled"});
}

TEST(AiAvailability, BaseAddressForms) {
    struct Case {
        const char* url;
        bool ok;
        // The origin always names the port, 443 or 80 when the address gives none, and keeps the
        // spelling of the host. The prefix loses a closing slash, so "/v1/" and "/v1" lead to the
        // same request path.
        std::string origin, prefix;
    } cases[] = {
        {"https://api.openai.com/v1", true, "https://api.openai.com:443", "/v1"},
        {"https://api.openai.com/v1/", true, "https://api.openai.com:443", "/v1"},
        {"http://localhost:11434/v1", true, "http://localhost:11434", "/v1"},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080", ""},
        {"http://[::1]:8000/openai/v1", true, "http://[::1]:8000", "/openai/v1"},
        {"http://LocalHost:11434/v1", true, "http://LocalHost:11434", "/v1"},
        {"http://127.255.0.9", true, "http://127.255.0.9:80", ""},
        {"http://[0:0:0:0:0:0:0:1]:8000", true, "http://[0:0:0:0:0:0:0:1]:8000", ""},
        {"http://10.0.0.5:8000/v1", false, "", ""},
        // Names that merely start like a loopback address resolve wherever their owner likes.
        {"http://127.evil.example/v1", false, "", ""},
        {"http://127.0.0.1.nip.io/v1", false, "", ""},
        {"http://localhost.evil.example/v1", false, "", ""},
        {"http://127.1/v1", false, "", ""},
        {"http://[::ffff:8.8.8.8]/v1", false, "", ""},
        {"api.openai.com/v1", false, "", ""},
        {"https://host:99999/v1", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Refused addresses must throw this type of exception, and the loop moves on because there
        // is no endpoint left to compare.
        if (!c.ok) {
            EXPECT_THROW(parse_chat_endpoint(c.url), std::invalid_argument);
            continue;
        }
        auto e = parse_chat_endpoint(c.url);
        EXPECT_EQ(e.origin(), c.origin);
        EXPECT_EQ(e.path_prefix, c.prefix);
    }
}

}  // namespace
}  // namespace zuvo::test
