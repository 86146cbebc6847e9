// The AI Notes window as a user meets it, offscreen: the frame, the three tabs over a real store,
// the page bars, the detail view, the date panel and the one-window rule.
#include <gmock/gmock.h>

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QTextCharFormat>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QWheelEvent>

#include <sstream>

#include "gui/notes/actions_tab.h"
#include "gui/notes/badge.h"
#include "gui/notes/date_filter.h"
#include "gui/notes/dictation_tab.h"
#include "gui/notes/empty_state.h"
#include "gui/notes/page_bars.h"
#include "gui/notes/scroll_area.h"
#include "gui/notes/summaries_tab.h"
#include "notes_fixture.h"

namespace zuvo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Finds a page bar button by its exact text. It settles first, so that a bar changed by the last
// click is read in its new state, and skips hidden buttons. The result is null when there is no
// such button, and the tests pass it straight to mouseClick(), so the text must be on the bar.
QPushButton* bar_button(QWidget* bar, const QString& text) {
    settle();
    for (auto* b : bar->findChildren<QPushButton*>())
        if (b->text() == text && !b->isHidden()) return b;
    return nullptr;
}

// Gives the bar as one line of text after pending events have run. In the readings expected below,
// square brackets mark the current page and "(off)" a button that cannot be pressed.
std::string reading(QWidget* bar) {
    settle();
    return bar_reading(bar).toStdString();
}

// ---------------------------------------------------------------- the window

using NotesWindowFrame = NotesTest;

TEST_F(NotesWindowFrame, OpensBesideTheMainWindowOnTheSummariesTab) {
    seed_summaries(3);
    NotesWindow* w = open_window();
    EXPECT_EQ(w->windowTitle(), "Speech Records");
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->geometry(), QRect(520, 50, 600, 700));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());  // not resizable by the user
    EXPECT_EQ(w->current_tab(), "task");
    // The label shows a day although no filter is set, so the label alone does not tell whether
    // the lists are filtered.
    EXPECT_FALSE(w->log_date_filter().has_value());
    EXPECT_EQ(text_of(w->date_label()), "2026-06-14");
    EXPECT_EQ(w->summaries()->summaries().size(), 3u);
    EXPECT_EQ(w->header()->height(), 50);
    EXPECT_EQ(w->findChild<QWidget*>("footer")->height(), 36);

    // A window moved off its place is put back by the re-application.
    w->move(0, 0);
    w->enforce_position();
    EXPECT_EQ(w->pos(), QPoint(520, 50));
}

TEST_F(NotesWindowFrame, AtMostOneWindowAndTheOpenOneKeepsItsState) {
    seed_summaries(25);
    seed_actions(3);
    NotesWindow* w = open_window();
    // With ten summaries to a page, 25 make three pages, so there is a button "2" to press.
    QTest::mouseClick(bar_button(w->summaries()->page_bar(), "2"), Qt::LeftButton);
    settle();
    ASSERT_EQ(w->summaries()->current_page(), 2);
    // Page 2, an open detail view and the minimized state are three things a rebuilt window would
    // lose.
    w->summaries()->show_task_detail(w->summaries()->summaries()[0]);
    w->showMinimized();

    int built = 0;
    // The function passed to open() supplies the context for a new window. With one already open
    // it must not run at all, which the counter proves, and the window is restored from its
    // minimized state instead.
    NotesWindow* again = holder.open([&] {
        ++built;
        return context();
    });
    EXPECT_EQ(again, w);
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(w->summaries()->current_page(), 2);
    EXPECT_TRUE(w->summaries()->detail_shown());
    // Counting the owner's children would reveal a second window even if the holder returned the
    // first.
    EXPECT_EQ(owner->findChildren<NotesWindow*>().size(), 1u);

    // Closed, it is gone; the next press builds a fresh one.
    QTest::mouseClick(w->findChild<QWidget*>("close"), Qt::LeftButton);
    // The holder forgets the window at once, but the object goes only when pending events run, so
    // the owner's children are checked after settle().
    EXPECT_EQ(holder.window(), nullptr);
    settle();
    EXPECT_TRUE(owner->findChildren<NotesWindow*>().empty());
    NotesWindow* fresh = open_window();
    EXPECT_NE(fresh, nullptr);
    // Nothing is carried over from the closed window: the page and the detail view start afresh.
    EXPECT_EQ(fresh->summaries()->current_page(), 1);
    EXPECT_FALSE(fresh->summaries()->detail_shown());
}

TEST_F(NotesWindowFrame, TabsReloadPageOneEveryTimeAndShowTheirOwnList) {
    seed_summaries(25);
    seed_actions(25);
    seed_phrases(25);
    NotesWindow* w = open_window();
    // The stack holds the tabs themselves, so its current widget can be compared with the tab
    // pointers.
    auto* stack = w->findChild<QStackedWidget*>();

    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    EXPECT_EQ(w->current_tab(), "logs");
    EXPECT_EQ(stack->currentWidget(), w->dictation());
    QTest::mouseClick(bar_button(w->dictation()->page_bar(), "3"), Qt::LeftButton);
    settle();
    EXPECT_EQ(w->dictation()->current_page(), 3);
    // The active tab chosen again goes back to page 1.
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    // The page number is already reset when the click returns, so no settle() is needed here; it
    // is the cards that need one.
    EXPECT_EQ(w->dictation()->current_page(), 1);

    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    EXPECT_EQ(stack->currentWidget(), w->actions());
    // The cast relies on the tab buttons being RoundedButton objects, whose colour and font show
    // which tab is chosen. Both buttons are read after the switch, since the old tab has to lose
    // its look as well.
    auto* chosen = static_cast<RoundedButton*>(w->tab_button("action"));
    auto* other = static_cast<RoundedButton*>(w->tab_button("task"));
    EXPECT_EQ(chosen->color, QString(COLOR_ACCENT));
    EXPECT_TRUE(chosen->font().bold());
    EXPECT_EQ(other->color, QString(COLOR_CARD));
    EXPECT_FALSE(other->font().bold());
    // The press counts anywhere in the cell, not only on the 120-pixel face.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(3, other->height() / 2));
    EXPECT_EQ(w->current_tab(), "task");
}

