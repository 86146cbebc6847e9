#pragma once
// The usage-statistics message: how the log writes the recognizer's counters.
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

}  // namespace zuvo
