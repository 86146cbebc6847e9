// The usage-statistics message: its time format, what the main window's cards read from it, and
// that the cards read back what the recognizer writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dictation/usage_message.h"

namespace zuvo::test {
namespace {

// format_total_time takes whole days out first and writes the rest as a clock: 26 h 3 min 4 s
// becomes "1 day, 2:03:04". The hour has no leading zero, minutes and seconds have two digits, and
// below 24 hours there is no day part at all.
TEST(UsageStatistics, TotalTimeIsHoursMinutesSecondsWithDays) {
    using namespace std::chrono;
    struct Case {
        system_clock::duration d;
        const char* text;
    } cases[] = {
        {seconds(0), "0:00:00"},
        {milliseconds(59999), "0:00:59"},  // cut off, not rounded
        {hours(23) + minutes(59) + seconds(59), "23:59:59"},
        {hours(24), "1 day, 0:00:00"},
        {hours(26) + minutes(3) + seconds(4), "1 day, 2:03:04"},
        {hours(24 * 3) + seconds(5), "3 days, 0:00:05"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_total_time(c.d), c.text);
}

// Without the heading, parse_usage_message gives neither value, even when the two counter lines
// are there. With it, labels match in any case and with blanks around them, and the value is
// trimmed: "  WORDS TYPED :  17  " gives "17".
TEST(UsageStatistics, CardsComeOnlyFromTheStatisticsMessage) {
    struct Case {
        const char* message;
        // nullopt means the card gets no value, which differs from a value of "0".
        std::optional<std::string> words, calls;
    };
    const Case cases[] = {
        {"\n--- Usage Statistics ---\nCharacters typed: 11\nWords typed: 2\nAPI calls: 1\nTotal time: 0:00:04\n"
         "----------------------",
         "2", "1"},
        {"--- Usage Statistics ---\n  WORDS TYPED :  17  \napi calls:3", "17", "3"},
        {"--- Usage Statistics ---\nWords typed: 5", "5", std::nullopt},
        {"Words typed: 9\nAPI calls: 4", std::nullopt, std::nullopt},  // no heading
        {"Recognized: words typed: 3", std::nullopt, std::nullopt},
        {"--- Usage Statistics ---\nTotal time: 1 day, 0:00:01", std::nullopt, std::nullopt},
        {"--- Usage Statistics ---\nWords typed: 1:2", "1:2", std::nullopt},  // split at the first colon
    };
    for (const auto& c : cases) {
        // The expectations below print just the two values, so the trace names the message that
        // failed.
        SCOPED_TRACE(c.message);
        UsageCards cards = parse_usage_message(c.message);
        EXPECT_EQ(cards.words, c.words);
        EXPECT_EQ(cards.api_calls, c.calls);
    }
}

// Writer and parser must agree on labels and number format. Comparing with std::to_string demands
// plain digits without grouping, and 1'234'567'890'123 would not survive a 32-bit counter anywhere
// on the way.
TEST(UsageStatistics, CardsReadBackWhatTheRecognizerWrites) {
    using namespace std::chrono;
    struct Case {
        int64_t characters, words, calls;
        system_clock::duration time;
    } cases[] = {
        {0, 0, 0, seconds(0)},
        {18, 3, 1, seconds(4)},
        {9'000'000'000, 1'234'567'890'123, 42, hours(24 * 400) + seconds(1)},
    };
    for (const auto& c : cases) {
        UsageStats stats;
        stats.characters_typed = c.characters;
        stats.words_typed = c.words;
        stats.api_calls = c.calls;
        stats.total_time = c.time;
        const std::string message = usage_statistics_message(stats);
        SCOPED_TRACE(message);
        UsageCards cards = parse_usage_message(message);
        EXPECT_EQ(cards.words, std::to_string(c.words));
        EXPECT_EQ(cards.api_calls, std::to_string(c.calls));
    }
}

}  // namespace
}  // namespace zuvo::test
