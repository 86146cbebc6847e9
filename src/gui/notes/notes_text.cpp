/*
 * Turns stored strings into what the notes cards display: clock and age texts, shortened titles,
 * badges, height estimates, search-marked HTML and the message of an empty list. The functions
 * keep no state beyond regular expressions compiled on first use, so they can be called in
 * whatever order. Creation times go through one parser that yields naive local seconds. Card
 * titles and previews are cut by words first and characters second, which bounds the layout work.
 * Searched words and text words pass through the same folding step, so both sides compare alike.
 */
#include "gui/notes/notes_text.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace zuvo {

namespace {

// White space between words, as the stored texts use it.
const QRegularExpression& blanks() {
    // Without the Unicode option, \s stands for the six ASCII blanks that is_blank lists, so both
    // ways of splitting agree.
    static const QRegularExpression re(QStringLiteral("\\s+"));
    return re;
}

QStringList words_of(const QString& text) { return text.split(blanks(), Qt::SkipEmptyParts); }

// The blanks that separate words (those of `blanks()`).
bool is_blank(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

}  // namespace

std::optional<int64_t> parse_local_time(const QString& text) {
    static const QRegularExpression date_re(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    static const QRegularExpression time_re(QStringLiteral("^(\\d{1,2}):(\\d{1,2}):(\\d{1,2})$"));
    QString date_part = text, time_part;
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    // A blank makes the time part compulsory: "2025-03-01" is midnight, but "2025-03-01 " has an
    // empty time and is refused below.
    if (space >= 0) {
        date_part = text.left(space);
        time_part = text.mid(space + 1);
        const qsizetype dot = time_part.indexOf(QLatin1Char('.'));
        if (dot >= 0) time_part.truncate(dot);
    }
    const auto d = date_re.match(date_part);
    if (!d.hasMatch()) return std::nullopt;
    const QDate date(d.captured(1).toInt(), d.captured(2).toInt(), d.captured(3).toInt());
    // The pattern checks only digits; this refuses dates the calendar lacks, such as 2025-02-30.
    if (!date.isValid()) return std::nullopt;
    int64_t seconds = 0;
    if (space >= 0) {
        const auto t = time_re.match(time_part);
        if (!t.hasMatch()) return std::nullopt;
        const int h = t.captured(1).toInt(), m = t.captured(2).toInt(), s = t.captured(3).toInt();
        // Seconds of 60 and 61 pass, as in leap-second notation, and simply run on: 23:59:60 gives
        // 86400, the next midnight.
        if (h > 23 || m > 59 || s > 61) return std::nullopt;
        seconds = h * 3600 + m * 60 + s;
    }
    // Whole days since 1970 from day numbers, with no time zone involved: 1970-01-02 00:00:05
    // gives 1 * 86400 + 5 = 86405. Earlier dates come out negative.
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + seconds;
}

QString format_time_from_datetime(const QString& created_at) {
    const auto t = parse_local_time(created_at);
    if (!t) return QStringLiteral("12:00 AM");
    // The second modulo lifts the negative remainder of a time before 1970 into the day: -60
    // becomes 86340, which is 23:59.
    const int of_day = static_cast<int>(((*t % 86400) + 86400) % 86400);
    const int h24 = of_day / 3600, minute = of_day % 3600 / 60;
    const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(h12, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(h24 < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// Shows at most two units and drops the rest: 3725 gives "1h 2m", 90000 gives "1d 1h". A negative
// age falls into the first case, so -90 reads "-90s".
QString duration_text(int64_t s) {
    if (s < 60) return QStringLiteral("%1s").arg(s);
    if (s < 3600) return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    const int64_t hours = s / 3600, minutes = s % 3600 / 60;
    if (hours < 24) return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    return QStringLiteral("%1d %2h").arg(hours / 24).arg(hours % 24);
}

QString get_duration_from_created_at(const QString& created_at, TimePoint now) {
    const auto t = parse_local_time(created_at);
    if (!t) return QStringLiteral("0m 0s");
    // Both sides as naive local wall time, the way the stored text was written.
    const std::time_t now_t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&now_t, &local);
    // timegm reads the local fields as if they were UTC, which puts now on the same zone-free
    // scale as parse_local_time. A daylight-saving change between the two times therefore shows up
    // in the age.
    const int64_t now_naive = static_cast<int64_t>(timegm(&local));
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now - std::chrono::system_clock::from_time_t(now_t))
            .count();
    // Adding the fraction before dividing matters near zero: a stored time one second ahead, with
    // now at .5, gives -500000, which truncates to 0.
    const int64_t diff_micros = (now_naive - *t) * 1'000'000 + micros;
    return duration_text(diff_micros / 1'000'000);  // truncated toward zero
}

QString cut_words(const QString& text, int max_words) {
    // One pass that stops at the first word past the limit: the text may be megabytes long.
    QStringList words;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && is_blank(text[i])) ++i;
        if (i == n) break;
        const qsizetype start = i;
        while (i < n && !is_blank(text[i])) ++i;
        // Tested only once a further word is found, so a text of exactly max_words keeps its own
        // spacing and gets no dots. With 2, "a  b c" becomes "a b...".
        if (words.size() == max_words) return words.join(QLatin1Char(' ')) + QStringLiteral("...");
        words << text.mid(start, i - start);
    }
    return text;
}

QString cut_chars(const QString& text, qsizetype max_chars) {
    if (text.size() <= max_chars) return text;  // UTF-16 units: never fewer than the characters
    qsizetype units = 0, chars = 0;
    while (units < text.size() && chars < max_chars) {
        units += text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate() ? 2 : 1;
        ++chars;
    }
    // More units than max_chars may still be few enough characters: three surrogate pairs take 6
    // units, and with a limit of 4 they come back whole.
    if (units == text.size()) return text;
    return text.left(units) + QStringLiteral("…");
}

// The character cut comes second because 15 words have no bound on their length: a single giant
// word passes cut_words whole.
QString card_title(const QString& title) { return cut_chars(cut_words(title, 15), kCardTitleChars); }

QString card_preview(const std::optional<QString>& description, const QString& title) {
    // The title is cut before it is copied into the sentence: only the start can be shown.
    const QString text = description && !description->isEmpty()
                             ? *description
                             : QStringLiteral("When working on ") + cut_chars(title, kCardPreviewChars).toLower() +
                                   QStringLiteral(", focus on implementation details and track progress systematically.");
    return cut_chars(cut_words(text, 25), kCardPreviewChars);
}

// piece_chars must be at least 2: with 1, a surrogate pair at from would give from back as the
// end, and text_pieces would never advance.
qsizetype piece_end(const QString& text, qsizetype from, qsizetype piece_chars) {
    const qsizetype n = text.size();
    if (n - from <= piece_chars) return n;
    qsizetype end = from + piece_chars;
    if (text[end - 1].isHighSurrogate()) --end;  // keep a pair whole
    // The last line break of the second half, else its last blank.
    const qsizetype half = from + piece_chars / 2;
    // With from 0 and piece_chars 10 only indexes 5 to 9 are searched, so a piece keeps at least
    // half its size. A line break at 6 ends the piece at 7, so the break stays with the earlier
    // piece.
    for (qsizetype k = end - 1; k >= half; --k)
        if (text[k] == QLatin1Char('\n')) return k + 1;
    for (qsizetype k = end - 1; k >= half; --k)
        if (is_blank(text[k])) return k + 1;
    return end;
}

QStringList text_pieces(const QString& text, qsizetype piece_chars) {
    QStringList pieces;
    qsizetype start = 0;
    // Runs once even for an empty text, which gives one empty piece.
    do {
        const qsizetype end = piece_end(text, start, piece_chars);
        pieces << text.mid(start, end - start);
        start = end;
    } while (start < text.size());
    return pieces;
}

// Copies the text only when the first break goes in, so a text without long words comes back as it
// is. With run 3, "abcdefg" gets breaks after "abc" and "def"; a word of exactly 3 gets none.
QString breakable(const QString& text, qsizetype run) {
    QString out;
    qsizetype in_word = 0;
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (is_blank(c)) {
            in_word = 0;
        } else if (in_word == run && !c.isLowSurrogate()) {
            if (!changed) {
                out.reserve(text.size() + text.size() / run + 1);
                out = text.left(i);
                changed = true;
            }
            out += QChar(0x200B);
            in_word = 0;
        }
        if (!is_blank(c) && !c.isLowSurrogate()) ++in_word;
        if (changed) out += c;
    }
    return changed ? out : text;
}

