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
    static const QRegularExpression re(QStringLiteral("\\s+"));
    return re;
}

QStringList words_of(const QString& text) { return text.split(blanks(), Qt::SkipEmptyParts); }

}  // namespace

std::optional<int64_t> parse_local_time(const QString& text) {
    static const QRegularExpression date_re(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    static const QRegularExpression time_re(QStringLiteral("^(\\d{1,2}):(\\d{1,2}):(\\d{1,2})$"));
    QString date_part = text, time_part;
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space >= 0) {
        date_part = text.left(space);
        time_part = text.mid(space + 1);
        const qsizetype dot = time_part.indexOf(QLatin1Char('.'));
        if (dot >= 0) time_part.truncate(dot);
    }
    const auto d = date_re.match(date_part);
    if (!d.hasMatch()) return std::nullopt;
    const QDate date(d.captured(1).toInt(), d.captured(2).toInt(), d.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    int64_t seconds = 0;
    if (space >= 0) {
        const auto t = time_re.match(time_part);
        if (!t.hasMatch()) return std::nullopt;
        const int h = t.captured(1).toInt(), m = t.captured(2).toInt(), s = t.captured(3).toInt();
        if (h > 23 || m > 59 || s > 61) return std::nullopt;
        seconds = h * 3600 + m * 60 + s;
    }
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + seconds;
}

QString format_time_from_datetime(const QString& created_at) {
    const auto t = parse_local_time(created_at);
    if (!t) return QStringLiteral("12:00 AM");
    const int of_day = static_cast<int>(((*t % 86400) + 86400) % 86400);
    const int h24 = of_day / 3600, minute = of_day % 3600 / 60;
    const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(h12, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(h24 < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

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
    const int64_t now_naive = static_cast<int64_t>(timegm(&local));
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now - std::chrono::system_clock::from_time_t(now_t))
            .count();
    const int64_t diff_micros = (now_naive - *t) * 1'000'000 + micros;
    return duration_text(diff_micros / 1'000'000);  // truncated toward zero
}

QString cut_words(const QString& text, int max_words) {
    const QStringList words = words_of(text);
    if (words.size() <= max_words) return text;
    return words.mid(0, max_words).join(QLatin1Char(' ')) + QStringLiteral("...");
}

QString card_title(const QString& title) { return cut_words(title, 15); }

QString card_preview(const std::optional<QString>& description, const QString& title) {
    const QString text = description && !description->isEmpty()
                             ? *description
                             : QStringLiteral("When working on ") + title.toLower() +
                                   QStringLiteral(", focus on implementation details and track progress systematically.");
    return cut_words(text, 25);
}

QString detail_description(const std::optional<QString>& description) {
    if (!description || description->trimmed().isEmpty())
        return QStringLiteral("No description available for this task.");
    return *description;
}

QString apps_badge_text(const QString& applications) {
    // Characters, not UTF-16 units: a name outside the basic plane is never split.
    const auto code_points = applications.toUcs4();
    if (code_points.size() <= 15) return applications;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), 15) + QStringLiteral("...");
}

QString log_time_text(const QString& timestamp) {
    QString t = timestamp;
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    if (dot >= 0) t.truncate(dot);
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        const qsizetype next = t.indexOf(QLatin1Char(' '), blank + 1);
        t = next >= 0 ? t.mid(blank + 1, next - blank - 1) : t.mid(blank + 1);
    }
    return t;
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
    for (QChar c : word.normalized(QString::NormalizationForm_D))
        if (!c.isMark()) out += c;
    return out.toCaseFolded();
}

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
        for (int i = 0; i < terms.size(); ++i)
            if (f == terms[i] || (prefix_last && i == terms.size() - 1 && f.startsWith(terms[i]))) return true;
        return false;
    };
    QString out = QStringLiteral("<p style=\"white-space:pre-wrap; margin:0\">");
    int i = 0;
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
