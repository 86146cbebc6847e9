#pragma once
// Wall-clock time, injectable so that tests can set "now", and the text forms of local time
// that the store and the schedule use.
#include <chrono>
#include <functional>
#include <string>

namespace zuvo {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// The real clock.
Clock system_clock();

// Local time "YYYY-MM-DD HH:MM:SS.ffffff"; the point and fraction are left off when the
// microseconds are zero.
std::string format_store_timestamp(TimePoint t);

// Local time with a strftime format for the whole seconds, then ".ffffff" unless the
// microseconds are zero.
std::string format_local_with_micros(TimePoint t, const char* fmt);

// Local time "YYYY-MM-DD HH:MM:SS".
std::string format_local_seconds(TimePoint t);

// Local time with a strftime format.
std::string format_local(TimePoint t, const char* fmt);

}  // namespace zuvo
