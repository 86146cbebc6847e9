/*
 * Converts between system time points and naive local date-times, and reads and writes the latter
 * as text. The C library applies the zone rules in to_local and to_system; the other functions are
 * plain calendar arithmetic on a LocalTime. Both to_local and parse_seconds build their result
 * through make_local, which does not validate, so parse_seconds checks its fields first.
 */
#include "ai/local_time.h"

#include <cstdio>
#include <ctime>

namespace zuvo {

using namespace std::chrono;

// Rounding down, not toward zero, keeps the fraction non-negative before 1970 too: -0.5 s splits
// into second -1 and 500000 microseconds.
LocalTime to_local(TimePoint t) {
    auto whole = floor<seconds>(t);
    auto micros = duration_cast<microseconds>(t - whole);
    std::time_t secs = system_clock::to_time_t(whole);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return make_local(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                      tm.tm_hour, tm.tm_min, tm.tm_sec) +
           micros;
}

TimePoint to_system(LocalTime t) {
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<seconds>(t - day)};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(hms.hours().count());
    tm.tm_min = static_cast<int>(hms.minutes().count());
    tm.tm_sec = static_cast<int>(hms.seconds().count());
    // A negative value makes mktime work out from the zone's rules whether daylight saving
    // applies; 0 would declare standard time and shift summer readings.
    tm.tm_isdst = -1;
    std::time_t secs = std::mktime(&tm);
    // mktime counts whole seconds, so the fraction of t is added back.
    return system_clock::from_time_t(secs) + (t - floor<seconds>(t));
}

// Fields out of range roll over instead of failing: hour 24 gives the next midnight, and February
// 30, 2026 gives March 2.
LocalTime make_local(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    local_days d{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return LocalTime{d} + hours{hour} + minutes{minute} + seconds{second};
}

std::string format_seconds(LocalTime t) {
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<seconds>(t - day)};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::optional<LocalTime> parse_seconds(const std::string& text) {
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    // The size of the pattern includes its terminating zero, hence the minus one: 19 characters
    // are required, so "2026-5-1 3:00:00" is turned away here.
    if (text.size() != sizeof pattern - 1) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return std::nullopt;
    }
    // Needs no check of its own, because the loop above has proved these positions to be digits.
    auto num = [&](size_t pos, size_t len) {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                       std::chrono::day{static_cast<unsigned>(d)}};
    // chrono accepts year 0, so it is excluded separately; ok() catches days such as February 30.
    // A leap second (60) is refused.
    if (!ymd.ok() || y < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return make_local(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s);
}

int hour_of(LocalTime t) { return static_cast<int>(floor<hours>(t - floor<days>(t)).count()); }

int minute_of(LocalTime t) {
    return static_cast<int>(floor<minutes>(t - floor<hours>(t)).count());
}

local_days date_of(LocalTime t) { return floor<days>(t); }

std::string format_12h(LocalTime t) {
    int h = hour_of(t);
    // Hours 0 and 12 both show as 12, while 15 shows as 3.
    int h12 = h % 12 == 0 ? 12 : h % 12;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d %s", h12, minute_of(t), h < 12 ? "AM" : "PM");
    return buf;
}

std::string format_display(LocalTime t) {
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    year_month_day ymd{floor<days>(t)};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s on %s %02u, %04d", format_12h(t).c_str(),
                  months[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()),
                  static_cast<int>(ymd.year()));
    return buf;
}

}  // namespace zuvo
