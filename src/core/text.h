#pragma once
// Small text helpers shared across the program: ASCII white space and case.
#include <string>
#include <string_view>

namespace zuvo {

// True for the six ASCII white-space characters (space, \t, \n, \v, \f, \r).
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without white space at both ends.
inline std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(s[b])) ++b;
    while (e > b && is_ascii_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// Empty or white space only.
inline bool is_blank(std::string_view s) {
    for (char c : s)
        if (!is_ascii_space(c)) return false;
    return true;
}

inline std::string to_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

inline std::string to_upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace zuvo
