// The decisions behind the AI Notes widgets, as tables: page buttons of both bars, clock and age
// texts, cuts, badges, the dictation card height, the window and panel geometry, wheel units.
#include <gmock/gmock.h>

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <ctime>

#include "gui/notes/geometry.h"
#include "gui/notes/notes_text.h"
#include "gui/notes/page_sequence.h"
#include "test_util.h"

namespace zuvo {
namespace {

using zuvo::test::local_time;

// Writes a bar as one line, so that a wrong slot shows up in the failure message. The page of an
// ellipsis slot is ignored: slots 1, 2, ellipsis, 9 read "1 2 ... 9".
std::string bar_text(const std::vector<PageSlot>& seq) {
    std::string out;
    for (const auto& s : seq) {
        if (!out.empty()) out += ' ';
        out += s.ellipsis ? "..." : std::to_string(s.page);
    }
    return out;
}

// total_count is a number of items; the loops turn it into pages with total_pages before they ask
// for a bar.
struct BarCase {
    int64_t total_count;
    int current;
    const char* expected;
};

// First page, last page and up to two neighbours on either side of the current one. At the ends
// the window shrinks: page 1 of 9 has 1 2 3, then the last. Page 4 of 9 spans 2 to 6, which
// touches 1, so there is no ellipsis on the left. Page 5 spans 3 to 7, and each ellipsis stands
// for a single page, 2 and 8.
TEST(NotesPageBars, RightAlignedBarPages) {
    const BarCase cases[] = {
        {90, 1, "1 2 3 ... 9"},       {90, 4, "1 2 3 4 5 6 ... 9"}, {90, 5, "1 ... 3 4 5 6 7 ... 9"},
        {90, 9, "1 ... 7 8 9"},       {11, 1, "1 2"},               {25, 2, "1 2 3"},
        {100, 1, "1 2 3 ... 10"},     {100, 2, "1 2 3 4 ... 10"},   {100, 5, "1 ... 3 4 5 6 7 ... 10"},
        {100, 9, "1 ... 7 8 9 10"},   {100, 10, "1 ... 8 9 10"},    {60, 3, "1 2 3 4 5 6"},
        {30, 1, "1 2 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bar_text(right_bar_pages(c.current, total_pages(c.total_count))), c.expected)
            << c.total_count << " items, page " << c.current;
}

// Differs from the right-aligned bar at the ends, where the window slides instead of shrinking.
// Page 1 of 10 still shows 1 to 5, page 9 shows 6 to 10 rather than 7 to 10, and page 25 of 25
// shows 21 to 25. With fewer than five pages the window is what there is.
TEST(NotesPageBars, CentredBarPagesKeepFiveInTheWindow) {
    const BarCase cases[] = {
        {100, 1, "1 2 3 4 5 ... 10"},  {100, 2, "1 2 3 4 5 ... 10"},   {100, 5, "1 ... 3 4 5 6 7 ... 10"},
        {100, 9, "1 ... 6 7 8 9 10"},  {100, 10, "1 ... 6 7 8 9 10"},  {60, 3, "1 2 3 4 5 6"},
        {30, 1, "1 2 3"},              {90, 4, "1 2 3 4 5 6 ... 9"},   {11, 2, "1 2"},
        {250, 25, "1 ... 21 22 23 24 25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bar_text(centred_bar_pages(c.current, total_pages(c.total_count))), c.expected)
            << c.total_count << " items, page " << c.current;
}

// Ten items to a page, rounded up: 11 items need 2 pages, 25 need 3. An empty list still counts as
// one page, so page 1 exists for the bars.
TEST(NotesPageBars, TotalPages) {
    EXPECT_EQ(total_pages(0), 1);
    EXPECT_EQ(total_pages(10), 1);
    EXPECT_EQ(total_pages(11), 2);
    EXPECT_EQ(total_pages(25), 3);
    EXPECT_EQ(total_pages(100'000), 10'000);
}

TEST(NotesTexts, ClockTimeOfASummary) {
    // Hours 0 and 12 both read as 12, told apart by AM and PM. Text that cannot be read gives the
    // midnight text instead of an error; that includes a time without seconds, hour 25 and 30
    // February. A real midnight and an unreadable value therefore look the same.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-01 16:54:07.123456", "04:54 PM"}, {"2025-03-01 00:05:00", "12:05 AM"},
        {"2025-03-01 12:00:00", "12:00 PM"},        {"2025-03-01 11:59:59", "11:59 AM"},
        {"2025-03-01", "12:00 AM"},                 {"", "12:00 AM"},
        {"yesterday", "12:00 AM"},                  {"2025-02-30 10:00:00", "12:00 AM"},
        {"2025-03-01 25:00:00", "12:00 AM"},        {"2025-03-01 09:30", "12:00 AM"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(format_time_from_datetime(in).toStdString(), out) << in;
}

// A stored text `s` seconds before the naive local "now" of the age table.
QString seconds_before(int64_t s) {
    // UTC has no clock changes, so subtracting s seconds moves the written time by exactly s,
    // whatever zone the test machine is in.
    const QDateTime now(QDate(2026, 6, 14), QTime(12, 0, 0), Qt::UTC);
    return now.addSecs(-s).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TEST(NotesTexts, AgeOfASummary) {
    // The fraction matters to the 11:59:18.999999 check below: with both fractions counted the age
    // would fall short of 42 seconds and read 41s, with both dropped it is 42s.
    const TimePoint now = local_time(2026, 6, 14, 12, 0, 0, 750'000);
    // The two largest units are shown and the rest is cut, not rounded; under a minute there are
    // only seconds. 307 is 5 * 60 + 7, so "5m 7s". 90061 is one day, one hour and 61 seconds, and
    // the 61 seconds vanish. 86399 stays "23h 59m", one second short of a day.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0s"},          {42, "42s"},         {59, "59s"},         {60, "1m 0s"},       {307, "5m 7s"},
        {3599, "59m 59s"},  {3600, "1h 0m"},     {7200, "2h 0m"},     {86399, "23h 59m"},  {86400, "1d 0h"},
        {90061, "1d 1h"},   {274000, "3d 4h"},
    };
    for (const auto& [s, out] : cases)
        EXPECT_EQ(get_duration_from_created_at(seconds_before(s), now).toStdString(), out) << s;
    // The stored fraction is ignored, the present's is truncated.
    EXPECT_EQ(get_duration_from_created_at("2026-06-14 11:59:18.999999", now).toStdString(), "42s");
    // Unreadable text gives "0m 0s", a form no readable age in the table takes: an age of zero
    // reads "0s".
    for (const char* bad : {"", "yesterday", "2026-13-01 00:00:00"})
        EXPECT_EQ(get_duration_from_created_at(bad, now).toStdString(), "0m 0s") << bad;
    // A date alone is readable here and means its midnight, twelve hours before the fixed noon.
    EXPECT_EQ(get_duration_from_created_at("2026-06-14", now).toStdString(), "12h 0m");
}

// Numbered words, so a cut one word off shows in the comparison: words(3) is "w1 w2 w3". The
// separator goes between words only, never at the ends.
std::string words(int n, const char* sep = " ") {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i > 1 ? sep : "") + std::string("w") + std::to_string(i);
    return out;
}

TEST(NotesTexts, TitleAndPreviewCuts) {
    // Exactly 15 words stay as they are, spacing included; 16 are cut and re-joined by single blanks.
    const QString fifteen = QString::fromStdString(words(15, "  "));
    EXPECT_EQ(card_title(fifteen), fifteen);
    EXPECT_EQ(card_title(QString::fromStdString(words(16, " \t "))).toStdString(), words(15) + "...");
    EXPECT_EQ(card_title("").toStdString(), "");

    EXPECT_EQ(card_preview(QString::fromStdString(words(25)), "t").toStdString(), words(25));
    // The limit is 25 words here against 15 for titles; one word more brings the cut and the three
    // dots.
    EXPECT_EQ(card_preview(QString::fromStdString(words(26)), "t").toStdString(), words(25) + "...");
    // No description: the generated sentence, itself cut at 25 words.
    EXPECT_EQ(card_preview(std::nullopt, "Ship The Build").toStdString(),
              "When working on ship the build, focus on implementation details and track progress systematically.");
    // A null QString counts as no description, just like nullopt. The sentence has "When working
    // on" (3 words), the 20 of the title and "focus on", which makes 25, and the rest is cut. The
    // comma sticks to w20 and is not a word of its own.
    EXPECT_EQ(card_preview(QString(), QString::fromStdString(words(20))).toStdString(),
              "When working on " + words(20) + ", focus on...");
    // A description of blanks is shown as it is on the card, but not in the detail view.
    EXPECT_EQ(card_preview(QString("   "), "t").toStdString(), "   ");
    // The detail view treats a description of blanks as missing, so it shows the notice where the
    // card shows the blanks.
    EXPECT_EQ(detail_description(QString("   ")).toStdString(), "No description available for this task.");
    EXPECT_EQ(detail_description(std::nullopt).toStdString(), "No description available for this task.");
    // The 25-word limit belongs to the card; the detail view gets all 40 words.
    EXPECT_EQ(detail_description(QString::fromStdString(words(40))).toStdString(), words(40));
}

TEST(NotesTexts, ApplicationsBadgeAndPhraseTime) {
    // The first 15 characters are kept and the dots come on top, so a cut badge text has 18. Here
    // the 15th is the blank after the second comma, which stays in front of the dots.
    EXPECT_EQ(apps_badge_text("Safari, Notes, Terminal, Mail").toStdString(), "Safari, Notes, ...");
    EXPECT_EQ(apps_badge_text("Safari, Notes, ").toStdString(), "Safari, Notes, ");  // exactly 15
    EXPECT_EQ(apps_badge_text("Mail").toStdString(), "Mail");
    // Characters, not bytes or UTF-16 units.
    EXPECT_EQ(apps_badge_text(QString::fromUtf8("Ñotes, Kalender, Büro")).toStdString(), "Ñotes, Kalender...");
    // Sixteen characters, each two UTF-16 units. Fifteen whole ones must remain; counting units
    // would keep only seven and a half.
    EXPECT_EQ(apps_badge_text(QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀")).toStdString(),
              "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀...");

    // A text that starts with a full date and time gives its time part, and a fraction or trailing
    // words are dropped. Otherwise the text itself is shown, up to 19 characters, the length of a
    // full date and time: "2025-03-01 later to" is 19, then the mark. Empty or blank text becomes
    // the notice, so a card's time is not left empty.
    const std::pair<const char*, const char*> times[] = {
        {"2025-03-01 09:05:33.512345", "09:05:33"}, {"2025-03-01 09:05:33", "09:05:33"},
        {"2025-03-01", "2025-03-01"},               {"2025-03-01 09:05:33 extra", "09:05:33"},
        // No stored time: the text as it is (a piece of it would read as a time), or a notice.
        {"not a date", "not a date"},               {"yesterday", "yesterday"},
        {"", "unknown time"},                       {"   ", "unknown time"},
        {"2025-03-01 later today", "2025-03-01 later to…"},
    };
    for (const auto& [in, out] : times) EXPECT_EQ(log_time_text(in).toStdString(), out) << in;
}

TEST(NotesTexts, LongTextsAreCutInCharacters) {
    const QString smile = QString::fromUtf8("😀");
    // The mark comes on top of the limit, so cutting to 3 can give 4 characters. It appears only
    // if something was removed: a text exactly at the limit, and an empty one at limit 0, come
    // back unchanged.
    const std::tuple<QString, qsizetype, QString> cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, QString::fromUtf8("abc…")},
        {"", 0, ""},
        {smile + smile + smile, 2, smile + smile + QString::fromUtf8("…")},  // never half a pair
        {smile + smile, 2, smile + smile},
    };
    for (const auto& [text, max, want] : cases) EXPECT_EQ(cut_chars(text, max), want) << text.toStdString();

    // Few words but many characters: the word rule alone would show a megabyte.
    const QString one_word(1'000'000, QLatin1Char('x'));
    EXPECT_EQ(card_title(one_word), QString(kCardTitleChars, QLatin1Char('x')) + QString::fromUtf8("…"));
    // One more than the limit for the mark, which is a single UTF-16 unit. The next check has no
    // description, so the endless title reaches the preview through the generated sentence and
    // must be cut there as well.
    EXPECT_EQ(card_preview(one_word, "t").size(), kCardPreviewChars + 1);
    EXPECT_EQ(card_preview(std::nullopt, one_word).size(), kCardPreviewChars + 1);
    // 40 characters and the mark.
    EXPECT_EQ(category_badge_text(QString(100, QLatin1Char('c'))).size(), 41);
    EXPECT_EQ(category_badge_text("Work"), "Work");
    // Many words: the word rule as before.
    QString many;
    // A million characters again, but in short words. The first 15 come to 74 characters with
    // their blanks, so the result ends in the three dots of the word rule and not in the single
    // mark of the character rule.
    for (int i = 0; i < 200'000; ++i) many += QStringLiteral("word ");
    QStringList fifteen;
    for (int i = 0; i < 15; ++i) fifteen << QStringLiteral("word");
    EXPECT_EQ(card_title(many), fifteen.join(' ') + "...");
}

// The size counts UTF-16 units, unlike the cuts above, which count characters. A piece ends after
// a line break or blank in the second half of its range, or else at the bound.
TEST(NotesTexts, DescriptionPieces) {
    struct Case {
        QString text;
        qsizetype size;
        QStringList want;
    };
    const QString smile = QString::fromUtf8("😀");
    // In the first ten units of "aa bbb\nc d eeee" the line break is at index 6 and a blank at 8,
    // yet the cut follows the line break. With nine letters before the emoji the bound falls
    // between the two halves of its pair, so the cut moves back to 9. Empty text gives one empty
    // piece, not an empty list.
    const Case cases[] = {
        {"", 10, {""}},
        {"short", 10, {"short"}},
        {"aaaa bbbb cccc", 10, {"aaaa bbbb ", "cccc"}},            // after the last blank of the second half
        {"aa bbb\nc d eeee", 10, {"aa bbb\n", "c d eeee"}},         // a line break before a later blank
        {"a bbbbbbbbbbbbbbbbbb", 10, {"a bbbbbbbb", "bbbbbbbbbb"}},  // the blank is in the first half: cut at the bound
        {"aaaaaaaaa" + smile + "b", 10, {"aaaaaaaaa", smile + "b"}},  // the pair stays whole
    };
    for (const auto& c : cases) {
        const QStringList pieces = text_pieces(c.text, c.size);
        EXPECT_EQ(pieces, c.want) << c.text.toStdString();
        // Nothing is lost or added: the blank or line break at a cut stays at the end of its
        // piece, so the pieces can be joined to the original.
        EXPECT_EQ(pieces.join(QString()), c.text);
    }
}

TEST(NotesTexts, LongWordsGetBreakOpportunities) {
    // The zero-width space takes no room but allows a line to wrap there, which a long word
    // otherwise would not.
    const QString zw(QChar(0x200B));
    const std::pair<QString, QString> cases[] = {
        {"tiny word here", "tiny word here"},
        {"abcdefgh", "abcd" + zw + "efgh"},
        {"abcdefghij k", "abcd" + zw + "efgh" + zw + "ij k"},
        {"abcd efgh", "abcd efgh"},
        {"", ""},
    };
    // A mark goes in after every 4 characters of a word, but only if the word goes on: "abcdefgh"
    // gets one mark, not a second at its end. The count starts again after a blank, so "abcd efgh"
    // stays as it is.
    for (const auto& [in, out] : cases) EXPECT_EQ(breakable(in, 4), out) << in.toStdString();
    const QString smile = QString::fromUtf8("😀");
    EXPECT_EQ(breakable(smile + smile + smile, 2), smile + smile + zw + smile);  // counted as characters
}

TEST(NotesTexts, StatusAndPriorityBadges) {
    const std::tuple<const char*, const char*, const char*> statuses[] = {
        {"todo", "Todo", "#7f8c8d"},    {"done", "Done", "#2ea043"},    {"snoozed", "Snoozed", "#d29922"},
        {"DONE", "Done", "#2ea043"},    {"blocked", "Todo", "#7f8c8d"}, {"", "Todo", "#7f8c8d"},
    };
    for (const auto& [in, text, fill] : statuses)
        EXPECT_EQ(status_badge(in), (BadgeLook{text, fill})) << in;
    // An unknown priority keeps its own word in capitals and borrows only the fill of medium,
    // unlike an unknown status, whose word is replaced.
    const std::tuple<const char*, const char*, const char*> priorities[] = {
        {"high", "HIGH", "#da3633"},   {"medium", "MEDIUM", "#d29922"}, {"low", "LOW", "#58a6ff"},
        {"High", "HIGH", "#da3633"},   {"urgent", "URGENT", "#d29922"},
    };
    for (const auto& [in, text, fill] : priorities)
        EXPECT_EQ(priority_badge(in), (BadgeLook{text, fill})) << in;
    EXPECT_TRUE(is_snoozed("snoozed"));
    EXPECT_FALSE(is_snoozed("done"));
    EXPECT_FALSE(is_snoozed("blocked"));

    // Text width plus padding, but at least the minimum given last: 24 + 16 just reaches 40, 25 +
    // 16 passes it with 41.
    EXPECT_EQ(badge_width(10, 16, 40), 40);
    EXPECT_EQ(badge_width(24, 16, 40), 40);
    EXPECT_EQ(badge_width(25, 16, 40), 41);
    EXPECT_EQ(badge_width(60, 12, 50), 72);
}

// The height is the estimated number of lines times the line spacing, plus 60, and 70 at the
// least. One line at spacing 15 gives 75; at spacing 5 it would be 65, so the floor applies. Empty
// and blank phrases count as one line.
TEST(NotesTexts, DictationCardHeightEstimate) {
    // Every character 10 pixels wide, the blank included; line spacing 15.
    const auto width = [](const QString& w) { return static_cast<int>(w.size()) * 10; };
    EXPECT_EQ(log_card_height("", width, 15), 75);
    EXPECT_EQ(log_card_height("   ", width, 15), 75);
    EXPECT_EQ(log_card_height("short phrase", width, 15), 75);
    EXPECT_EQ(log_card_height("x", width, 5), 70);  // never under 70
    // One word wider than a line counts as two lines.
    EXPECT_EQ(log_card_height(QString(60, QLatin1Char('a')), width, 15), 90);
    // 26 one-letter words of 20 pixels fill exactly 520: one line; the 27th opens the second.
    QStringList letters;
    for (int i = 0; i < 26; ++i) letters << QStringLiteral("a");
    EXPECT_EQ(log_card_height(letters.join(' '), width, 15), 75);
    // 27 * 20 = 540 is over 520, so there are two lines: 2 * 15 + 60 = 90.
    letters << QStringLiteral("b");
    EXPECT_EQ(log_card_height(letters.join(' '), width, 15), 90);
    // 200 such words, whatever the white space between them: 26 per line, eight lines.
    while (letters.size() < 200) letters << QStringLiteral("c");
    // Line breaks and tabs only separate words here; they do not start a line of their own. 200 is
    // 7 * 26 + 18, hence the eighth line.
    EXPECT_EQ(log_card_height(letters.join("\n\t"), width, 20), 8 * 20 + 60);
}

// The window is 600 wide with a gap of 20 beside the main one. On the right that is 100 + 400 + 20
// = 520, and ending exactly at the screen edge still fits (420 + 600 = 1020). Failing that, the
// left: 800 - 20 - 600 = 180. If neither side has room it is centred: (900 - 600) / 2 = 150.
TEST(NotesGeometry, BesideTheMainWindowAndOnScreen) {
    struct Case {
        int left, top, width, height, screen_w, screen_h;
        WindowGeometry expected;
        const char* what;
    };
    // The height is 700, or that of a taller main window, but at most 0.8 of the screen: 640 of
    // 800. The top follows the main window unless the bottom would leave the screen; then it moves
    // up to keep 20 free, 800 - 640 - 20 = 140. A negative top becomes 20, while a top of 0 is
    // left alone.
    const Case cases[] = {
        {100, 50, 400, 500, 1920, 1080, {520, 50, 600, 700}, "room on the right"},
        {800, 50, 400, 500, 1440, 900, {180, 50, 600, 700}, "only room on the left"},
        {300, 50, 400, 500, 900, 1000, {150, 50, 600, 700}, "neither side: centred"},
        {100, 50, 400, 500, 1920, 800, {520, 50, 600, 640}, "0.8 of a low screen"},
        {100, 50, 400, 900, 1920, 1200, {520, 50, 600, 900}, "as high as a tall main window"},
        {100, 300, 400, 500, 1920, 800, {520, 140, 600, 640}, "bottom overflow moves it up"},
        {100, 300, 400, 500, 1920, 875, {520, 155, 600, 700}, "bottom overflow, full height"},
        {100, -30, 400, 500, 1920, 1080, {520, 20, 600, 700}, "above the screen"},
        {0, 0, 400, 500, 1020, 1080, {420, 0, 600, 700}, "exactly fits on the right"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notes_window_geometry(c.left, c.top, c.width, c.height, c.screen_w, c.screen_h), c.expected)
            << c.what;
}

TEST(NotesGeometry, DatePanelPlaceAndWheelUnits) {
    // The panel keeps 20 free on its right: 600 - 280 - 20 = 300, and 500 at a width of 800.
    // Widths as small as 1 or 99 would put it left of the window, so they get the place for 600.
    EXPECT_EQ(calendar_panel_place(600), (PanelPlace{300, 60, 280, 320}));
    EXPECT_EQ(calendar_panel_place(800), (PanelPlace{500, 60, 280, 320}));
    EXPECT_EQ(calendar_panel_place(1), (PanelPlace{300, 60, 280, 320}));
    EXPECT_EQ(calendar_panel_place(99), (PanelPlace{300, 60, 280, 320}));

    // One unit per full 120 of delta, with the sign turned: a positive delta scrolls back. The
    // division cuts towards zero, so 359 gives -2, and half a step does nothing in either
    // direction.
    const std::pair<int, int> wheel[] = {{120, -1}, {-120, 1}, {60, 0}, {-60, 0}, {-240, 2}, {359, -2}, {0, 0}};
    for (const auto& [delta, units] : wheel) EXPECT_EQ(wheel_units(delta), units) << delta;
    EXPECT_EQ(scroll_unit_pixels(500), 50);
    // A unit is a tenth of the value passed, but never under one pixel; otherwise 5 would give 0
    // and the wheel would do nothing.
    EXPECT_EQ(scroll_unit_pixels(5), 1);
}

TEST(NotesText, SearchedWordsAreMarkedInEscapedText) {
    const QString m = QStringLiteral("M");
    // Removes the paragraph around the result so that the table holds only its content. The
    // pre-wrap style in that wrapper is what keeps the line breaks and runs of blanks of a phrase
    // visible in rich text.
    auto html = [&](const char* text, const char* search, bool prefix) {
        QString out = marked_html(QString::fromUtf8(text), QString::fromUtf8(search), prefix, m);
        out.remove(QStringLiteral("<p style=\"white-space:pre-wrap; margin:0\">")).remove(QStringLiteral("</p>"));
        return out.toStdString();
    };
    struct Case {
        const char* text;
        const char* search;
        bool prefix;
        const char* expected;
    };
    // Without prefix only whole words match, so "plumb" leaves "plumbers" alone; with it the
    // entire word is marked, not just its beginning. Case and accents are ignored in matching but
    // kept in the output. Quotes and angle brackets in the search only separate words: "near" and
    // "i" are looked for. An empty search marks nothing, even with prefix on.
    const Case cases[] = {
        {"Call the plumber", "plumber", false, "Call the <span style=\"M\">plumber</span>"},
        {"Call the Plumber, plumbers", "plumb", true,
         "Call the <span style=\"M\">Plumber</span>, <span style=\"M\">plumbers</span>"},
        {"Call the plumbers", "plumb", false, "Call the plumbers"},
        {"Café résumé", "cafe RESUME", false, "<span style=\"M\">Café</span> <span style=\"M\">résumé</span>"},
        {"<b>bold</b> & co", "bold", false, "&lt;b&gt;<span style=\"M\">bold</span>&lt;/b&gt; &amp; co"},
        {"say \"near\" <i>", "\"near\" <i>", false, "say &quot;<span style=\"M\">near</span>&quot; &lt;<span style=\"M\">i</span>&gt;"},
        {"a\nb", "", true, "a\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(html(c.text, c.search, c.prefix), c.expected) << c.text;
}

}  // namespace
}  // namespace zuvo

namespace zuvo {
namespace {

// A search that is more than blanks decides first, then the AI switch for summaries and tasks, and
// last the plain text for the date. Phrases never get the hint about the key.
TEST(NotesText, WhatAnEmptyListSays) {
    const QString off_hint = QStringLiteral(
        "AI notes are off: no AI key is set.\nEnter one under Settings \u203a AI notes \u203a Key (ai_api_key) to have\n"
        "summaries and tasks drawn from your phrases.");
    // White space in a search is trimmed and runs of it become one blank before it is quoted.
    // Markup comes back unescaped, so a label showing the message must treat it as plain text.
    struct Case {
        NotesList list;
        const char* search;
        bool ai_on;
        QString expected;
    } cases[] = {
        {NotesList::phrases, "", true, "No speech logs found for this date"},
        {NotesList::phrases, "", false, "No speech logs found for this date"},  // dictation needs no AI
        {NotesList::summaries, "", true, "No summaries found for this date"},
        {NotesList::actions, "", true, "No tasks found for this date"},
        {NotesList::summaries, "", false, off_hint},
        {NotesList::actions, "  ", false, off_hint},  // blanks are no search
        {NotesList::phrases, "plumb", true, "No phrases match \"plumb\""},
        {NotesList::phrases, "  two \t words ", false, "No phrases match \"two words\""},
        // A search answers for itself, AI or not: the list is empty because nothing matched.
        {NotesList::summaries, "milk", false, "No summaries match \"milk\""},
        {NotesList::actions, "<b>x</b>", true, "No tasks match \"<b>x</b>\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(empty_list_message(c.list, QString::fromUtf8(c.search), c.ai_on), c.expected)
            << "search '" << c.search << "' ai " << c.ai_on;
    // A pasted page of text is cut to a title's length.
    const QString said = empty_list_message(NotesList::phrases, QString(5000, QLatin1Char('a')), true);
    // The wording around the search takes 18 characters before it and two after, the cut mark and
    // the closing quote, so 40 leaves room to spare.
    EXPECT_LT(said.size(), kCardTitleChars + 40);
    EXPECT_TRUE(said.endsWith(QStringLiteral("\u2026\"")));
}

}  // namespace
}  // namespace zuvo
