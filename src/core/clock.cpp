/*
 * Turns wall-clock time points into local-time text. The formatting functions all end in
 * format_local, which works in whole seconds; format_local_with_micros adds the fraction
 * afterwards.
 */
#include "core/clock.h"

#include <cstdio>
#include <ctime>

namespace zuvo {

Clock system_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

static std::tm local_tm(std::time_t secs) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    return tm;
}

std::string format_local(TimePoint t, const char* fmt) {
    auto secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm = local_tm(secs);
    char buf[128];
    // strftime returns 0 when the text does not fit in the buffer, which gives an empty string.
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

std::string format_local_seconds(TimePoint t) { return format_local(t, "%Y-%m-%d %H:%M:%S"); }

std::string format_local_with_micros(TimePoint t, const char* fmt) {
    using namespace std::chrono;
    // floor keeps micros between 0 and 999999 even before 1970. At 12.000042 s, whole is 12 s and
    // micros is 42, printed as ".000042".
    auto whole = floor<seconds>(t);
    auto micros = duration_cast<microseconds>(t - whole).count();
    std::string s = format_local(whole, fmt);
    if (micros != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        s += frac;
    }
    return s;
}

std::string format_store_timestamp(TimePoint t) { return format_local_with_micros(t, "%Y-%m-%d %H:%M:%S"); }

}  // namespace zuvo
