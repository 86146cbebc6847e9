/*
 * Decides whether a dictated phrase is a command: the text is reduced to lower-case ASCII words,
 * one of them has to pass as the wake word, and after that it counts only which keywords occur,
 * not where. Edit distance makes the wake word tolerant of mishearing, while the keywords must
 * match exactly. No function here keeps state or carries a command out.
 */
#include "dictation/voice_commands.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "core/text.h"

namespace zuvo {

NormalizedText normalize_text(const std::string& text) {
    NormalizedText n;
    n.cleaned.reserve(text.size());
    for (char ch : text) {
        if (is_utf8_continuation(ch)) continue;  // the rest of a multi-byte character: one space in all
        auto c = static_cast<unsigned char>(ch);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool space = is_ascii_space(ch);
        // Punctuation and digits become spaces and so split words: "Zuvo, scroll-up!" gives zuvo,
        // scroll and up.
        if (!letter && !space) c = ' ';
        n.cleaned += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    std::istringstream in(n.cleaned);
    for (std::string token; in >> token;) n.tokens.push_back(token);
    return n;
}

int levenshtein(const std::string& a_in, const std::string& b_in) {
    if (a_in == b_in) return 0;
    if (a_in.empty()) return static_cast<int>(b_in.size());
    if (b_in.empty()) return static_cast<int>(a_in.size());
    const std::string& a = a_in.size() < b_in.size() ? b_in : a_in;
    const std::string& b = a_in.size() < b_in.size() ? a_in : b_in;
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    // Here row holds the distances from the first i - 1 characters of a to every prefix of b; b is
    // the shorter string, which keeps the row short.
    for (size_t i = 1; i <= a.size(); ++i) {
        std::vector<int> next{static_cast<int>(i)};
        next.reserve(b.size() + 1);
        for (size_t j = 1; j <= b.size(); ++j)
            next.push_back(std::min({next[j - 1] + 1, row[j] + 1, row[j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)}));
        row = std::move(next);
    }
    return row.back();
}

bool is_wake_word(const std::string& token) {
    std::string t = token;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    // Two edits are the limit: "suva" passes with two, "two" needs three and fails.
    return t == "zuvo" || t == "zuva" || levenshtein(t, "zuvo") <= 2;
}

std::optional<DetectedCommand> detect_command(const std::string& text) {
    const auto tokens = normalize_text(text).tokens;
    if (std::none_of(tokens.begin(), tokens.end(), is_wake_word)) return std::nullopt;
    std::set<std::string> has(tokens.begin(), tokens.end());
    auto any = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return has.count(w) > 0; });
    };
    // The order ranks the commands: a phrase with both "enter" and "scroll up" gives enter.
    if (has.count("enter")) return DetectedCommand{"enter", {}};
    if (has.count("scroll") && has.count("up")) return DetectedCommand{"scroll_up", {{"amount", kDefaultScrollAmount}}};
    if (has.count("scroll") && has.count("down"))
        return DetectedCommand{"scroll_down", {{"amount", kDefaultScrollAmount}}};
    if (any({"speak", "read"}) && any({"selection", "selected", "this", "text"}))
        return DetectedCommand{"speak_selection", {}};
    return std::nullopt;
}

}  // namespace zuvo
