// Text from outside (window names, phrases, the AI service's replies) in the AI Notes window:
// shown as it is, never as markup; long texts cut on cards and laid out a piece at a time in the
// detail view; long titles and large totals that keep the rest of their row in view.
#include <gmock/gmock.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include "gui/notes/badge.h"
#include "gui/notes/dictation_tab.h"
#include "gui/notes/notes_text.h"
#include "gui/notes/page_bars.h"
#include "gui/notes/scroll_area.h"
#include "gui/notes/summaries_tab.h"
#include "notes_fixture.h"

namespace zuvo::test {
namespace {

using NotesOutsideText = NotesTest;

// The tip windows create_tooltip has on screen.
std::vector<QLabel*> shown_tips() {
    std::vector<QLabel*> tips;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == TOOLTIP_OBJECT_NAME && top->isVisible()) tips.push_back(static_cast<QLabel*>(top));
    return tips;
}

TEST_F(NotesOutsideText, MarkupInNamesPhrasesAndRepliesShowsLiterally) {
    const std::string app = "<img src=/dev/zero>";
    seed({{1, "<b>bold</b> <img src=/dev/zero>", "<i>x</i>", "high", "<u>cat</u>", "2026-06-14 10:00:00"}}, {},
         {{"<b>x</b>", app, "2026-06-14 09:05:33"}});
    NotesWindow* w = open_window();
    settle();

    auto* summary = visible(w->summaries()->list_area()->widget(), "summary_card").at(0);
    for (const char* name : {"title", "preview"})
        EXPECT_EQ(summary->findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
    EXPECT_EQ(text_of(summary->findChild<QWidget*>("title")), "<b>bold</b> <img src=/dev/zero>");
    EXPECT_EQ(summary->findChildren<FaceLabel*>().at(0)->text().toStdString(), "<u>cat</u>");

    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    settle();
    auto* card = visible(w->dictation()->list_area()->widget(), "log_card").at(0);
    auto* phrase = card->findChild<QLabel*>("phrase");
    EXPECT_EQ(phrase->textFormat(), Qt::PlainText);
    EXPECT_EQ(phrase->text().toStdString(), "<b>x</b>");
    auto* badge = card->findChild<FaceLabel*>("apps");
    EXPECT_EQ(badge->text().toStdString(), "<img src=/dev/z...");

    // The tip: the whole name as text, as wide as that text is (an image tag would be laid out
    // as a picture, a few pixels wide, after reading the file).
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), badge->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(badge, &enter);
    const auto tips = shown_tips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(tips[0]->text().toStdString(), "Apps: " + app);
    EXPECT_GE(tips[0]->sizeHint().width(),
              QFontMetrics(tips[0]->font()).horizontalAdvance(QString::fromStdString("Apps: " + app)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(badge, &leave);

    // A search marks words in escaped text: the tags still read as text.
    w->search_field()->setText("x");
    w->apply_search();
    settle();
    phrase = visible(w->dictation()->list_area()->widget(), "log_card").at(0)->findChild<QLabel*>("phrase");
    EXPECT_EQ(phrase->textFormat(), Qt::RichText);
    EXPECT_THAT(phrase->text().toStdString(), ::testing::HasSubstr("&lt;b&gt;"));
}

TEST_F(NotesOutsideText, AMegabyteSummaryIsCutOnItsCardAndLaidOutAsTheReaderScrolls) {
    std::string description;
    for (int i = 0; description.size() < 1'000'000; ++i) description += "sentence " + std::to_string(i) + " of the plan. ";
    std::string unbroken(300'000, 'z');  // one word wider than any line
    seed({{1, "Long one", description, "high", "Work", "2026-06-14 10:00:00"},
          {2, "No blanks", unbroken, "high", "Work", "2026-06-14 09:00:00"}});
    NotesWindow* w = open_window();
    settle();
    auto* tab = w->summaries();
    auto cards = visible(tab->list_area()->widget(), "summary_card");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_THAT(text_of(cards[0]->findChild<QWidget*>("preview")), ::testing::EndsWith("..."));
    const QString unbroken_preview = cards[1]->findChild<QLabel*>("preview")->text().remove(QChar(0x200B));
    EXPECT_EQ(unbroken_preview.size(), kCardPreviewChars + 1);
    EXPECT_TRUE(unbroken_preview.endsWith(QString::fromUtf8("…")));
    // Neither card is wider than the list.
    for (QWidget* c : cards) EXPECT_LE(c->width(), tab->list_area()->viewport()->width());

    tab->show_task_detail(tab->summaries()[0]);
    settle();
    EXPECT_EQ(tab->description_pieces_shown(), 2);
    EXPECT_TRUE(tab->description_pieces_waiting());
    const std::string first = description_shown(tab);
    EXPECT_EQ(first, description.substr(0, first.size()));

    // Scrolling on shows more, in order; the start stays where it was.
    for (int i = 0; i < 20; ++i) tab->detail_area()->scroll_units(10);
    settle();
    EXPECT_GT(tab->description_pieces_shown(), 4);
    const std::string more = description_shown(tab);
    EXPECT_GT(more.size(), first.size());
    EXPECT_EQ(more, description.substr(0, more.size()));

    // A description of one endless word wraps inside the card.
    QTest::mouseClick(tab->detail_area()->widget()->findChild<QWidget*>("back"), Qt::LeftButton);
    settle();
    tab->show_task_detail(tab->summaries()[1]);
    settle();
    for (QLabel* l : visible<QLabel>(tab->detail_area()->widget(), "description_piece"))
        EXPECT_LE(l->width(), 480);
    const std::string unbroken_shown = description_shown(tab);
    EXPECT_GE(unbroken_shown.size(), size_t{2 * SummariesTab::kPieceChars});
    EXPECT_EQ(unbroken_shown, unbroken.substr(0, unbroken_shown.size()));
}

TEST_F(NotesOutsideText, ALongTitleKeepsTheTimeBadgesOnTheCard) {
    std::string title = std::string(500, 'W') + " and then";
    for (int i = 0; i < 40; ++i) title += " word";
    seed({{1, title, "d", "high", std::string(120, 'C'), "2026-06-14 10:00:00"}});
    NotesWindow* w = open_window();
    settle();
    auto* card = visible(w->summaries()->list_area()->widget(), "summary_card").at(0);
    auto* face = card->findChild<CardFace*>();
    const QRect face_rect(face->mapTo(card, QPoint()), face->size());
    EXPECT_LE(card->width(), w->summaries()->list_area()->viewport()->width());
    const auto badges = card->findChildren<FaceLabel*>();
    ASSERT_EQ(badges.size(), 3u);
    EXPECT_EQ(badges[1]->text().toStdString(), "10:00 AM");
    for (FaceLabel* b : badges) {
        EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(face_rect.contains(QRect(b->mapTo(card, QPoint()), b->size()))) << b->text().toStdString();
    }
    EXPECT_LE(card->findChild<QLabel*>("title")->width(), 480);
}

TEST_F(NotesOutsideText, APhraseTimeThatIsNoTimeShowsAsStored) {
    seed({}, {}, {{"one", std::string("Mail"), "not a date"}, {"two", std::string("Mail"), ""}});
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    settle();
    std::vector<std::string> times;
    for (QWidget* card : visible(w->dictation()->list_area()->widget(), "log_card"))
        times.push_back(text_of(card->findChild<QWidget*>("time")));
    EXPECT_THAT(times, ::testing::UnorderedElementsAre("not a date", "unknown time"));
}

TEST_F(NotesOutsideText, TheWholePageInformationShowsWithTwentyThousandPages) {
    NotesWindow* w = open_window();
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    settle();
    auto* tab = w->dictation();
    // The bar as the tab holds it, at the tab's width.
    auto* bar = tab->findChild<RightPageBar*>();
    ASSERT_NE(bar, nullptr);
    for (int page : {1, 5, 10'000, 19'999}) {
        bar->update_bar(page, 20'000, 200'000, [](int) {});
        settle();
        auto* info = bar->findChild<QLabel*>("page_info");
        ASSERT_NE(info, nullptr);
        EXPECT_THAT(info->text().toStdString(), ::testing::EndsWith("(200000 total)"));
        EXPECT_GE(info->width(), info->sizeHint().width()) << page;
        EXPECT_LE(info->geometry().right(), bar->contentsRect().right()) << page;
        EXPECT_LE(bar->sizeHint().width(), bar->width()) << page;
    }
}

}  // namespace
}  // namespace zuvo::test
