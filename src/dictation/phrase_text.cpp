#include "dictation/phrase_text.h"
#include "base/files.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>

#include "base/text.h"

namespace zuvo {

namespace {

// Letters beyond ASCII change case by the Unicode tables of the C.UTF-8 locale, whatever locale
// the process runs in.
const std::ctype<wchar_t>& unicode_ctype() {
    // Built once, on first use, and kept for the life of the process: the facet returned below is
    // a reference that is valid only while a locale holding it exists.
    static const std::locale loc = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::exception&) {
            // A system without C.UTF-8 makes the constructor throw. Falling back keeps ASCII case
            // changes working, though letters beyond ASCII may then keep their case.
            return std::locale::classic();
        }
    }();
    return std::use_facet<std::ctype<wchar_t>>(loc);
}

// One code point of UTF-8 at `i` (advanced past it); a stray byte stands for itself.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is treated like a stray byte. Every path moves `i`
    // on by at least one, which is what lets the callers' loops end.
    if (len == 1 || i + len > s.size()) {
        ++i;
        return b;
    }
    // Drops the length bits of the lead byte. For "é" (C3 A9), len is 2 and the mask 0x1F, leaving
    // 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
    char32_t cp = b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            // Steps over the lead byte only, so the byte that broke the sequence is decoded afresh
            // as a possible start of its own.
            ++i;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The facet maps one code point to one, so a letter whose capital form is two letters, such as
// "ß", is not expanded.
char32_t lower_cp(char32_t cp) { return static_cast<char32_t>(unicode_ctype().tolower(static_cast<wchar_t>(cp))); }
char32_t upper_cp(char32_t cp) { return static_cast<char32_t>(unicode_ctype().toupper(static_cast<wchar_t>(cp))); }

std::string fold(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) append_utf8(out, lower_cp(next_code_point(s, i)));
    return out;
}

// Punctuation that may stand before or after a word without being part of it.
bool is_edge_punct(char c) {
    return std::string_view(".,?!;:\"'()[]{}").find(c) != std::string_view::npos;
}

// Narrower than is_edge_punct: quotes and brackets are left out, so they neither count as sentence
// punctuation nor get removed when a spoken sign is attached.
bool is_sign(char c) { return std::string_view(".,?!;:").find(c) != std::string_view::npos; }

struct Token {
    // Byte offsets, `end` exclusive, covering prefix, core and suffix together.
    size_t start = 0, end = 0;  // in the text
    std::string prefix, core, suffix;  // core as written
    std::string folded;                // core in lower case
};

// "(Hello)," becomes prefix "(", core "Hello", suffix ")," and folded "hello"; marks inside a
// word, as in "don't", stay in the core. A token of punctuation alone goes wholly into the prefix
// and has an empty core. Working by bytes is sound because no byte of a multi-byte UTF-8 character
// equals an ASCII one.
std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        if (i == text.size()) break;
        Token t;
        t.start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        t.end = i;
        size_t b = t.start, e = t.end;
        while (b < e && is_edge_punct(text[b])) ++b;
        while (e > b && is_edge_punct(text[e - 1])) --e;
        t.prefix = text.substr(t.start, b - t.start);
        t.core = text.substr(b, e - b);
        t.suffix = text.substr(e, t.end - e);
        t.folded = fold(t.core);
        tokens.push_back(std::move(t));
    }
    return tokens;
}

std::vector<std::string> split_spaces(std::string_view s) {
    std::vector<std::string> words;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

}  // namespace

// `problems` may be null, in which case bad lines are skipped silently. One bad line never costs
// the others.
UserWords parse_user_words(std::string_view text, std::vector<std::string>* problems) {
    UserWords words;
    auto report = [&](int number, const std::string& why) {
        if (problems) problems->push_back("words.txt line " + std::to_string(number) + " " + why + " and was skipped");
    };
    int number = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view raw = text.substr(at, nl - at);
        at = nl + 1;
        ++number;
        // Files with Windows line ends leave a '\r' before each '\n'.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') {
            if (nl == text.size()) break;
            continue;
        }
        if (has_control(line)) {
            report(number, "holds control characters");
        } else if (const size_t arrow = line.find("=>"); arrow != std::string::npos) {
            const std::string spoken = trim(line.substr(0, arrow));
            const std::string written = trim(line.substr(arrow + 2));
            // `arrow` is the first "=>", so a second one can only be on the written side.
            if (written.find("=>") != std::string::npos)
                report(number, "has more than one =>");
            else if (spoken.empty() || written.empty())
                report(number, "needs words on both sides of =>");
            else {
                Replacement r;
                // Folded here because apply_replacements compares these words with the tokens'
                // folded cores.
                for (const auto& w : split_spaces(spoken)) r.spoken.push_back(fold(w));
                r.written = written;
                words.replacements.push_back(std::move(r));
            }
        } else {
            // A line of several names separated by commas is taken as it is meant.
            std::string_view rest = line;
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                // Without a comma this takes all that is left. Empty names, as in "Ann,,Bob", are
                // dropped, and a name already listed is not added again; that comparison respects
                // case.
                const std::string word = trim(rest.substr(0, comma));
                if (!word.empty() &&
                    std::find(words.vocabulary.begin(), words.vocabulary.end(), word) == words.vocabulary.end())
                    words.vocabulary.push_back(word);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        if (nl == text.size()) break;
    }
    return words;
}

