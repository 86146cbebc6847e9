// How each topic and action item of a reply becomes a stored summary and action, and which
// malformed replies fail their group.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai/reply.h"
#include "ai/request.h"
#include "ai_test_support.h"

namespace zuvo::test {
namespace {

// The summary a topic should turn into, compared field by field with the stored row. An empty due
// means that no due date was kept; an empty description also matches a row that holds none.
struct TaskWant {
    std::string title, description, category, priority, due;
};
// An action item has no expected assignee of its own: someone other than "Me" shows up as a
// bracketed prefix of the title, as in "[Anna] Review slides".
struct ActionWant {
    std::string title, due;
};
// One reply and all it should leave behind. Tasks and actions stand in the order of their ids, and
// messages are pieces of text that must each occur in the log. With ok false the reply counts as
// failed as a whole, so both lists are empty in those rows.
struct MapCase {
    const char* name;
    std::string reply;
    bool ok;
    std::vector<TaskWant> tasks;
    std::vector<ActionWant> actions;
    std::vector<std::string> messages;
};

// Runs each reply through the real path: a phrase is stored, the local service answers, the
// processor parses, maps and saves, and the rows are read back from the store. Failures deep in
// the reply matter as much as the values: a bad second topic or action item must also undo what
// came before it.
TEST(AiMapping, TopicsAndActionItemsBecomeRecords) {
    // Priorities are lower-cased ("HIGH" gives "high"), and an unknown one such as "urgent" gives
    // "medium". The words "None" and "NULL" and a JSON null all mean no due date. An action item
    // with neither text nor a named assignee is dropped, while an empty task for Bob is kept as
    // "[Bob] ", so the seven items of the assignee row make five actions. Types are strict where a
    // default would hide a malformed reply: a null priority fails, a missing one does not.
    std::vector<MapCase> cases = {
        {"all keys of the contract",
         R"([{"topic_title": "Quarterly budget", "summary": "Numbers for Anna.", "primary_app_context": "Mail",
              "activity_type": "planning",
              "action_items": [
                {"task": "Send the budget", "assignee_context": "Me", "priority": "HIGH", "due_date": "Friday"},
                {"task": "Review slides", "assignee_context": "Anna", "priority": "low", "due_date": "None"}]}])",
         true,
         {{"Quarterly budget", "Numbers for Anna.", "Mail", "high", "Friday"}},
         {{"Send the budget", "Friday"}, {"[Anna] Review slides", ""}},
         {"for topic 'Mail' (type: planning): Quarterly budget", ": [Anna] Review slides",
          "1 task(s) and 2 action(s) created from 1 log(s)"}},
        {"alternative keys, no action items",
         R"([{"title": "Alt title", "description": "Alt text", "category": "Terminal"}])", true,
         {{"Alt title", "Alt text", "Terminal", "medium", ""}}, {}, {"(type: active_work): Alt title"}},
        {"empty primary keys fall back to the alternatives",
         R"([{"topic_title": "", "title": "Alt", "summary": "", "description": "D", "primary_app_context": "",
              "category": "Slack", "action_items": ""}])",
         true, {{"Alt", "D", "Slack", "medium", ""}}, {}, {}},
        {"empty topic takes every default", R"([{}])", true, {{"Untitled Task", "", "General", "medium", ""}}, {},
         {"for topic 'General' (type: active_work): Untitled Task"}},
        {"only the first action item sets priority and due date",
         R"([{"topic_title": "A", "action_items": [{"task": "x", "priority": "urgent"},
                                                   {"task": "y", "priority": "high", "due_date": "Monday"}]},
             {"topic_title": "B", "action_items": [{"task": "z", "priority": "Low", "due_date": "NULL"}]},
             {"topic_title": "C", "action_items": [{"task": "w", "due_date": null}]}])",
         true,
         {{"A", "", "General", "medium", ""}, {"B", "", "General", "low", ""}, {"C", "", "General", "medium", ""}},
         {{"x", ""}, {"y", "Monday"}, {"z", ""}, {"w", ""}}, {}},
        {"assignees and titles of action items",
         R"([{"topic_title": "T", "action_items": [
              {"task": "Mine", "assignee_context": "Me"},
              {"task": "Lower case me is someone else", "assignee_context": "me"},
              {"task": "", "assignee_context": "Bob"},
              {"title": "From title"},
              {"task": "", "assignee_context": ""},
              {"assignee_context": "Me"},
              {"task": "Due kept as said", "due_date": "next week"}]}])",
         true, {{"T", "", "General", "medium", ""}},
         {{"Mine", ""},
          {"[me] Lower case me is someone else", ""},
          {"[Bob] ", ""},
          {"From title", ""},
          {"Due kept as said", "next week"}},
         {"1 task(s) and 5 action(s)"}},
        {"summary with a null title is not saved but its action items are",
         R"([{"topic_title": null, "title": null, "action_items": [{"task": "Still saved"}]}])", true, {},
         {{"Still saved", ""}}, {"Topic 1 has no title: its summary is not stored", "0 task(s) and 1 action(s)"}},
        {"a topic that is no object fails the group and nothing of the reply is saved",
         R"([{"topic_title": "Read first"}, "just text"])", false, {}, {},
         {"Error processing log group: topic 2 is not a JSON object"}},
        {"null action items fail", R"([{"topic_title": "T", "action_items": null}])", false, {}, {},
         {"Error processing log group: \"action_items\" of topic 1 is not a list"}},
        {"action items as an object fail", R"([{"topic_title": "T", "action_items": {}}])", false, {}, {},
         {"is not a list"}},
        {"action items as non-empty text fail", R"([{"topic_title": "T", "action_items": "call Bob"}])", false, {},
         {}, {"is not a list"}},
        {"a first priority that is no text fails", R"([{"action_items": [{"task": "x", "priority": 1}]}])", false,
         {}, {}, {"\"priority\" of action item 1 of topic 1 is not text"}},
        {"a null first priority fails", R"([{"action_items": [{"task": "x", "priority": null}]}])", false, {}, {},
         {"is not text"}},
        {"a first due date that is no text fails", R"([{"action_items": [{"task": "x", "due_date": 5}]}])", false,
         {}, {}, {"\"due_date\" of action item 1 of topic 1 is not text"}},
        {"a later action item that is no object fails the group and nothing of the reply is saved",
         R"([{"topic_title": "T", "action_items": [{"task": "ok"}, 7]}])", false, {}, {},
         {"Error processing log group: action item 2 of topic 1 is not a JSON object"}},
    };
    // Each row gets a world of its own, so ids start afresh and nothing a row stores can be
    // counted in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiWorld w(make_local(2026, 5, 1, 15, 0));
        // 13:00 lies inside the interval that ends at the scheduled time, 15:00, so the run has
        // exactly one phrase to send. That is the "1 log(s)" of the expected messages.
        w.say_at(make_local(2026, 5, 1, 13, 0), "Talked about the budget with Anna");
        w.server.enqueue(ChatReply::text(c.reply));
        auto p = w.processor();

        // The return value counts intervals that went through, not topics: a reply with three
        // topics still gives 1.
        EXPECT_EQ(p->process_logs_for_scheduled_time("2026-05-01 15:00:00"), c.ok ? 1 : 0);

        auto tasks = test::all_tasks(w.db);
        // The rows are put in id order, which is the order they were stored in, so the comparison
        // does not depend on how the store lists them.
        std::sort(tasks.begin(), tasks.end(), [](auto& a, auto& b) { return a.id < b.id; });
        // This has to stop the test on a mismatch, since the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(tasks.size(), c.tasks.size()) << w.log.joined();
        for (size_t i = 0; i < tasks.size(); ++i) {
            EXPECT_EQ(tasks[i].title, c.tasks[i].title);
            EXPECT_EQ(tasks[i].description.value_or(""), c.tasks[i].description);
            EXPECT_EQ(tasks[i].category, c.tasks[i].category);
            EXPECT_EQ(tasks[i].priority, c.tasks[i].priority);
            EXPECT_EQ(tasks[i].due, c.tasks[i].due);
            EXPECT_EQ(tasks[i].status, "pending");
            // The only phrase in a new database has id 1, and every summary made from it must
            // point back to it.
            EXPECT_EQ(tasks[i].speech_log_id, std::optional<int64_t>(1));
        }
        // Asks for page 1 with up to 100 rows, far more than any case stores, so an unexpected
        // extra action would show in the size check.
        auto actions = test::stored_actions(w.db, 1, 100).first;
        std::sort(actions.begin(), actions.end(), [](auto& a, auto& b) { return a.id < b.id; });
        ASSERT_EQ(actions.size(), c.actions.size()) << w.log.joined();
        for (size_t i = 0; i < actions.size(); ++i) {
            EXPECT_EQ(actions[i].title, c.actions[i].title);
            EXPECT_EQ(actions[i].due, c.actions[i].due);
            EXPECT_EQ(actions[i].status, "todo");
        }
        // A failed group keeps its phrase unprocessed, so a later run can send it again; a stored
        // one must not be sent twice.
        EXPECT_EQ(w.unprocessed(), c.ok ? 0u : 1u);
        for (const auto& m : c.messages) EXPECT_TRUE(w.log.contains(m)) << m << "\n" << w.log.joined();
    }
}

