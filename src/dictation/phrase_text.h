#pragma once
// What happens to an engine's text before it is matched as a command, typed and stored: the
// user's own words (words.txt), spoken punctuation, sentence case, and the space that keeps one
// phrase from running into the one before it. Plain functions of text.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace zuvo {

struct Replacement {
    std::vector<std::string> spoken;  // the words to find, in lower case
    std::string written;
};

struct UserWords {
    std::vector<Replacement> replacements;  // in the order of the file
    std::vector<std::string> vocabulary;    // words and names the engine should expect
};

// The text of a words file: "spoken form => written form" lines and lines of a word or name alone;
// empty lines and lines starting with '#' are skipped. A line that is neither (an arrow with an
// empty side, a second arrow, a lone "word" of control characters) is reported in `problems` by
// its number and skipped.
UserWords parse_user_words(std::string_view text, std::vector<std::string>* problems);

// The words file when there is one (a missing file is no problem). A file that is not a regular
// file or larger than kMaxUserWordsBytes is reported and not read.
inline constexpr size_t kMaxUserWordsBytes = 1024 * 1024;
UserWords load_user_words(const std::filesystem::path& file, std::vector<std::string>* problems);

// The vocabulary as one comma-separated hint of at most `max_bytes`; the words that do not fit
// are left out (a service reads only the start of a long hint anyway).
inline constexpr size_t kMaxVocabularyHint = 800;
std::string vocabulary_hint(const std::vector<std::string>& vocabulary, size_t max_bytes = kMaxVocabularyHint);

// Every occurrence of a spoken form, as whole words and ignoring case, replaced by its written form.
// Punctuation around the words found stays; the result is not searched again.
std::string apply_replacements(const std::string& text, const std::vector<Replacement>& replacements);

// Punctuation words become their sign, attached to the word before ("comma", "period",
// "full stop", "question mark", "exclamation mark", "colon", "semicolon"); "new line" and
// "new paragraph" become one and two line breaks. The spaces between the rest are single spaces.
std::string apply_spoken_punctuation(const std::string& text);

// Whether an engine's text has neither capital letters nor punctuation (the offline engine's).
bool lacks_case_and_punctuation(const std::string& text);

// The first letter of the text and of each sentence (after . ? ! or a line break) in capitals.
std::string apply_sentence_case(const std::string& text);

// An engine's text with control characters taken out (C0 but tab and line feed, DEL, C1): a
// service's ESC or BS would reach the terminal and the log raw and be typed as keys. A carriage
// return is a line break: CR LF and a lone CR become one line feed.
std::string without_control_characters(std::string_view text);

// The text the engine gave, shaped as it is typed and stored. `user_words` replacements first;
// then, with `spoken_punctuation`, signs and line breaks; sentence case for an engine that gives
// neither capitals nor punctuation, unless this text has some all the same.
std::string shape_phrase(const std::string& recognized, const UserWords& user_words, bool spoken_punctuation,
                         bool engine_gives_case = false);

// What is typed before a phrase so that it does not run into the one before: one space, except
// at the start of a listening period, after a line break, and before a phrase that starts with
// punctuation or a line break.
std::string phrase_separator(const std::string& phrase, bool start_of_period, bool after_line_break);

// The keys that type a phrase (already shaped), with one space first when `space_first`: words as
// text runs with a space key between them and a pause before every word after the first, which
// gives a slow application time to keep up; each line break the Enter key, which a terminal or a
// form takes where a typed "\n" would not do.
inline constexpr std::chrono::milliseconds kWordPause{50};
KeyActions phrase_key_actions(const std::string& phrase, bool space_first);

}  // namespace zuvo
