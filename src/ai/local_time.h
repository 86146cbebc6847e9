#pragma once
// Local wall-clock date-times as the schedule sees them: naive local times without a zone, so
// that "15:00 today" and the difference between two of them are plain arithmetic.
#include <chrono>
#include <optional>
#include <string>

#include "core/clock.h"

namespace zuvo {

using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// The local wall-clock reading of a system time point.
LocalTime to_local(TimePoint t);
// The system time point of a local wall-clock reading (the zone's rules decide DST gaps).
TimePoint to_system(LocalTime t);

LocalTime make_local(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

// "YYYY-MM-DD HH:MM:SS"; the fraction is dropped.
std::string format_seconds(LocalTime t);
// Strictly "YYYY-MM-DD HH:MM:SS" with every field zero-padded and valid; absent otherwise.
std::optional<LocalTime> parse_seconds(const std::string& text);

// Two-digit 12-hour clock time: "03:00 PM", "12:00 AM".
std::string format_12h(LocalTime t);
// "03:00 PM on May 01, 2026".
std::string format_display(LocalTime t);

int hour_of(LocalTime t);
int minute_of(LocalTime t);
std::chrono::local_days date_of(LocalTime t);

}  // namespace zuvo