TEST_F(NotesWindowFrame, HeaderDragsTheWindowAndTheContentDoesNot) {
    NotesWindow* w = open_window();
    const QPoint start = w->pos();
    QWidget* title = w->header()->findChild<QWidget*>("title");
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
    // Built by hand to state the held button. In a move event the fourth argument, the button that
    // caused it, is NoButton, and the fifth names the buttons that are down; the drag depends on
    // the latter.
    QMouseEvent move(QEvent::MouseMove, QPointF(-25, 25), title->mapToGlobal(QPointF(-25, 25)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(-25, 25));
    // The window follows the pointer from where it was pressed: from (5, 5) to (-25, 25) is 30 to
    // the left and 20 down.
    EXPECT_EQ(w->pos(), start + QPoint(-30, 20));

    const QPoint after = w->pos();
    // The same gesture on the list's viewport, 40 pixels each way, must leave the window where the
    // header drag put it.
    QWidget* list = w->summaries()->list_area()->viewport();
    QTest::mousePress(list, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent list_move(QEvent::MouseMove, QPointF(45, 45), list->mapToGlobal(QPointF(45, 45)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &list_move);
    EXPECT_EQ(w->pos(), after);
}

TEST_F(NotesWindowFrame, FooterLinksOpenTheSettingsAddresses) {
    NotesWindow* w = open_window();
    for (const char* name : {"footer_icon_facebook", "footer_icon_instagram", "footer_icon_linkedin", "powered_label"})
        QTest::mouseClick(w->findChild<QWidget*>(name), Qt::LeftButton);
    // The addresses are expected in the order of the clicks above. ElementsAre also fixes their
    // number, so a click that opened two pages, or none, would fail.
    EXPECT_THAT(opened_urls, ElementsAre("https://facebook.example/page", "https://instagram.example/page",
                                         "https://linkedin.example/page", "https://maker.example"));
    EXPECT_EQ(text_of(w->findChild<QWidget*>("powered_label")), "Powered by Kestova");
}

TEST_F(NotesWindowFrame, MissingIconsGiveTheTextLogoNoDateControlAndFewerLinks) {
    // reset() keeps the key and empties its value, which stands for a picture that could not be
    // loaded. This has to happen before the window opens, because the header and footer are built
    // from these entries.
    icons["details"].reset();
    icons["calendar"].reset();
    icons["instagram"].reset();
    NotesWindow* w = open_window();
    EXPECT_EQ(text_of(w->header()->findChild<QWidget*>("logo")), "🧠");
    // Without its icon the date control does not exist, so calendar_control() can be null and a
    // caller has to allow for that.
    EXPECT_EQ(w->calendar_control(), nullptr);
    EXPECT_NE(w->findChild<QWidget*>("footer_icon_facebook"), nullptr);
    // One missing icon drops its own link and leaves the neighbours alone.
    EXPECT_EQ(w->findChild<QWidget*>("footer_icon_instagram"), nullptr);
}

TEST_F(NotesWindowFrame, WheelScrollsByTenthsOfTheVisibleHeight) {
    // (Wheel turns over a card reach the list as the window system delivers them; the end-to-end
    // test turns the wheel over a card on a real display.)
    seed_phrases(10);
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    settle();
    ScrollArea* area = w->dictation()->list_area();
    // A list that fits has nowhere to scroll, and the positions below would stay 0 whatever the
    // wheel did.
    ASSERT_GT(area->widget()->height(), area->viewport()->height());  // ten cards overflow
    // Whole-number division, which the expected positions must share: for a height of 505 the unit
    // is 50, not 50.5.
    const int unit = area->viewport()->height() / 10;
    // The fourth argument is the turn in Qt's units, 120 for one notch and negative for down. The
    // pixel delta before it is left null, so only the notches can move the list.
    const auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(5, 5), area->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &e);
    };
    wheel(-240);
    // Two notches down move the list by two units; the single notch up further below takes one of
    // them back.
    EXPECT_EQ(area->scroll_position(), 2 * unit);
    wheel(60);  // under one notch: nothing
    EXPECT_EQ(area->scroll_position(), 2 * unit);
    wheel(120);
    EXPECT_EQ(area->scroll_position(), unit);
    // A new page starts at the top.
    w->dictation()->load_log_page(1);
    EXPECT_EQ(area->scroll_position(), 0);
}

TEST_F(NotesWindowFrame, EmptyStatePictureIsDrawnOnceAndItsFailureShowsTheStandIn) {
    // With the entry erased, the window has to draw the picture itself and put it into the map the
    // test looks at.
    icons.erase("empty_state");
    NotesWindow* w = open_window();
    settle();
    auto panels = visible(w->summaries()->list_area()->widget(), "empty_state");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(text_of(panels[0]->findChild<QWidget*>("empty_state_message")), "No summaries found for this date");
    ASSERT_TRUE(icons.at("empty_state").has_value());
    // Qt gives an image a new cache key when its content changes, so an equal key after the tab
    // switch shows that the same image is still there.
    const qint64 key = icons.at("empty_state")->cacheKey();
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    EXPECT_EQ(icons.at("empty_state")->cacheKey(), key);  // reused, not drawn again
    auto* picture = static_cast<QLabel*>(panels[0]->findChild<QWidget*>("empty_state_picture"));
    EXPECT_FALSE(picture->pixmap().isNull());

    // Drawing fails: one line on standard output, the entry stays empty, the next try draws again.
    IconImages fresh;
    std::ostringstream out;
    // Standard output is diverted for this one call and restored before the checks, so that their
    // own messages do not land in the string.
    auto* old = std::cout.rdbuf(out.rdbuf());
    // The drawing function is passed in, so a failure can be forced. Its return type is written
    // out because a body that only throws would give none. The exception must not leave
    // empty_state_picture().
    auto got = empty_state_picture(fresh, []() -> QImage { throw std::runtime_error("no memory"); });
    std::cout.rdbuf(old);
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(out.str(), "Error creating empty state icon: no memory\n");
    // After a failure the key is present with an empty value. Such an entry does not count as
    // drawn: the next call, with the default drawing function, fills it.
    ASSERT_TRUE(fresh.count("empty_state"));
    EXPECT_FALSE(fresh.at("empty_state").has_value());
    EXPECT_TRUE(empty_state_picture(fresh).has_value());
}

// ---------------------------------------------------------------- Summaries

using NotesSummaries = NotesTest;

TEST_F(NotesSummaries, CardsShowCutTextsTimeAndAgeNewestFirst) {
    // The rows are not seeded in order of time, so the order of the cards comes from the tab. The
    // title of row 7 has sixteen words, one more than a card shows.
    seed({{7, "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen",
           "", "high", "Meetings", "2026-06-14 09:54:07.123456"},
          {8, "Plan The Launch", "", "low", "", "2026-06-14 11:59:18", true},
          {9, "Done already", "  ", "low", "Work", "2026-06-12 10:00:00"}});
    // The first number of a seeded summary is stored as speech_log_id, not as the id of the task,
    // hence this condition. exec() returns the number of rows changed, and the 1 makes sure the
    // right row was hit.
    ASSERT_EQ(raw().exec("UPDATE tasks SET completed = 1 WHERE speech_log_id = 9"), 1);
    NotesWindow* w = open_window();
    settle();
    auto cards = visible(w->summaries()->list_area()->widget(), "summary_card");
    ASSERT_EQ(cards.size(), 3u);

    // Collects the badge texts of a card in the order of its child widgets: category, time, age.
    auto badges = [](QWidget* card) {
        std::vector<std::string> out;
        for (auto* b : card->findChildren<FaceLabel*>()) out.push_back(b->text().toStdString());
        return out;
    };
    // Newest first: "Plan The Launch" (category empty reads as Work), 42 seconds old.
    EXPECT_EQ(text_of(cards[0]->findChild<QWidget*>("title")), "Plan The Launch");
    // The ages are counted to noon on June 14th: from 11:59:18 that is 42 seconds.
    EXPECT_THAT(badges(cards[0]), ElementsAre("Work", "11:59 AM", "42s"));
    // No description is stored here, so the card builds a sentence from the title in lower case.
    EXPECT_EQ(text_of(cards[0]->findChild<QWidget*>("preview")),
              "When working on plan the launch, focus on implementation details and track progress systematically.");
    // Cut after fifteen words, with the dots set directly behind the last one.
    EXPECT_EQ(text_of(cards[1]->findChild<QWidget*>("title")),
              "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen...");
    // From 09:54:07 to noon is 2 hours, 5 minutes and 53 seconds. The card shows the two largest
    // units and drops the rest rather than rounding up.
    EXPECT_THAT(badges(cards[1]), ElementsAre("Meetings", "09:54 AM", "2h 5m"));
    // Completed: dimmed; a blank description is shown as it is.
    EXPECT_THAT(cards[2]->findChild<QLabel*>("title")->styleSheet().toStdString(), HasSubstr("#7f8c8d"));
    EXPECT_THAT(cards[2]->findChild<QLabel*>("preview")->styleSheet().toStdString(), HasSubstr("#5a6268"));
    // Blanks count as a description, so no sentence is made up in their place.
    EXPECT_EQ(text_of(cards[2]->findChild<QWidget*>("preview")), "  ");
    // Two days and two hours back from noon on the 14th is 10:00 on the 12th.
    EXPECT_THAT(badges(cards[2]), ElementsAre("Work", "10:00 AM", "2d 2h"));
    // Badge widths follow the rule in their own fonts.
    auto* category = cards[1]->findChildren<FaceLabel*>()[0];
    EXPECT_EQ(category->width(), calculate_badge_width("Meetings", category_badge_style()));
    // Forty pixels is the least width, so that a short category still gets a readable badge.
    EXPECT_GE(category->width(), 40);
    // Stored text is never read as markup.
    EXPECT_EQ(cards[0]->findChild<QLabel*>("title")->textFormat(), Qt::PlainText);
}

TEST_F(NotesSummaries, PageBarReadsRightToLeftAndPages) {
    seed_summaries(11);
    NotesWindow* w = open_window();
    auto* bar = w->summaries()->page_bar();
    // Eleven summaries at ten a page make two pages. Next stands at the left end and Prev at the
    // right, while the page numbers still rise from left to right.
    EXPECT_EQ(reading(bar), "Next → [1] 2 ← Prev(off) Page 1 of 2 (11 total)");
    QTest::mouseClick(bar_button(bar, "Next →"), Qt::LeftButton);
    settle();
    EXPECT_EQ(w->summaries()->current_page(), 2);
    // The second page holds what is left over: 11 - 10 = 1.
    EXPECT_EQ(visible(w->summaries()->list_area()->widget(), "summary_card").size(), 1u);
    EXPECT_EQ(reading(bar), "Next →(off) 1 [2] ← Prev Page 2 of 2 (11 total)");
    QTest::mouseClick(bar_button(bar, "← Prev"), Qt::LeftButton);
    EXPECT_EQ(w->summaries()->current_page(), 1);
}

TEST_F(NotesSummaries, NinePagesWithEllipsesAndOnePageWithoutBar) {
    seed_summaries(90);
    NotesWindow* w = open_window();
    auto* tab = w->summaries();
    tab->load_task_page(5);
    // The bar shows the current page with two neighbours on each side, plus the first and the last
    // page. From page 5 that is 3 to 7, and dots stand for page 2 and for page 8.
    EXPECT_EQ(reading(tab->page_bar()), "Next → 1 ... 3 4 [5] 6 7 ... 9 ← Prev Page 5 of 9 (90 total)");
    tab->load_task_page(4);
    // From page 4 the neighbours begin at 2, right after page 1, so no dots are needed on that
    // side.
    EXPECT_EQ(reading(tab->page_bar()), "Next → 1 2 3 [4] 5 6 ... 9 ← Prev Page 4 of 9 (90 total)");
    QTest::mouseClick(bar_button(tab->page_bar(), "9"), Qt::LeftButton);
    // At the end the window is not filled up to five: page 9 shows just 7 and 8 before it. The bar
    // of the Actions tab differs in this.
    EXPECT_EQ(reading(tab->page_bar()), "Next →(off) 1 ... 7 8 [9] ← Prev Page 9 of 9 (90 total)");

    // Ten rows fill exactly one page, the largest count that needs no bar. The rows go behind the
    // window's back, so the page has to be loaded again to notice.
    raw().exec("DELETE FROM tasks WHERE id > 10");
    tab->load_task_page(1);
    EXPECT_TRUE(tab->page_bar()->isHidden());
    EXPECT_EQ(tab->total_pages(), 1);
}

TEST_F(NotesSummaries, DetailViewShowsTheWholeSummaryAndSurvivesReloads) {
    // Nineteen words, four more than the card shows.
    const std::string long_title = "a title of more than fifteen words that the card cuts but the detail view shows in full always";
    seed({{1, long_title, "", "high", "Research", "2026-06-14 10:00:00", true},
          {2, "With text", "The whole description.", "low", "Work", "2026-06-14 09:00:00"}});
    NotesWindow* w = open_window();
    settle();
    auto* tab = w->summaries();
    auto cards = visible(tab->list_area()->widget(), "summary_card");
    ASSERT_EQ(cards.size(), 2u);
    // A press on the preview (any part of the card) opens the detail view.
    QTest::mouseClick(cards[0]->findChild<QWidget*>("preview"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(tab->detail_shown());
    EXPECT_TRUE(tab->list_container()->isHidden());
    // The widget is asked for again after the reloads below instead of reusing this pointer, so
    // the checks read what is on show then.
    QWidget* detail = tab->detail_area()->widget();
    EXPECT_EQ(text_of(detail->findChild<QWidget*>("detail_title")), long_title);
    // The detail view says outright that there is no description; the card's sentence made from
    // the title is not used here.
    EXPECT_EQ(description_shown(tab), "No description available for this task.");

    // A tab switch and a reload leave the detail view in place.
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    // Coming back reloads the list behind the detail view, and that must not bring the list to the
    // front.
    QTest::mouseClick(w->tab_button("task"), Qt::LeftButton);
    EXPECT_TRUE(tab->detail_shown());
    EXPECT_EQ(text_of(tab->detail_area()->widget()->findChild<QWidget*>("detail_title")), long_title);

    // Back is the way out of the detail view: it hides the view, and the list container returns
    // with its margins of 4.
    QTest::mouseClick(tab->detail_area()->widget()->findChild<QWidget*>("back"), Qt::LeftButton);
    EXPECT_FALSE(tab->detail_shown());
    EXPECT_FALSE(tab->list_container()->isHidden());
    EXPECT_EQ(tab->list_container()->layout()->contentsMargins(), QMargins(4, 4, 4, 4));

    cards = visible(tab->list_area()->widget(), "summary_card");
    // The corner at (2, 2) hits the card itself rather than one of its labels, so the card's own
    // press handling is tested too.
    QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(description_shown(tab), "The whole description.");
}

// ---------------------------------------------------------------- Actions

using NotesActions = NotesTest;

// Sums up a card as title, status, priority and tick, so one ElementsAre covers it and a failure
// prints the whole row. The tick is read from the checkbox and not derived from the status,
// because the two could disagree.
std::vector<std::string> action_row(QWidget* card) {
    return {text_of(card->findChild<QWidget*>("title")), text_of(card->findChild<QWidget*>("status")),
            text_of(card->findChild<QWidget*>("priority")),
            card->findChild<QCheckBox*>("tick")->isChecked() ? "ticked" : "open"};
}

TEST_F(NotesActions, CardsShowStatusAndTheNewestSummarysPriority) {
    // Run 5 has two summaries with different priorities, and the later one must win. The runs 0
    // and 77 have no summary, so their items fall back to MEDIUM, and "blocked" is a status the
    // card does not know.
    seed({{5, "older", "", "low", "Work", "2026-06-14 08:00:00"}, {5, "newer", "", "high", "Work", "2026-06-14 09:00:00"},
          {6, "s", "", "low", "Work", "2026-06-14 09:00:00"}},
         {{5, "call the bank", "todo", "2026-06-14 11:00:00"},
          {6, "send the draft", "done", "2026-06-14 10:00:00", true},
          {0, "no run", "snoozed", "2026-06-14 09:00:00"},
          {77, "run without summary", "blocked", "2026-06-14 08:00:00"}});
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    settle();
    auto cards = visible(w->actions()->list_area()->widget(), "action_card");
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_THAT(action_row(cards[0]), ElementsAre("call the bank", "Todo", "HIGH", "open"));
    EXPECT_THAT(action_row(cards[1]), ElementsAre("send the draft", "Done", "LOW", "ticked"));
    EXPECT_THAT(action_row(cards[2]), ElementsAre("no run", "Snoozed", "MEDIUM", "open"));
    EXPECT_THAT(action_row(cards[3]), ElementsAre("run without summary", "Todo", "MEDIUM", "open"));
    EXPECT_EQ(cards[0]->findChild<FaceLabel*>("priority")->fill(), "#da3633");
    // The fallback priority gets the same kind of filled badge as a stored one, in the colour of
    // MEDIUM.
    EXPECT_EQ(cards[2]->findChild<FaceLabel*>("priority")->fill(), "#d29922");
    EXPECT_EQ(cards[3]->findChild<FaceLabel*>("status")->fill(), "#7f8c8d");
    // The title of a completed item is dimmed, as on the Summaries cards.
    EXPECT_THAT(cards[1]->findChild<QLabel*>("title")->styleSheet().toStdString(), HasSubstr("#7f8c8d"));
}

TEST_F(NotesActions, TickingOnPageThreeWritesTheStoreAndReturnsToPageOne) {
    seed_actions(25);
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    auto* tab = w->actions();
    QTest::mouseClick(bar_button(tab->page_bar(), "3"), Qt::LeftButton);
    settle();
    ASSERT_EQ(tab->current_page(), 3);
    auto cards = visible(tab->list_area()->widget(), "action_card");
    ASSERT_EQ(cards.size(), 5u);
    // Newest first, page 1 holds the actions 25 to 16, page 2 those from 15 to 6, and page 3
    // begins with action 5.
    EXPECT_EQ(text_of(cards[0]->findChild<QWidget*>("title")), "action 5");

    QTest::mouseClick(cards[0]->findChild<QCheckBox*>("tick"), Qt::LeftButton);
    settle();
    // A tick writes two columns, status and completed, and they have to stay in step.
    EXPECT_EQ(query("SELECT status || ',' || completed FROM actions WHERE title = 'action 5'"), "done,1");
    // The change reloads the list from page 1, so the ticked card is no longer on show and cards
    // fetched earlier must not be used.
    EXPECT_EQ(tab->current_page(), 1);
    EXPECT_EQ(text_of(visible(tab->list_area()->widget(), "action_card")[0]->findChild<QWidget*>("title")),
              "action 25");

    // Unticking (the item is on page 3 again) returns it to to-do.
    QTest::mouseClick(bar_button(tab->page_bar(), "3"), Qt::LeftButton);
    settle();
    cards = visible(tab->list_area()->widget(), "action_card");
    // The change of status has not moved the item: it is first on page 3 again, as the order goes
    // by time.
    EXPECT_THAT(action_row(cards[0]), ElementsAre("action 5", "Done", "MEDIUM", "ticked"));
    QTest::mouseClick(cards[0]->findChild<QCheckBox*>("tick"), Qt::LeftButton);
    settle();
    EXPECT_EQ(query("SELECT status || ',' || completed FROM actions WHERE title = 'action 5'"), "todo,0");
    EXPECT_EQ(tab->current_page(), 1);
}

TEST_F(NotesActions, MenuSnoozesAndUnsnoozesThroughTheStore) {
    seed({}, {{1, "ticked one", "done", "2026-06-14 11:00:00", true}, {2, "sleeping", "snoozed", "2026-06-14 10:00:00"},
              {3, "odd status", "blocked", "2026-06-14 09:00:00"}});
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    settle();
    auto* tab = w->actions();
    // Opens the menu of a card by a press on the named part. The menu is looked up by name under
    // the tab, so the one before must be closed and settled first, or findChild() could return
    // that old menu. The index counts the cards newest first.
    const auto menu_of = [&](int index, const char* part) {
        auto cards = visible(tab->list_area()->widget(), "action_card");
        // A right-button press on any part of the card.
        QTest::mousePress(cards[index]->findChild<QWidget*>(part), Qt::RightButton, {}, QPoint(3, 3));
        settle();
        QMenu* menu = tab->findChild<QMenu*>("action_menu");
        EXPECT_NE(menu, nullptr);
        return menu;
    };
    QMenu* menu = menu_of(1, "status");
    // The menu has one entry, chosen by the status: a snoozed item can be woken, and the others
    // tried here can be snoozed.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Unsnooze (Move to To Do)");
    menu->close();
    settle();

    menu = menu_of(2, "title");
    ASSERT_EQ(menu->actions().size(), 1);
    // A status the card does not know is treated like to-do here as well.
    EXPECT_EQ(menu->actions()[0]->text(), "Snooze");
    menu->close();
    settle();

    // A done item can be snoozed and loses its tick.
    menu = menu_of(0, "tick");
    ASSERT_EQ(menu->actions()[0]->text(), "Snooze");
    menu->actions()[0]->trigger();
    menu->close();
    settle();
    // Snoozing clears completed as well, since an item cannot be done and asleep at once.
    EXPECT_EQ(query("SELECT status || ',' || completed FROM actions WHERE title = 'ticked one'"),
              "snoozed,0");
    auto cards = visible(tab->list_area()->widget(), "action_card");
    EXPECT_THAT(action_row(cards[0]), ElementsAre("ticked one", "Snoozed", "MEDIUM", "open"));

    menu = menu_of(1, "priority");
    menu->actions()[0]->trigger();
    menu->close();
    settle();
    // Waking an item leads to to-do, whatever it was before it was snoozed; the earlier status is
    // not kept.
    EXPECT_EQ(query("SELECT status || ',' || completed FROM actions WHERE title = 'sleeping'"), "todo,0");
}

// A change the store refuses is told in the window, and the card keeps what is stored.
TEST_F(NotesActions, AChangeTheStoreRefusesIsToldAndTheCardKeepsItsState) {
    seed({}, {{1, "call the plumber", "todo", "2026-06-14 11:00:00"}});
    // The trigger refuses updates and nothing else, so the tab can still load its cards and show
    // the stored state after the failure.
    raw().exec("CREATE TRIGGER keep BEFORE UPDATE ON actions BEGIN SELECT RAISE(ABORT, 'kept by the test'); END");
    std::vector<std::string> reports;
    NotesWindow* w = holder.open([&] {
        auto c = context();
        // This context differs from the fixture's in one callback, which collects the messages
        // here instead of showing them.
        c.report = [&](const QString& failure) { reports.push_back(failure.toStdString()); };
        return c;
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    settle();
    auto* tab = w->actions();
    QTest::mouseClick(visible(tab->list_area()->widget(), "action_card")[0]->findChild<QCheckBox*>("tick"),
                      Qt::LeftButton);
    settle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "The action item was not changed: kept by the test");
    // The click has already flipped the checkbox by the time the store refuses, so the tab must
    // set the card back to what is stored. "open" in the last place proves that it did.
    EXPECT_THAT(action_row(visible(tab->list_area()->widget(), "action_card")[0]),
                ElementsAre("call the plumber", "Todo", "MEDIUM", "open"));
    EXPECT_EQ(query("SELECT status || ',' || completed FROM actions"), "todo,0");
}

TEST_F(NotesActions, CentredBarKeepsFivePagesInItsWindow) {
    seed_actions(100);
    NotesWindow* w = open_window();
    auto* tab = w->actions();
    tab->load_action_page(1);
    // A hundred items make ten pages. This bar keeps five numbers around the current page: at the
    // start the window is pushed right, to 1 to 5, instead of being cut short.
    EXPECT_EQ(reading(tab->page_bar()), "<(off) [1] 2 3 4 5 ... 10 >");
    QTest::mouseClick(bar_button(tab->page_bar(), ">"), Qt::LeftButton);
    EXPECT_EQ(reading(tab->page_bar()), "< 1 [2] 3 4 5 ... 10 >");
    tab->load_action_page(5);
    // In the middle the window is centred, 3 to 7, and dots appear on both sides.
    EXPECT_EQ(reading(tab->page_bar()), "< 1 ... 3 4 [5] 6 7 ... 10 >");
    QTest::mouseClick(bar_button(tab->page_bar(), "10"), Qt::LeftButton);
    // At the end the window is pushed left, to 6 to 10, so page 10 still has four neighbours on
    // show.
    EXPECT_EQ(reading(tab->page_bar()), "< 1 ... 6 7 8 9 [10] >(off)");

    raw().exec("DELETE FROM actions WHERE id > 10");
    tab->load_action_page(1);
    // With a single page there is nothing to read: no arrows and no numbers.
    EXPECT_EQ(reading(tab->page_bar()), "");
    raw().exec("DELETE FROM actions");
    tab->load_action_page(1);
    settle();
    auto panels = visible(tab->list_area()->widget(), "empty_state");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(text_of(panels[0]->findChild<QWidget*>("empty_state_message")), "No tasks found for this date");
}

// ---------------------------------------------------------------- Dictation

using NotesDictation = NotesTest;

TEST_F(NotesDictation, CardsShowTimeAppsBadgeAndFullTextSizedByTheEstimate) {
    // One word of 300 letters without a blank, which could not wrap by itself and tests the card's
    // width as well as its height.
    const std::string long_text(300, 'w');
    seed({}, {},
         {{"first phrase", std::string("Safari, Notes, Terminal, Mail"), "2025-03-01 09:05:33.512345"},
          {"no apps here", std::nullopt, "2025-03-01 09:06:00"},
          {"exact", std::string("Safari, Notes, "), "2025-03-01 09:07:00"},
          {long_text + " end", std::string("Mail"), "2025-03-01 09:08:00"}});
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    settle();
    auto cards = visible(w->dictation()->list_area()->widget(), "log_card");
    ASSERT_EQ(cards.size(), 4u);
    // The fraction of the second is cut off, not rounded: 33.512345 is shown as 33.
    EXPECT_EQ(text_of(cards[3]->findChild<QWidget*>("time")), "09:05:33");
    // The list is cut after fifteen characters: "Safari, Notes, " has exactly that many, and the
    // dots follow. The phrase "exact" stores just these fifteen and is shown without dots.
    EXPECT_EQ(text_of(cards[3]->findChild<QWidget*>("apps")), "Safari, Notes, ...");
    EXPECT_EQ(text_of(cards[2]->findChild<QWidget*>("phrase")), "no apps here");
    // Without applications there is no badge at all, rather than an empty one.
    EXPECT_EQ(cards[2]->findChild<QWidget*>("apps"), nullptr);
    EXPECT_EQ(text_of(cards[1]->findChild<QWidget*>("apps")), "Safari, Notes, ");
    // Whole (a long word only gets invisible break marks, so that it wraps).
    EXPECT_EQ(cards[0]->findChild<QLabel*>("phrase")->text().remove(QChar(0x200B)).toStdString(), long_text + " end");

    // The tip shows the whole list when the pointer enters the badge.
    QWidget* badge = cards[3]->findChild<QWidget*>("apps");
    // The event is sent by hand, as no real pointer moves in this test. Its three points are the
    // position in the badge, in the window and on the screen.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), badge->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(badge, &enter);
    std::vector<std::string> tips;
    // The tip is a window of its own, so it is found among the top-level widgets. Gathering the
    // visible ones in a list also shows that there is just one.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == TOOLTIP_OBJECT_NAME && top->isVisible()) tips.push_back(text_of(top));
    EXPECT_THAT(tips, ElementsAre("Apps: Safari, Notes, Terminal, Mail"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(badge, &leave);

    // Short phrases get the 70-or-more face; the long one grows, and its face covers its content.
    const QFontMetrics m(ui_font(9));
    auto* short_face = cards[2]->findChild<CardFace*>();
    // One line of text plus 60 pixels, but at least 70: a line of 14 gives 74, a line of 8 would
    // give 70.
    EXPECT_EQ(short_face->face_height(), std::max(70, m.lineSpacing() + 60));
    auto* long_face = cards[0]->findChild<CardFace*>();
    // The test asks the tab's own estimate, so this proves that the card uses it, while the next
    // two lines check that the result is large enough.
    EXPECT_EQ(long_face->face_height(), DictationTab::estimate_card_height(QString::fromStdString(long_text + " end")));
    EXPECT_GT(long_face->face_height(), short_face->face_height());
    EXPECT_GE(long_face->face()->height(), long_face->height());
}

TEST_F(NotesDictation, TwentyFivePhrasesMakeThreePages) {
    seed_phrases(25);
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    auto* tab = w->dictation();
    QTest::mouseClick(bar_button(tab->page_bar(), "2"), Qt::LeftButton);
    EXPECT_EQ(reading(tab->page_bar()), "Next → 1 [2] 3 ← Prev Page 2 of 3 (25 total)");
    QTest::mouseClick(bar_button(tab->page_bar(), "Next →"), Qt::LeftButton);
    settle();
    // Page 3 holds the remainder: 25 - 20 = 5.
    EXPECT_EQ(visible(tab->list_area()->widget(), "log_card").size(), 5u);

    raw().exec("DELETE FROM speech_log");
    tab->load_log_page(1);
    settle();
    // With no phrases left the bar goes away and the panel takes the place of the list.
    EXPECT_TRUE(tab->page_bar()->isHidden());
    auto panels = visible(tab->list_area()->widget(), "empty_state");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(text_of(panels[0]->findChild<QWidget*>("empty_state_message")), "No speech logs found for this date");
}

// ---------------------------------------------------------------- the date panel

using NotesDatePanel = NotesTest;

// Returns null while the panel is closed, so a test can tell a closed panel from one without the
// expected day.
QCalendarWidget* calendar_of(NotesWindow* w) {
    QFrame* overlay = calendar_overlay(w);
    return overlay ? overlay->findChild<QCalendarWidget*>() : nullptr;
}

// Selecting a day does not choose it yet; the Return key, sent to the calendar's inner view, does.
// settle() then lets the panel go away, so the calendar must not be used after this call.
void pick(QCalendarWidget* calendar, QDate day) {
    calendar->setSelectedDate(day);
    QTest::keyClick(calendar->findChild<QAbstractItemView*>(), Qt::Key_Return);
    settle();
}

TEST_F(NotesDatePanel, OpensInTheUpperRightAndASecondPressClosesIt) {
    NotesWindow* w = open_window();
    QTest::mouseClick(w->calendar_control(), Qt::LeftButton);
    QFrame* overlay = calendar_overlay(w);
    ASSERT_NE(overlay, nullptr);
    // In a window 600 wide, 300 + 280 leaves a margin of 20 on the right, and the top at 60 is 10
    // below the header of 50.
    EXPECT_EQ(overlay->geometry(), QRect(300, 60, 280, 320));
    EXPECT_TRUE(overlay->isVisible());
    QCalendarWidget* calendar = calendar_of(w);
    EXPECT_EQ(calendar->maximumDate(), QDate(2026, 6, 14));
    EXPECT_EQ(calendar->selectedDate(), QDate(2026, 6, 14));
    // Days after today cannot be picked.
    calendar->setSelectedDate(QDate(2026, 6, 20));
    // A later day is not refused outright but pulled back to the latest one allowed, the 14th.
    EXPECT_EQ(calendar->selectedDate(), QDate(2026, 6, 14));

    QTest::mouseClick(w->calendar_control(), Qt::LeftButton);
    settle();
    // Closing by the second press picks nothing, so the filter stays unset and the label keeps its
    // day.
    EXPECT_EQ(calendar_overlay(w), nullptr);
    EXPECT_FALSE(w->log_date_filter().has_value());
    EXPECT_EQ(text_of(w->date_label()), "2026-06-14");
}

TEST_F(NotesDatePanel, APickFiltersAndReloadsOnlyTheActiveTab) {
    // Two days are seeded for both lists, so that a filtered count differs from the full one: 2 of
    // 27 summaries, 3 of 28 actions.
    seed_summaries(25, "2026-06-10");
    seed_summaries(2, "2026-06-12");
    seed_actions(25, "2026-06-10");
    seed_actions(3, "2026-06-12");
    NotesWindow* w = open_window();
    // Leaves Summaries on page 2 before switching, as a mark that would vanish if the pick
    // reloaded that tab too.
    QTest::mouseClick(bar_button(w->summaries()->page_bar(), "2"), Qt::LeftButton);
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    QTest::mouseClick(bar_button(w->actions()->page_bar(), "2"), Qt::LeftButton);
    ASSERT_EQ(w->actions()->current_page(), 2);

    QTest::mouseClick(w->calendar_control(), Qt::LeftButton);
    pick(calendar_of(w), QDate(2026, 6, 12));
    EXPECT_EQ(calendar_overlay(w), nullptr);
    EXPECT_EQ(w->log_date_filter(), "2026-06-12");
    EXPECT_EQ(text_of(w->date_label()), "2026-06-12");
    // The filtered list has a single page, so the old page 2 would not exist any more; the pick
    // starts from page 1.
    EXPECT_EQ(w->actions()->current_page(), 1);
    EXPECT_EQ(w->actions()->total_count(), 3);
    // The Summaries tab still shows what it showed; choosing it applies the filter.
    EXPECT_EQ(w->summaries()->current_page(), 2);
    EXPECT_EQ(w->summaries()->total_count(), 27);
    QTest::mouseClick(w->tab_button("task"), Qt::LeftButton);
    EXPECT_EQ(w->summaries()->total_count(), 2);

    // A day without records: the empty state, and the message still ends in "for this date".
    QTest::mouseClick(w->calendar_control(), Qt::LeftButton);
    pick(calendar_of(w), QDate(2026, 6, 1));
    settle();
    auto panels = visible(w->summaries()->list_area()->widget(), "empty_state");
    ASSERT_EQ(panels.size(), 1u);
    // The filter stays on a day that has no records; it does not fall back to the full list.
    EXPECT_EQ(w->log_date_filter(), "2026-06-01");
}


TEST_F(NotesDatePanel, DaysUpToTodayLookPickableLaterOnesDimAndEscapeCloses) {
    NotesWindow* w = open_window();
    QTest::mouseClick(w->calendar_control(), Qt::LeftButton);
    QCalendarWidget* calendar = calendar_of(w);
    ASSERT_NE(calendar, nullptr);
    settle();
    // What the month's ordinary days are painted in: the calendar's text colour, not the dim one.
    auto* days = calendar->findChild<QAbstractItemView*>();
    // The colours are read from the painted pixels, since the calendar's palette alone would not
    // show what really reaches the screen.
    const QImage picture = days->grab().toImage();
    int bright = 0, dim = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor px = picture.pixelColor(x, y);
            // Adds up the differences of the three channels and allows less than 30, so that
            // smoothed edges close to the colour still count. The two colours searched for are 388
            // apart by this measure, so no pixel counts for both.
            const auto near = [&](int r, int g, int b) {
                return std::abs(px.red() - r) + std::abs(px.green() - g) + std::abs(px.blue() - b) < 30;
            };
            bright += near(0xc9, 0xd1, 0xd9);
            dim += near(0x48, 0x4f, 0x58);
        }
    // Ten days' digits before today (the weekends are blue), sixteen after it.
    EXPECT_GT(bright, 40) << "the days before today are drawn dim";
    EXPECT_GT(dim, 10) << "the days after today are not dimmed";  // June 15th to 30th, 2026
    EXPECT_EQ(calendar->dateTextFormat(QDate(2026, 6, 15)).foreground().color(), QColor("#484f58"));
    // An earlier day has no colour of its own and takes the calendar's text colour; the dimming is
    // set on the later days alone.
    EXPECT_EQ(calendar->dateTextFormat(QDate(2026, 6, 10)).foreground().style(), Qt::NoBrush);

    // The key goes to the inner view, where the focus is when a user moves through the days, and
    // must still close the whole panel without setting a filter.
    QTest::keyClick(days, Qt::Key_Escape);
    settle();
    EXPECT_EQ(calendar_overlay(w), nullptr);
    EXPECT_FALSE(w->log_date_filter().has_value());
}

// ---------------------------------------------------------------- what an empty list says

using NotesEmptyLists = NotesTest;

// Returns the message of the list's empty panel. With no panel, or more than one, it returns a
// fixed text, so the comparison fails with something readable instead of reading a panel that is
// not there.
std::string empty_message_of(QWidget* list) {
    settle();
    auto panels = visible(list, "empty_state");
    return panels.size() == 1 ? text_of(panels[0]->findChild<QWidget*>("empty_state_message")) : "(no one panel)";
}

TEST_F(NotesEmptyLists, WithoutAnAiKeySummariesAndTasksSayWhyAndASearchSaysNothingMatched) {
    // Set before the window is opened, so that the tabs are built with the notes already off.
    ai_notes_on = false;
    seed({}, {}, {{"call the plumber", std::string("Notes"), "2026-06-14 09:00:00"}});
    NotesWindow* w = open_window();
    const std::string off =
        "AI notes are off: no AI key is set.\nEnter one under Settings \u203a AI notes \u203a Key (ai_api_key) to "
        "have\nsummaries and tasks drawn from your phrases.";
    EXPECT_EQ(empty_message_of(w->summaries()->list_area()->widget()), off);
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    // Both lists filled by the AI give the same reason. Dictation does not depend on it, and the
    // seeded phrase is still found there below.
    EXPECT_EQ(empty_message_of(w->actions()->list_area()->widget()), off);

    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    w->search_field()->setText("<i>zebra</i>");
    w->apply_search();
    QWidget* list = w->dictation()->list_area()->widget();
    // A search without a match names the search text instead of blaming the date, and quotes it as
    // it was typed.
    EXPECT_EQ(empty_message_of(list), "No phrases match \"<i>zebra</i>\"");
    auto* message = visible(list, "empty_state")[0]->findChild<QLabel*>("empty_state_message");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);  // the field's text is never markup
    w->search_field()->setText("plumber");
    w->apply_search();
    settle();
    // The same list widget goes from the empty panel back to cards, so the panel does not stay
    // behind once something matches.
    EXPECT_EQ(visible(list, "log_card").size(), 1u);
}

TEST_F(NotesEmptyLists, OneCardKeepsItsOwnHeightAtTheTopOfTheList) {
    seed_phrases(1);
    seed_actions(1);
    NotesWindow* w = open_window();
    // Shared by both tabs. A failed ASSERT leaves the lambda and not the test, so the second tab
    // is checked even if the first fails; the name added to each check tells which one it was.
    const auto check = [&](QWidget* list, const char* name) {
        settle();
        auto cards = visible(list, name);
        ASSERT_EQ(cards.size(), 1u) << name;
        EXPECT_EQ(cards[0]->y(), 0) << name;
        // In a nearly empty list the layout has room to spare and could stretch the card; its
        // height must stay at what its content asks for.
        EXPECT_EQ(cards[0]->height(), cards[0]->sizeHint().height()) << name;
        // Guards the case where the size hint itself had grown with the list, which the comparison
        // above would not notice.
        EXPECT_LT(cards[0]->height(), list->height() / 2) << name;
    };
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    check(w->actions()->list_area()->widget(), "action_card");
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    check(w->dictation()->list_area()->widget(), "log_card");
}

}  // namespace
}  // namespace zuvo::test
