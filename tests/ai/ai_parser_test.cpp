// Pulling JSON out of the service's free-text replies, and a seeded random-input run of both
// parsers and the mapping under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "ai/reply.h"
#include "ai/request.h"

namespace zuvo::test {
namespace {

// Collects what a parser reports. The callback holds a pointer to this object, so the object must
// stay in place and outlive every call made through it.
struct Reports {
    std::vector<std::string> lines;
    LogCallback fn() {
        return [this](const std::string& m) { lines.push_back(m); };
    }
};

// The result is a list whatever the reply held: a lone object or scalar becomes its only element,
// and an object around one array yields the elements of that array. Two arrays with text between
// them give nothing rather than the first one. A missing reply and a bare fence line are reported
// as unexpected errors, the other failures as parsing errors.
TEST(AiParser, GroupParserFindsTheArray) {
    struct Case {
        const char* name;
        std::optional<std::string> reply;
        std::optional<std::string> elements;  // the expected list as a JSON array; absent: nothing parsed
        std::string first_report;              // prefix of the first report, "" when none
    } cases[] = {
        {"fenced with a language", "```json\n[{\"a\": 1}, 2]\n```", "[{\"a\": 1}, 2]", ""},
        {"fenced without closing fence", "```\n[1]", "[1]", ""},
        {"prose around the array", "Sure! Here it is:\n[1, [2, 3]]\nHope this helps.", "[1, [2, 3]]", ""},
        {"single object without array", "  {\"topic_title\": \"x\"}  ", "[{\"topic_title\": \"x\"}]", ""},
        {"object holding one array gives its elements", "{\"topics\": [4, 5]}", "[4, 5]", ""},
        {"empty array", "[]", "[]", ""},
        {"scalar", "42", "[42]", ""},
        {"two arrays with text between", "[1] and [2]", std::nullopt, "Error parsing AI response group: "},
        {"closing bracket before the opening one", "] oops [", std::nullopt, "Error parsing AI response group: "},
        {"fence line only", "```", std::nullopt, "Unexpected error parsing AI response group: "},
        {"fence lines only", "```json\n```", std::nullopt, "Error parsing AI response group: "},
        {"no text content", std::nullopt, std::nullopt, "Unexpected error parsing AI response group: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reports r;
        auto got = parse_reply_group(c.reply, r.fn());
        if (c.elements) {
            ASSERT_TRUE(got.has_value());
            // The parsed elements are wrapped into a JSON array again so that one comparison
            // covers both count and content.
            EXPECT_EQ(Json(*got), Json::parse(*c.elements));
            // A reply that parses must not leave anything in the log.
            EXPECT_TRUE(r.lines.empty());
        } else {
            EXPECT_FALSE(got.has_value());
            ASSERT_FALSE(r.lines.empty());
            // rfind with position 0 can match only at the very start, so this is a prefix test;
            // the rest of the message is left open.
            EXPECT_EQ(r.lines[0].rfind(c.first_report, 0), 0u) << r.lines[0];
        }
    }
}

// Unlike the group parser, this one returns the value as it is, without a list around it. Nested
// braces stay together, and two objects side by side fail instead of yielding the first.
TEST(AiParser, SingleParserFindsTheObject) {
    struct Case {
        std::optional<std::string> reply;
        std::optional<std::string> value;
        std::string first_report;
    } cases[] = {
        {"Result: {\"a\": [1, {\"b\": 2}]} done", "{\"a\": [1, {\"b\": 2}]}", ""},
        {"```json\n{\"a\": 1}\n```", "{\"a\": 1}", ""},
        {"[]", "[]", ""},  // no braces: the whole text
        {"{\"a\": 1} {\"b\": 2}", std::nullopt, "Error parsing AI response: "},
        {"```", std::nullopt, "Unexpected error parsing AI response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.value_or("(none)"));
        Reports r;
        auto got = parse_reply_single(c.reply, r.fn());
        if (c.value) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, Json::parse(*c.value));
        } else {
            EXPECT_FALSE(got.has_value());
            ASSERT_FALSE(r.lines.empty());
            EXPECT_EQ(r.lines[0].rfind(c.first_report, 0), 0u) << r.lines[0];
        }
    }
}

// Each failure gives two reports, first the error and then the beginning of the reply. With two
// bytes per character, 500 characters are 1000 bytes and 200 are 400, which is where the substr
// lengths below come from.
TEST(AiParser, FailureShowsTheFirstCharactersNeverCuttingOne) {
    // 600 two-byte characters: the group parser shows 500 of them, the single parser 200.
    std::string reply;
    for (int i = 0; i < 600; ++i) reply += "é";
    Reports group, single;
    EXPECT_FALSE(parse_reply_group(reply, group.fn()));
    EXPECT_FALSE(parse_reply_single(reply, single.fn()));
    ASSERT_EQ(group.lines.size(), 2u);
    ASSERT_EQ(single.lines.size(), 2u);
    EXPECT_EQ(group.lines[1], "Response text: " + reply.substr(0, 1000) + "...");
    EXPECT_EQ(single.lines[1], "Response text: " + reply.substr(0, 400) + "...");

    // The dots are added even when the whole reply is shown.
    Reports short_reply;
    EXPECT_FALSE(parse_reply_group(std::string("nope"), short_reply.fn()));
    EXPECT_EQ(short_reply.lines[1], "Response text: nope...");
}

// The mixed text has characters of 1, 2, 3 and 4 bytes, so its first four take 10 bytes. A count
// beyond the end returns the whole text.
TEST(AiParser, FirstCharactersCountsCharactersNotBytes) {
    struct Case {
        std::string text;
        size_t n;
        std::string expected;
    } cases[] = {
        {"abc", 5, "abc"}, {"abc", 2, "ab"}, {"aé€😀b", 4, "aé€😀"}, {"😀😀", 1, "😀"}, {"", 3, ""}, {"ab", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(first_characters(c.text, c.n), c.expected) << c.text;
}

// Random replies built from the pieces that matter to the parsers (fences, brackets, quotes,
// line feeds, multi-byte characters, stray bytes, valid JSON fragments). Run for a few seconds.
TEST(AiParserFuzz, RandomRepliesNeverCrashAndReportsStayWhole) {
    // Some pieces change meaning with their neighbours: "\xc3" and "\x80" are each invalid UTF-8
    // alone but form one valid character when they meet in that order.
    static const std::vector<std::string> pieces = {
        "```", "```json", "\n", "\r\n", " ", "[", "]", "{", "}", "\"", ":", ",", "\\", "\\u00e9", "\\ud83d",
        "null", "true", "0", "-1e400", "é", "😀", "\xff", "\xc3", "\x80", "\0", "topic_title", "action_items",
        "{\"topic_title\": \"T\", \"action_items\": [{\"task\": \"x\", \"priority\": \"HIGH\"}]}",
        "[{\"action_items\": null}]", "{\"due_date\": 5}", "[[[[[[[[", "]]]]]]]]", "Here you go: ", "\t"};
    // The fixed seed repeats the same sequence of replies on each run with the same standard
    // library, so a failure can be reproduced. How far the sequence gets depends on the speed of
    // the machine, as the loop ends at 200000 replies or three seconds.
    std::mt19937 gen(20260501);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    size_t runs = 0;
    while (runs < 200000 && std::chrono::steady_clock::now() < deadline) {
        ++runs;
        std::string reply;
        size_t n = std::uniform_int_distribution<size_t>(0, 40)(gen);
        for (size_t i = 0; i < n; ++i) {
            // About one part in eight is a single random byte, which reaches values that no piece
            // contains.
            if (gen() % 8 == 0)
                reply += static_cast<char>(gen() % 256);
            else
                reply += pieces[gen() % pieces.size()];
        }
        Reports r;
        auto group = parse_reply_group(reply, r.fn());
        auto single = parse_reply_single(reply, r.fn());
        // Reports quote the reply, so they can be held to valid UTF-8 only when the reply itself
        // was valid.
        if (is_valid_utf8(reply)) {
            for (const auto& line : r.lines) ASSERT_TRUE(is_valid_utf8(line)) << line;
        }
        // Whatever parsed must map to records or fail with a contract error, nothing else.
        std::vector<Json> topics = group ? *group : std::vector<Json>{};
        if (single) topics.push_back(*single);
        for (size_t t = 0; t < topics.size(); ++t) {
            try {
                // Positions are passed counting from 1, as the error messages show them. A
                // contract error skips the rest of that topic and the loop goes on with the next;
                // any other exception leaves the test and fails it.
                map_topic(topics[t], t + 1);
                auto items = action_items_of(topics[t], t + 1);
                for (size_t i = 0; i < items.size(); ++i) map_action_item(items[i], t + 1, i + 1);
            } catch (const ReplyContractError&) {
            }
        }
    }
    EXPECT_GT(runs, 0u);
}

}  // namespace
}  // namespace zuvo::test
