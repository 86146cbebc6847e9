#pragma once
// The texts and colours the AI Notes cards show, decided without widgets: clock and age texts,
// cut titles and previews, the applications badge, the status and priority badges, and the
// estimated height of a dictation card.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/clock.h"

namespace zuvo {

// A stored local time "YYYY-MM-DD HH:MM:SS" (a fraction after the seconds is dropped) or a bare
// "YYYY-MM-DD" (midnight), as seconds of a naive local calendar (no zone applied); absent when
// the text is no such time.
std::optional<int64_t> parse_local_time(const QString& text);

// "04:54 PM" for 16:54; "12:00 AM" for empty or unreadable text.
QString format_time_from_datetime(const QString& created_at);

// The age of a stored local time at `now`: "42s", "5m 7s", "2h 0m", "3d 4h"; "0m 0s" for empty
// or unreadable text.
QString get_duration_from_created_at(const QString& created_at, TimePoint now);
// The age text of a whole number of seconds.
QString duration_text(int64_t seconds);

// The text with at most `max_words` words: longer texts become their first words joined by
// single blanks, followed by "..."; shorter ones stay exactly as they are.
QString cut_words(const QString& text, int max_words);

// The text with at most `max_chars` characters: a longer one is cut there (never inside a
// character) and ends in "…".
QString cut_chars(const QString& text, qsizetype max_chars);

// The most characters a card shows of a text: a stored text can be megabytes long, and laying
// out even a part of that on the UI thread stalls the whole program.
inline constexpr qsizetype kCardTitleChars = 200;
inline constexpr qsizetype kCardPreviewChars = 400;
inline constexpr qsizetype kCardPhraseChars = 2000;
inline constexpr qsizetype kCardActionChars = 300;
// The most characters of a title the detail view shows (the stored bound, in characters).
inline constexpr qsizetype kDetailTitleChars = 4096;

// A summary card's title (15 words) and preview (25 words of the description, or of a generated
// sentence when the description is empty), each also bounded in characters.
QString card_title(const QString& title);
QString card_preview(const std::optional<QString>& description, const QString& title);
// The detail view's description: the full text, or a notice when it is absent or blank.
QString detail_description(const std::optional<QString>& description);

// A long text split into pieces of at most `piece_chars` characters, so that it can be laid out
// a piece at a time. A piece ends after the last line break or blank of its second half when
// there is one, else at the bound (never inside a character). Joined, the pieces give the text.
QStringList text_pieces(const QString& text, qsizetype piece_chars);
// Where the piece that starts at `from` ends (the text's size for the last one).
qsizetype piece_end(const QString& text, qsizetype from, qsizetype piece_chars);

// The text with an invisible break opportunity (U+200B) after every `run` characters of a word
// longer than that, so that a label wraps a word wider than a line instead of growing past it.
QString breakable(const QString& text, qsizetype run);
// The run the cards and the detail view use: 20 of the widest letters in the detail title's font
// still fit the 480-pixel text column.
inline constexpr qsizetype kBreakRun = 20;

// A summary's category as its badge shows it: 40 characters at most, so that the badge leaves
// room for the time and age badges of the same row.
QString category_badge_text(const QString& category);

// The applications badge of a phrase: the first 15 characters, then "..." when longer.
QString apps_badge_text(const QString& applications);

// A phrase's clock time: "09:05:33" from "2025-03-01 09:05:33.512345", a bare date as it is.
// A stored text that holds no such time is shown as it is (cut at 19 characters with "…"), and
// a blank one as "unknown time".
QString log_time_text(const QString& timestamp);

struct BadgeLook {
    QString text;
    QString fill;
    bool operator==(const BadgeLook&) const = default;
};
// "Todo"/"Done"/"Snoozed" with their fills; any other status shows as "Todo".
BadgeLook status_badge(const QString& status);
// The priority upper-cased, on red, amber or blue; any other value on amber.
BadgeLook priority_badge(const QString& priority);
// Whether a card's menu offers "Unsnooze (Move to To Do)" instead of "Snooze".
bool is_snoozed(const QString& status);

// Badge width rule: text width plus the added width, at least the minimum.
int badge_width(int text_width, int added, int minimum);

// The height of a dictation card: the phrase's words laid into lines of 520 pixels (a word
// overflowing a line opens the next), times the line spacing, plus 60; at least 70.
// `word_width` measures a word followed by one blank.
int log_card_height(const QString& text, const std::function<int(const QString&)>& word_width, int line_spacing);

// A stored text as rich text with the searched words marked: the text is escaped first (it comes
// from speech or an outside service and may hold markup), then each of its words that equals a
// searched word, or starts with the last one when `prefix_last`, is wrapped in a span of
// `mark_style`. Words compare as the search index does: case and accents aside.
QString marked_html(const QString& text, const QString& search, bool prefix_last, const QString& mark_style);

// The searched words as marked_html compares them.
QStringList search_terms(const QString& search);

}  // namespace zuvo

namespace zuvo {

// The three lists of the AI Notes window.
enum class NotesList { summaries, actions, phrases };

// What an empty list says. A search that found nothing says so, with the words searched for (cut
// to a card's title length); the lists the AI runs fill say, while AI notes are off, why they are
// empty and how to turn them on; otherwise the list is empty for the date.
QString empty_list_message(NotesList list, const QString& search, bool ai_notes_on);

}  // namespace zuvo
