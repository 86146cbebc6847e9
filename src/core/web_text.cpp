#include "core/web_text.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#else
#include <regex>
#endif

#include "base/text.h"

namespace zuvo {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && to_lower(std::string(text.substr(0, prefix.size()))) == prefix;
}

// A host character outside brackets: anything that does not end or split the authority.
bool is_loose_host_char(char c) {
    return !is_ascii_space(c) && std::string_view("/:?#[]@").find(c) == std::string_view::npos;
}

}  // namespace

int WebAddress::port_number() const {
    if (!port.empty()) return std::stoi(port);
    return secure() ? 443 : 80;
}

std::string WebAddress::origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }

std::optional<WebAddress> parse_web_address(std::string_view text, WebAddressFault* fault) {
    auto refuse = [fault](WebAddressFault why) -> std::optional<WebAddress> {
        if (fault) *fault = why;
        return std::nullopt;
    };
    WebAddress a;
    if (starts_with_nocase(text, "https://")) {
        a.scheme = "https";
        text.remove_prefix(8);
    } else if (starts_with_nocase(text, "http://")) {
        a.scheme = "http";
        text.remove_prefix(7);
    } else {
        return refuse(WebAddressFault::form);
    }
    if (text.find_first_of("?#") != std::string_view::npos) return refuse(WebAddressFault::form);

    const size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);

    std::string_view port;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return refuse(WebAddressFault::form);
        a.host = authority.substr(0, close + 1);
        if (!is_ip6_literal(a.host)) return refuse(WebAddressFault::form);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return refuse(WebAddressFault::form);
            has_port = true;
            port = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        a.host = authority.substr(0, colon);
        if (a.host.empty() || !std::all_of(a.host.begin(), a.host.end(), is_loose_host_char))
            return refuse(WebAddressFault::form);
        if (colon != std::string_view::npos) {
            has_port = true;
            port = authority.substr(colon + 1);
        }
    }
    if (has_port) {
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_ascii_digit))
            return refuse(WebAddressFault::form);
        const int n = std::stoi(std::string(port));
        if (n < 1 || n > 65535) return refuse(WebAddressFault::port);
        a.port = port;
    }
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    a.path = path;
    return a;
}

bool is_host_name(std::string_view host) {
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; });
}

bool is_ip6_literal(std::string_view host) {
    return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1, [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; });
}

bool is_loopback_host(std::string_view host) {
    const std::string h = to_lower(std::string(host));
    if (h == "localhost") return true;
#ifndef _WIN32
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        in6_addr v6{};
        const std::string inner = h.substr(1, h.size() - 2);
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
#else
    return h == "[::1]" || std::regex_match(h, std::regex(R"(127(\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){3})"));
#endif
}

bool is_plain_path(std::string_view path) {
    return std::all_of(path.begin(), path.end(), [](char c) {
        return c > 0x20 && c < 0x7f && std::string_view("?#\\\"<>").find(c) == std::string_view::npos;
    });
}