UserWords load_user_words(const std::filesystem::path& file, std::vector<std::string>* problems) {
    // A pipe or device would block the start or never end: only a regular file is read.
    std::string text;
    // Only a refusal is turned into a problem here; other exceptions reach the caller.
    try {
        auto opened = RegularFile::open_if_exists(file, RegularFile::Mode::read);
        if (!opened) return {};
        text = opened->read_all(kMaxUserWordsBytes);
    } catch (const FileRefused& e) {
        if (problems) problems->push_back(std::string(e.what()) + ": your own words are not used");
        return {};
    }
    return parse_user_words(text, problems);
}

std::string vocabulary_hint(const std::vector<std::string>& vocabulary, size_t max_bytes) {
    std::string hint;
    for (const auto& word : vocabulary) {
        const size_t added = (hint.empty() ? 0 : 2) + word.size();
        // Stops at the first word that does not fit, even if a later one would, so the hint is
        // always the start of the list. With "Ann" and "Bob", 3 + 2 + 3 = 8 bytes are needed for
        // both; a limit of 7 gives "Ann".
        if (hint.size() + added > max_bytes) break;
        if (!hint.empty()) hint += ", ";
        hint += word;
    }
    return hint;
}

std::string apply_replacements(const std::string& text, const std::vector<Replacement>& replacements) {
    if (replacements.empty()) return text;
    // Longer spoken forms first, so that "gee mail" wins over "gee" where both would match.
    std::vector<const Replacement*> order;
    for (const auto& r : replacements)
        if (!r.spoken.empty()) order.push_back(&r);
    // Stable, so of two forms with equally many words the one given first wins.
    std::stable_sort(order.begin(), order.end(),
                     [](const Replacement* a, const Replacement* b) { return a->spoken.size() > b->spoken.size(); });
    const auto tokens = tokenize(text);
    std::string out;
    size_t copied = 0;  // text before this is in `out`
    for (size_t i = 0; i < tokens.size();) {
        const Replacement* found = nullptr;
        for (const Replacement* r : order) {
            const size_t k = r->spoken.size();
            if (i + k > tokens.size()) continue;
            bool match = true;
            for (size_t j = 0; j < k && match; ++j) {
                const Token& t = tokens[i + j];
                // Punctuation may stand only at the outer ends of a run of several words.
                match = t.folded == r->spoken[j] && (j == 0 || t.prefix.empty()) && (j + 1 == k || t.suffix.empty());
            }
            if (match) {
                found = r;
                break;
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        const Token& first = tokens[i];
        const Token& last = tokens[i + found->spoken.size() - 1];
        // Copies the untouched text since the last match with its original spacing. With "zoo vo"
        // => "Zuvo", "open (zoo vo), now" gives "open " here, then "(" + "Zuvo" + "),", and " now"
        // from the final append.
        out.append(text, copied, first.start - copied);
        out += first.prefix + found->written + last.suffix;
        copied = last.end;
        // Going on after the whole run keeps matches from overlapping.
        i += found->spoken.size();
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string apply_spoken_punctuation(const std::string& text) {
    struct Spoken {
        std::vector<std::string> words;
        std::string sign;
    };
    // No two entries can match at the same token, so their order is free, unlike that of the
    // replacements.
    static const std::vector<Spoken> table = {
        {{"full", "stop"}, "."},        {{"question", "mark"}, "?"},    {{"exclamation", "mark"}, "!"},
        {{"exclamation", "point"}, "!"}, {{"new", "line"}, "\n"},       {{"new", "paragraph"}, "\n\n"},
        {{"comma"}, ","},               {{"period"}, "."},              {{"colon"}, ":"},
        {{"semicolon"}, ";"},
    };
    const auto tokens = tokenize(text);
    std::string out;
    bool ends_with_our_sign = false;
    for (size_t i = 0; i < tokens.size();) {
        const Spoken* found = nullptr;
        for (const auto& s : table) {
            const size_t k = s.words.size();
            if (i + k > tokens.size()) continue;
            bool match = true;
            // Only the cores are compared, so punctuation between the words is no obstacle: "Full.
            // Stop." is still one sign.
            for (size_t j = 0; j < k && match; ++j) match = tokens[i + j].folded == s.words[j];
            if (match) {
                found = &s;
                break;
            }
        }
        if (found) {
            // The sign replaces whatever punctuation the engine put around the spoken word ("Great,
            // exclamation point." is "Great!"); signs spoken one after another all stay.
            if (!ends_with_our_sign && found->sign[0] != '\n')
                while (!out.empty() && is_sign(out.back())) out.pop_back();
            // Added without a space, which attaches it to the word before. A line break skips the
            // removal above, so "Hello. New line" keeps its full stop.
            out += found->sign;
            ends_with_our_sign = true;
            i += found->words.size();
            continue;
        }
        // No space at the start of the text or of a new line.
        if (!out.empty() && out.back() != '\n') out += ' ';
        out.append(text, tokens[i].start, tokens[i].end - tokens[i].start);
        ends_with_our_sign = false;
        ++i;
    }
    return out;
}

// Empty text counts as lacking both. Apostrophes don't count as punctuation, but the point in
// "3.5" does.
bool lacks_case_and_punctuation(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        if (cp < 0x80 && is_sign(static_cast<char>(cp))) return false;
        if (lower_cp(cp) != cp) return false;  // a capital letter
    }
    return true;
}

std::string apply_sentence_case(const std::string& text) {
    std::string out;
    // A phrase that starts with a comma goes on with the sentence before it.
    const std::string start = trim(text);
    // Looks past leading white space to find the first character.
    bool capital_next = start.empty() || std::string_view(",;:").find(start[0]) == std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        // A letter here is whatever has another case. Quotes, brackets and scripts without case
        // leave `capital_next` set, so the "h" in "(hello" is still capitalised.
        const bool letter = upper_cp(cp) != cp || lower_cp(cp) != cp;
        if (capital_next && letter) cp = upper_cp(cp);
        // A digit uses up the sentence start: "7 apples" stays as it is, and so does the "m" in
        // "3.5 metres".
        if (letter || (cp < 0x80 && std::isdigit(static_cast<int>(cp)))) capital_next = false;
        if (cp == '.' || cp == '?' || cp == '!' || cp == '\n') capital_next = true;
        append_utf8(out, cp);
    }
    return out;
}

std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;  // U+0080 to U+009F
        } else if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n') {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string shape_phrase(const std::string& recognized, const UserWords& user_words, bool spoken_punctuation,
                         bool engine_gives_case) {
    // Judged on the engine's own text, before a replacement such as "Zuvo" brings in a capital.
    // Sentence case comes last so that it sees the spoken signs: "open zoo vo period it works"
    // becomes "open Zuvo period it works", "open Zuvo. it works" and then "Open Zuvo. It works".
    const bool plain = !engine_gives_case && lacks_case_and_punctuation(recognized);
    std::string text = apply_replacements(trim(recognized), user_words.replacements);
    if (spoken_punctuation) text = apply_spoken_punctuation(text);
    if (plain) text = apply_sentence_case(text);
    return text;
}

std::string phrase_separator(const std::string& phrase, bool start_of_period, bool after_line_break) {
    if (start_of_period || after_line_break || phrase.empty()) return "";
    // Only closing brackets are listed; a phrase that opens with "(" or a quote still gets its
    // space.
    if (std::string_view(",.?!;:)]}\n").find(phrase.front()) != std::string_view::npos) return "";
    return " ";
}

KeyActions phrase_key_actions(const std::string& phrase, bool space_first) {
    KeyActions keys;
    if (space_first) keys.push_back(KeyAction::press("space"));
    bool first_word = true;
    size_t at = 0;
    for (;;) {
        const size_t nl = phrase.find('\n', at);
        const auto line = std::string_view(phrase).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        const auto words = split_spaces(line);
        for (size_t i = 0; i < words.size(); ++i) {
            if (!first_word) keys.push_back(KeyAction::wait(kWordPause));
            first_word = false;
            keys.push_back(KeyAction::type(words[i]));
            if (i + 1 < words.size()) keys.push_back(KeyAction::press("space"));
        }
        if (nl == std::string::npos) break;
        keys.push_back(KeyAction::press("enter"));
        at = nl + 1;
    }
    return keys;
}

}  // namespace zuvo
