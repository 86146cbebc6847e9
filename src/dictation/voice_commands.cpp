#include "dictation/voice_commands.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "base/text.h"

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

const char* command_name(VoiceCommand command) {
    switch (command) {
        case VoiceCommand::enter: return "enter";
        case VoiceCommand::scroll_up: return "scroll_up";
        case VoiceCommand::scroll_down: return "scroll_down";
        case VoiceCommand::speak_selection: return "speak_selection";
    }
    return "";
}

bool is_wake_word(const std::string& token) {
    std::string t = token;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    // Two edits are the limit: "suva" passes with two, "two" needs three and fails.
    return t == "zuvo" || t == "zuva" || levenshtein(t, "zuvo") <= 2;
}

namespace {

// The words a spoken command is made of. After a wake word that was only heard as a lookalike,
// the rest of the phrase must consist of these alone.
bool is_command_word(const std::string& token) {
    static const std::set<std::string> words = {
        "press", "hit",  "key",  "the",  "enter", "scroll",    "up",       "down", "page", "read",
        "speak", "this", "text", "selection", "selected", "please", "now",  "it",   "and", "out", "aloud",
    };
    return words.count(token) > 0;
}

std::optional<DetectedCommand> command_in(const std::vector<std::string>& words) {
    std::set<std::string> has(words.begin(), words.end());
    auto any = [&](std::initializer_list<const char*> list) {
        return std::any_of(list.begin(), list.end(), [&](const char* w) { return has.count(w) > 0; });
    };
    if (has.count("enter")) return DetectedCommand{VoiceCommand::enter};
    if (has.count("scroll") && has.count("up")) return DetectedCommand{VoiceCommand::scroll_up, kDefaultScrollAmount};
    if (has.count("scroll") && has.count("down")) return DetectedCommand{VoiceCommand::scroll_down, kDefaultScrollAmount};
    if (any({"speak", "read"}) && any({"selection", "selected", "this", "text"}))
        return DetectedCommand{VoiceCommand::speak_selection};
    return std::nullopt;
}

}  // namespace

std::optional<DetectedCommand> detect_command(const std::string& text) {
    const auto tokens = normalize_text(text).tokens;
    if (tokens.empty()) return std::nullopt;
    auto after = [&](size_t n) {
        return std::vector<std::string>(tokens.begin() + static_cast<std::ptrdiff_t>(n), tokens.end());
    };
    if (tokens[0] == "zuvo" || tokens[0] == "zuva") return command_in(after(1));
    // A lookalike of the name, in one word or heard as two ("zoo vo"), followed by command words only.
    for (size_t n : {size_t{2}, size_t{1}}) {
        if (tokens.size() < n) continue;
        const std::string heard = n == 1 ? tokens[0] : tokens[0] + tokens[1];
        if (!is_wake_word(heard)) continue;
        const auto rest = after(n);
        if (std::all_of(rest.begin(), rest.end(), is_command_word)) return command_in(rest);
    }
    return std::nullopt;
}

}  // namespace zuvo