bool is_sendable_key(std::string_view key) {
    return std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

void check_sendable_key(std::string_view key, const std::string& what, const std::string& setting) {
    if (is_sendable_key(key)) return;
    // The key itself is never quoted: the message reaches the log and the screen.
    throw std::invalid_argument(what + " (" + setting +
                                ") holds control characters, blanks or other characters that cannot be sent in a "
                                "request; set it to the key exactly as the service issued it");
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

namespace {

struct Span {
    size_t begin, end;
    bool masked;  // a masked echo or key token, rather than the key itself
};

// Runs of kKeyPieceRun or more characters of `key` that are not inside one of `whole` (the key's
// own occurrences), each a masked span. Every window of the text is looked up among the key's
// windows, so a long reply costs one pass.
void find_key_pieces(std::string_view text, std::string_view key, const std::vector<Span>& whole,
                     std::vector<Span>& spans) {
    if (key.size() < kKeyPieceRun || text.size() < kKeyPieceRun) return;
    std::unordered_set<std::string_view> windows;
    for (size_t i = 0; i + kKeyPieceRun <= key.size(); ++i) windows.insert(key.substr(i, kKeyPieceRun));
    bool in_key[256] = {};
    for (char c : key) in_key[static_cast<unsigned char>(c)] = true;
    size_t next_whole = 0;  // `whole` is in text order
    for (size_t i = 0; i + kKeyPieceRun <= text.size(); ++i) {
        // No window that holds a character the key lacks can match: skip past it.
        if (!in_key[static_cast<unsigned char>(text[i + kKeyPieceRun - 1])]) {
            i += kKeyPieceRun - 1;
            continue;
        }
        while (next_whole < whole.size() && whole[next_whole].end <= i) ++next_whole;
        if (next_whole < whole.size() && whole[next_whole].begin <= i && i + kKeyPieceRun <= whole[next_whole].end)
            continue;
        if (!windows.count(text.substr(i, kKeyPieceRun))) continue;
        if (!spans.empty() && spans.back().masked && spans.back().end >= i)
            spans.back().end = i + kKeyPieceRun;  // the run goes on
        else
            spans.push_back({i, i + kKeyPieceRun, true});
    }
}

// Where `secret` stands in `text`, left to right without overlaps.
void find_secret(std::string_view text, std::string_view secret, std::vector<Span>& spans) {
    if (secret.size() < kShortestSecret) return;
    for (size_t pos = text.find(secret); pos != std::string_view::npos; pos = text.find(secret, pos + secret.size()))
        spans.push_back({pos, pos + secret.size(), false});
}

// A masked echo is a word around a run of two or more asterisks. It reaches left over anything
// but white space, quotes and opening brackets, and right over anything but white space, quotes,
// closing brackets and sentence punctuation, so "(5f1c**7a9f)." loses only what is inside the
// brackets. One echo runs from the start of its word to the last run of asterisks in it and on
// to the right.
bool masked_reaches_left(char c) { return !is_ascii_space(c) && std::string_view("'\"([").find(c) == std::string_view::npos; }
bool masked_reaches_right(char c) {
    return !is_ascii_space(c) && std::string_view("'\".,;)]").find(c) == std::string_view::npos;
}

void find_masked(std::string_view text, std::vector<Span>& spans) {
    size_t done = 0;  // where the previous echo ended: the next starts no earlier
    for (size_t first = text.find("**"); first != std::string_view::npos; first = text.find("**", done)) {
        size_t begin = first;
        while (begin > done && masked_reaches_left(text[begin - 1])) --begin;
        size_t word_end = first;
        while (word_end < text.size() && masked_reaches_left(text[word_end])) ++word_end;
        size_t last = word_end - 2;  // the last "**" of the word; asterisks belong to words
        while (!(text[last] == '*' && text[last + 1] == '*')) --last;
        size_t end = last + 2;
        while (end < text.size() && masked_reaches_right(text[end])) ++end;
        spans.push_back({begin, end, true});
        done = end;
    }
}

bool is_word_char(char c) { return is_ascii_alnum(c) || c == '_'; }
bool is_key_token_char(char c) { return is_word_char(c) || c == '-'; }

// Bare key tokens in the form "sk-..." that services issue and echo.
void find_key_tokens(std::string_view text, std::vector<Span>& spans) {
    for (size_t i = text.find("sk-"); i != std::string_view::npos; i = text.find("sk-", i + 1)) {
        if (i > 0 && is_word_char(text[i - 1])) continue;
        size_t end = i + 3;
        while (end < text.size() && is_key_token_char(text[end])) ++end;
        if (end > i + 3) spans.push_back({i, end, true});
    }
}

// The text with every span replaced: overlapping spans become one; a span that holds a masked
// echo is marked [redacted], one that holds only the key `mark`.
std::string replace_spans(std::string_view text, std::vector<Span> spans, std::string_view mark) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && s.begin < merged.back().end) {
            merged.back().end = std::max(merged.back().end, s.end);
            merged.back().masked = merged.back().masked || s.masked;
        } else {
            merged.push_back(s);
        }
    }
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (const Span& s : merged) {
        out.append(text.substr(at, s.begin - at));
        out.append(s.masked ? kRedacted : mark);
        at = s.end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string replace_secret(std::string_view text, std::string_view secret, std::string_view mark) {
    std::vector<Span> spans;
    find_secret(text, secret, spans);
    return replace_spans(text, std::move(spans), mark);
}

std::string remove_key(std::string_view text, std::string_view key, std::string_view mark) {
    std::vector<Span> spans;
    find_secret(text, key, spans);
    std::vector<Span> pieces;
    find_key_pieces(text, key, spans, pieces);
    spans.insert(spans.end(), pieces.begin(), pieces.end());
    return replace_spans(text, std::move(spans), mark);
}

std::string redact_key(std::string_view text, std::string_view key, std::string_view mark) {
    std::vector<Span> spans;
    find_secret(text, key, spans);
    std::vector<Span> pieces;
    find_key_pieces(text, key, spans, pieces);
    spans.insert(spans.end(), pieces.begin(), pieces.end());
    find_masked(text, spans);
    find_key_tokens(text, spans);
    return replace_spans(text, std::move(spans), mark);
}

bool holds_part_of(std::string_view text, std::string_view secret, size_t run) {
    if (secret.empty()) return false;
    run = std::clamp<size_t>(run, 1, secret.size());
    for (size_t i = 0; i + run <= secret.size(); ++i)
        if (text.find(secret.substr(i, run)) != std::string_view::npos) return true;
    return false;
}

}  // namespace zuvo
