#pragma once
// The usage-statistics message: the recognizer reports its counters as this text in the log, and
// the main window's usage cards read their figures back out of it. Writer and reader share one
// file so that the labels cannot drift apart.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "dictation/events.h"

namespace zuvo {

// "H:MM:SS", preceded by "N day(s), " from one day on; fractions of a second are cut off.
std::string format_total_time(std::chrono::system_clock::duration total);

// "--- Usage Statistics ---" followed by a "Label: value" line for each counter.
std::string usage_statistics_message(const UsageStats& stats);

// The figures the cards show, read from a usage-statistics message; nothing from a message without
// the heading. Labels are matched without regard to case or surrounding blanks.
struct UsageCards {
    std::optional<std::string> words;
    std::optional<std::string> api_calls;
};
UsageCards parse_usage_message(const std::string& message);

}  // namespace zuvo
