#include "dictation/usage_message.h"

#include <cstdio>
#include <sstream>

namespace zuvo {
namespace {

constexpr const char* kHeading = "--- Usage Statistics ---";
constexpr const char* kWordsLabel = "Words typed";
constexpr const char* kApiCallsLabel = "API calls";

}  // namespace

std::string format_total_time(std::chrono::system_clock::duration total) {
    long long s = std::chrono::duration_cast<std::chrono::seconds>(total).count();
    // Whole days come off first and the rest is split: 90061 seconds leave 1 day and 3661 seconds,
    // which print as "1 day, 1:01:01".
    long long days = s / 86400;
    s %= 86400;
    char hms[32];
    std::snprintf(hms, sizeof hms, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    if (days == 0) return hms;
    return std::to_string(days) + (days == 1 ? " day, " : " days, ") + hms;
}

std::string usage_statistics_message(const UsageStats& stats) {
    std::ostringstream m;
    m << "\n" << kHeading << "\nCharacters typed: " << stats.characters_typed << "\n" << kWordsLabel << ": "
      << stats.words_typed << "\n" << kApiCallsLabel << ": " << stats.api_calls
      << "\nTotal time: " << format_total_time(stats.total_time) << "\n----------------------";
    return m.str();
}

}  // namespace zuvo
