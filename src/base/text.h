#pragma once
// Small text helpers shared across the program: ASCII white space and case, and UTF-8 characters.
// Header-only, so that the OS layer uses them without linking the core library.
#include <cstddef>
#include <cstdint>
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

// ------------------------------------------------------------------------------------- UTF-8
// Texts are counted and cut in characters (code points), never inside one.

// The second, third or fourth byte of a character.
constexpr bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many characters the text holds: every byte but continuation bytes starts one.
inline size_t count_characters(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8)
        if (!is_utf8_continuation(c)) ++n;
    return n;
}

// Where the character that starts at `at` ends: at the next byte that starts one, or the end.
inline size_t character_end(std::string_view text, size_t at) {
    size_t end = at + 1;
    while (end < text.size() && is_utf8_continuation(text[end])) ++end;
    return end;
}

// The first `count` characters of the text.
inline std::string first_characters(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        if (seen == count) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are none
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
inline size_t utf8_sequence_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if (!is_utf8_continuation(text[i + k])) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

inline bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8_sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The text with every byte that is no part of a well-formed character replaced by U+FFFD.
inline std::string make_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8_sequence_length(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

// The code point of one character given as its bytes (ASCII included); 0 when the number of
// bytes cannot be one character (none, a lone byte above ASCII, more than four).
inline uint32_t decode_character(std::string_view character) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(character[k])); };
    switch (character.size()) {
        case 0: return 0;
        case 1: return b(0) < 0x80 ? b(0) : 0;
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default: return 0;
    }
}

}  // namespace zuvo
