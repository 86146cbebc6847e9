// The usage-statistics message's time format, and the log lines of the dictation core's events.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dictation/events.h"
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

// The log keeps the lines it always had: each event is written as the sentence it used to be.
TEST(DictationEvents, EachEventHasTheLogLineItAlwaysHad) {
    using namespace std::chrono;
    UsageStats big;
    big.characters_typed = 9'000'000'000;
    big.words_typed = 1'234'567'890'123;
    big.api_calls = 42;
    big.total_time = hours(24 * 400) + seconds(1);
    big.session_start = system_clock::from_time_t(1'700'000'000);  // an open period is not in the line
    struct Case {
        DictationEvent event;
        std::optional<std::string> line;
    } cases[] = {
        {MessageEvent{MessageLevel::error, "Error initializing Azure Speech: no network"},
         "Error initializing Azure Speech: no network"},
        {MessageEvent{MessageLevel::warning, "Warning: words.txt line 3"}, "Warning: words.txt line 3"},
        {PhraseEvent{"hello big world", 3, {}}, "Recognized: hello big world"},
        {UsageEvent{UsageStats{}},
         "\n--- Usage Statistics ---\nCharacters typed: 0\nWords typed: 0\nAPI calls: 0\nTotal time: 0:00:00\n"
         "----------------------"},
        {UsageEvent{big},
         "\n--- Usage Statistics ---\nCharacters typed: 9000000000\nWords typed: 1234567890123\nAPI calls: 42\n"
         "Total time: 400 days, 0:00:01\n----------------------"},
        {ListeningEndedEvent{"a reconnection failed: no network"}, std::nullopt},
    };
    std::vector<std::string> logged;
    const DictationEvents to_log = log_lines_to([&](const std::string& line) { logged.push_back(line); });
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(log_line(c.event), c.line) << c.event.index();
        to_log(c.event);
        if (c.line) expected.push_back(*c.line);
    }
    EXPECT_EQ(logged, expected);
}

}  // namespace
}  // namespace zuvo::test