// The limit counts bytes and includes the ellipsis, which takes three. "abcdef" with 5 keeps two
// letters plus the mark. With 6, "a" and one two-byte letter fill the three bytes left; with 5
// only two are left, which would split that letter, so just "a" stays and the result is 4 bytes
// long.
TEST(AiMapping, StoredTextsAreBounded) {
    struct Case {
        std::string text;
        size_t max;
        std::string want;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcdef", 5, "ab\u2026"},
        {"a\u00e9\u00e9\u00e9", 7, "a\u00e9\u00e9\u00e9"},  // 7 bytes: fits
        {"a\u00e9\u00e9\u00e9", 6, "a\u00e9\u2026"},
        {"a\u00e9\u00e9\u00e9", 5, "a\u2026"},  // never half of a two-byte character
        {"\U0001F600\U0001F600", 7, "\U0001F600\u2026"},
    };
    for (const auto& c : cases) {
        // The function cuts its argument in place and returns whether it did, so it works on a
        // copy and the original stays available for the comparison.
        std::string text = c.text;
        EXPECT_EQ(bound_stored_text(text, c.max), c.want != c.text) << c.text << " " << c.max;
        EXPECT_EQ(text, c.want) << c.text << " " << c.max;
    }
}

// Takes the same bounds through the whole path: oversized texts are stored shortened rather than
// failing the group, and the log names the fields that lost something.
TEST(AiMapping, AHugeReplyIsStoredCutAndSaysSo) {
    // 3.5 MB of summary, a title of many two-byte characters, an action item of 5,000 bytes.
    std::string summary;
    while (summary.size() < 3'500'000) summary += "the plan moves by one week ";
    // 3,000 letters of two bytes each make 6,000 bytes, so the cut has to respect character
    // borders as well as the size.
    std::string title;
    for (int i = 0; i < 3000; ++i) title += "\u00e9";
    const std::string task(5000, 'x');
    // The lists are spelled out with Json::array because a bare braced list of key and value pairs
    // would become an object.
    const Json reply = Json::array({{{"topic_title", title}, {"summary", summary},
                                     {"action_items", Json::array({{{"task", task}}, {{"task", "short"}}})}}});
    AiWorld w(make_local(2026, 5, 1, 15, 0));
    w.say_at(make_local(2026, 5, 1, 13, 0), "Talked about the plan");
    w.server.enqueue(ChatReply::text(reply.dump()));
    EXPECT_EQ(w.processor()->process_logs_for_scheduled_time("2026-05-01 15:00:00"), 1);

    const auto tasks = test::all_tasks(w.db);
    ASSERT_EQ(tasks.size(), 1u) << w.log.joined();
    const std::string& stored = tasks[0].description.value();
    EXPECT_LE(stored.size(), kMaxStoredTextBytes);
    // The lower bound catches a cut that throws away far more than it needs to; the upper one
    // alone would also accept an empty text.
    EXPECT_GT(stored.size(), kMaxStoredTextBytes - 8);
    // Without the three bytes of the ellipsis, the stored text must be an unchanged beginning of
    // the summary.
    EXPECT_EQ(stored.substr(0, stored.size() - 3), summary.substr(0, stored.size() - 3));
    EXPECT_EQ(stored.substr(stored.size() - 3), "\u2026");
    // At most, not exactly, the limit: with two-byte letters the cut can end one byte short. The
    // action item further down is plain ASCII and fills its limit to the byte.
    EXPECT_LE(tasks[0].title.size(), kMaxStoredTitleBytes);
    EXPECT_TRUE(is_valid_utf8(tasks[0].title));
    EXPECT_EQ(tasks[0].title.substr(tasks[0].title.size() - 3), "\u2026");

    auto actions = test::stored_actions(w.db, 1, 10).first;
    std::sort(actions.begin(), actions.end(), [](auto& a, auto& b) { return a.id < b.id; });
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].title.size(), kMaxStoredTitleBytes);
    EXPECT_EQ(actions[1].title, "short");
    // The fields of a topic that were cut share one message, while an action item is reported
    // under its own number.
    EXPECT_TRUE(w.log.contains("\"title\", \"summary\" of topic 1 held more than the store keeps (64 KiB"))
        << w.log.joined();
    EXPECT_TRUE(w.log.contains("\"task\" of action item 1 of topic 1 held more"));
}

}  // namespace
}  // namespace zuvo::test