QString detail_description(const std::optional<QString>& description) {
    if (!description || description->trimmed().isEmpty())
        return QStringLiteral("No description available for this task.");
    return *description;
}

QString category_badge_text(const QString& category) { return cut_chars(category, 40); }

QString apps_badge_text(const QString& applications) {
    // Characters, not UTF-16 units: a name outside the basic plane is never split.
    const auto code_points = applications.toUcs4();
    if (code_points.size() <= 15) return applications;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), 15) + QStringLiteral("...");
}

QString log_time_text(const QString& timestamp) {
    static const QRegularExpression clock_re(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}$"));
    static const QRegularExpression date_re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (timestamp.trimmed().isEmpty()) return QStringLiteral("unknown time");
    QString t = timestamp;
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    if (dot >= 0) t.truncate(dot);
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        const qsizetype next = t.indexOf(QLatin1Char(' '), blank + 1);
        t = next >= 0 ? t.mid(blank + 1, next - blank - 1) : t.mid(blank + 1);
    }
    // Anything else is no stored time: a piece of it would read as one ("not a date" gave "a").
    if (clock_re.match(t).hasMatch() || date_re.match(t).hasMatch()) return t;
    // Falls back to the original text, not to t, which may already have lost its parts around the
    // dot and the blanks.
    return cut_chars(timestamp.trimmed(), 19);
}

BadgeLook status_badge(const QString& status) {
    const QString s = status.toLower();
    if (s == QLatin1String("done")) return {QStringLiteral("Done"), QStringLiteral("#2ea043")};
    if (s == QLatin1String("snoozed")) return {QStringLiteral("Snoozed"), QStringLiteral("#d29922")};
    return {QStringLiteral("Todo"), QStringLiteral("#7f8c8d")};
}

BadgeLook priority_badge(const QString& priority) {
    const QString p = priority.toLower();
    QString fill = QStringLiteral("#d29922");
    if (p == QLatin1String("high")) fill = QStringLiteral("#da3633");
    if (p == QLatin1String("low")) fill = QStringLiteral("#58a6ff");
    return {priority.toUpper(), fill};
}

bool is_snoozed(const QString& status) { return status == QLatin1String("snoozed"); }

int badge_width(int text_width, int added, int minimum) { return std::max(minimum, text_width + added); }

int log_card_height(const QString& text, const std::function<int(const QString&)>& word_width, int line_spacing) {
    const QStringList words = words_of(text);
    int lines = 1;
    if (!words.isEmpty()) {
        lines = 0;
        int line_width = 0;
        for (const QString& word : words) {
            const int w = word_width(word + QLatin1Char(' '));
            // Fills lines greedily: words of 300, 200 and 100 pixels reach 500, then 600 would
            // overflow, so the third opens a line and the total is 2.
            if (line_width + w > 520) {
                ++lines;
                line_width = w;
            } else {
                line_width += w;
            }
        }
        ++lines;
    }
    return std::max(70, lines * line_spacing + 60);
}

namespace {

QString folded(const QString& word) {
    QString out;
    // Decomposition splits an accented letter into its base and its marks, so dropping the marks
    // turns "Élan" into "Elan", and case folding gives "elan".
    for (QChar c : word.normalized(QString::NormalizationForm_D))
        if (!c.isMark()) out += c;
    return out.toCaseFolded();
}

// Marks count as word parts, so a letter stored with a separate accent does not split its word.
bool word_char(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

}  // namespace

QStringList search_terms(const QString& search) {
    QStringList terms;
    QString current;
    for (QChar c : search) {
        if (word_char(c)) {
            current += c;
        } else if (!current.isEmpty()) {
            terms << folded(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) terms << folded(current);
    return terms;
}

QString marked_html(const QString& text, const QString& search, bool prefix_last, const QString& mark_style) {
    const QStringList terms = search_terms(search);
    auto matches = [&](const QString& word) {
        const QString f = folded(word);
        // With the search "big ca" and prefix_last, "cat" matches by its start, while "bigger"
        // does not, since "big" must match whole.
        for (int i = 0; i < terms.size(); ++i)
            if (f == terms[i] || (prefix_last && i == terms.size() - 1 && f.startsWith(terms[i]))) return true;
        return false;
    };
    QString out = QStringLiteral("<p style=\"white-space:pre-wrap; margin:0\">");
    int i = 0;
    // Alternates runs of word and non-word characters. Each pass consumes at least the character
    // at i, and the runs join without gaps, so blanks and punctuation are kept.
    while (i < text.size()) {
        int j = i;
        if (word_char(text[i])) {
            while (j < text.size() && word_char(text[j])) ++j;
            const QString word = text.mid(i, j - i);
            if (matches(word))
                out += QStringLiteral("<span style=\"%1\">").arg(mark_style) + word.toHtmlEscaped() +
                       QStringLiteral("</span>");
            else
                out += word.toHtmlEscaped();
        } else {
            while (j < text.size() && !word_char(text[j])) ++j;
            out += text.mid(i, j - i).toHtmlEscaped();
        }
        i = j;
    }
    return out + QStringLiteral("</p>");
}

}  // namespace zuvo

namespace zuvo {

QString empty_list_message(NotesList list, const QString& search, bool ai_notes_on) {
    const QString words = search.simplified();
    if (!words.isEmpty()) {
        const QString what = list == NotesList::summaries ? QStringLiteral("summaries")
                             : list == NotesList::actions ? QStringLiteral("tasks")
                                                          : QStringLiteral("phrases");
        // The two-argument form fills both places in one pass, so a "%1" among the searched words
        // stays as typed.
        return QStringLiteral("No %1 match \"%2\"").arg(what, cut_chars(words, kCardTitleChars));
    }
    if (list != NotesList::phrases && !ai_notes_on)
        return QStringLiteral("AI notes are off: no AI key is set.\nEnter one under Settings \u203a AI notes \u203a "
                              "Key (ai_api_key) to have\nsummaries and tasks drawn from your phrases.");
    switch (list) {
        case NotesList::summaries: return QStringLiteral("No summaries found for this date");
        case NotesList::actions: return QStringLiteral("No tasks found for this date");
        case NotesList::phrases: break;
    }
    return QStringLiteral("No speech logs found for this date");
}

}  // namespace zuvo
