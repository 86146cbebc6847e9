// Searching the AI Notes window: typing in the header's field, the marked words, the application
// filter, exporting what a tab shows, and a phrase's Copy and Delete.
#include <gmock/gmock.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>

#include <cstdlib>

#include "gui/notes/actions_tab.h"
#include "gui/notes/dictation_tab.h"
#include "gui/notes/scroll_area.h"
#include "gui/notes/summaries_tab.h"
#include "notes_fixture.h"

namespace zuvo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fixture seeds the store with two summaries and four phrases and opens the window with
// callbacks bound to its own members. A test sets answer and save_to before it acts, and
// afterwards reads what piled up in questions, suggestions and reports. The two longer tests first
// open the Dictation tab, then drive the field, the menus or the export and compare cards, files
// and store.
class NotesSearch : public NotesTest {
protected:
    NotesSearch() {
        // Phrases get the ids 1 to 4 in this order, with rising times, so a newest-first list
        // shows 3 before 1. Phrase 3 holds markup, an ampersand, a comma and quotes, so one row
        // exercises both the HTML and the CSV escaping.
        seed({{1, "Plumbing visit", "The plumber comes on Friday", "high", "Home", "2026-06-14 09:00:00"},
              {2, "Groceries", "Milk and bread", "low", "Home", "2026-06-14 10:00:00"}},
             {},
             {{"call the plumber about the sink", std::string("Mail, Terminal"), "2026-06-13 09:00:00"},
              {"buy milk and bread", std::string("Notes"), "2026-06-14 09:00:00"},
              {"<b>Plumbers</b> & pipes, \"quoted\"", std::string("Notes"), "2026-06-14 10:00:00"},
              {"nothing to see", std::nullopt, "2026-06-14 11:00:00"}});
    }

    NotesWindow* open_logs() {
        auto* w = holder.open([this] {
            auto c = context();
            // The lambdas read answer and save_to when they are called, so a test can change them
            // while the window is open.
            c.confirm = [this](const QString& q) {
                questions.push_back(q.toStdString());
                return answer;
            };
            c.report = [this](const QString& failure) { reports.push_back(failure.toStdString()); };
            c.choose_save_file = [this](const QString& suggested, const QString& filters) {
                suggestions.push_back((suggested + " | " + filters).toStdString());
                return save_to;
            };
            return c;
        });
        // EXPECT, not ASSERT: the fatal form needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
        settle();
        return w;
    }
    // Settles first, so the cards belong to the list as it is now. Call it again after a reload
    // rather than keep its result.
    std::vector<QWidget*> cards(NotesWindow* w) {
        settle();
        return visible(w->dictation()->list_area()->widget(), "log_card");
    }
    QLabel* phrase_of(QWidget* card) { return card->findChild<QLabel*>("phrase"); }
    // Sends real key presses, so the search waits for the field's pause and the caller has to wait
    // too. Where the pause does not matter, the tests use setText() with apply_search().
    void type(NotesWindow* w, const QString& text) {
        QTest::mouseClick(w->search_field(), Qt::LeftButton);
        QTest::keyClicks(w->search_field(), text);
    }
    // The menu is a top-level window, not a child of the card, so it is looked up by name. The
    // visibility test passes over a menu that is already closed.
    QMenu* open_menu(QWidget* card) {
        QTest::mouseClick(phrase_of(card), Qt::RightButton);
        QMenu* menu = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "phrase_menu" && top->isVisible()) menu = static_cast<QMenu*>(top);
        return menu;
    }
    // Needs an open menu, not null. The action is triggered before the menu closes, and an unknown
    // item fails the test without stopping it.
    void choose(QMenu* menu, const QString& item) {
        for (QAction* a : menu->actions())
            if (a->text() == item) {
                a->trigger();
                menu->close();
                return;
            }
        ADD_FAILURE() << "no menu item " << item.toStdString();
    }

    std::vector<std::string> questions, suggestions, reports;
    bool answer = true;
    // Empty stands for a cancelled file dialog.
    QString save_to;
};

TEST_F(NotesSearch, TypingAWordShowsTheMarkedResultsWhichExportAndDelete) {
    NotesWindow* w = open_logs();
    ASSERT_EQ(cards(w).size(), 4u);

    // An unfinished word matches as a beginning, in either case: "plumb" finds "plumber" and
    // "Plumbers".
    type(w, "plumb");
    // The list follows after the pause, not on the key presses.
    EXPECT_EQ(cards(w).size(), 4u);
    QTRY_VERIFY(cards(w).size() == 2u);
    auto found = cards(w);
    // The mark wraps the whole word found, not just the letters typed. The label must be rich text
    // to show it, which is why the stored "<b>" has to arrive escaped.
    const std::string mark = "<span style=\"background-color: #00ff9d; color: #0a0a0a;\">";
    EXPECT_EQ(phrase_of(found[0])->textFormat(), Qt::RichText);
    EXPECT_THAT(phrase_of(found[0])->text().toStdString(),
                HasSubstr("&lt;b&gt;" + mark + "Plumbers</span>&lt;/b&gt; &amp; pipes, &quot;quoted&quot;"));
    EXPECT_THAT(phrase_of(found[1])->text().toStdString(), HasSubstr("call the " + mark + "plumber</span> about"));
    EXPECT_EQ(w->dictation()->total_count(), 2);

    // Query syntax is searched as text.
    w->search_field()->setText("plumber OR milk");
    w->apply_search();
    // As plain words this asks for a phrase holding all three, and there is none; as an operator,
    // OR would have found phrases 1, 2 and perhaps more.
    EXPECT_EQ(cards(w).size(), 0u);
    w->search_field()->setText("\"plumb");
    w->apply_search();
    // The lone quote is harmless to the query. This text stays in the field and returns in the
    // export's heading below.
    EXPECT_EQ(cards(w).size(), 2u);

    // Combined with the application filter and the date filter.
    QComboBox* apps = w->dictation()->app_filter();
    // Index 0 is the entry without a filter, so an application starts at 1. "Mail" has an entry of
    // its own although it is stored in "Mail, Terminal".
    ASSERT_GE(apps->findText("Mail"), 1);
    apps->setCurrentIndex(apps->findText("Mail"));
    ASSERT_EQ(cards(w).size(), 1u);
    EXPECT_THAT(phrase_of(cards(w)[0])->text().toStdString(), HasSubstr("sink"));
    // Lifts the filter again, so that the export covers both matches.
    apps->setCurrentIndex(0);

    // Export what the tab shows: the search, every page.
    save_to = QString::fromStdString((dir / "found.csv").string());
    QTest::mouseClick(w->header()->findChild<QWidget*>("export"), Qt::LeftButton);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0], "zuvo-dictation.md | Markdown (*.md);;CSV (*.csv);;Text (*.txt)");
    // The chosen extension decides the format, here against the suggested .md. Fields with a comma
    // or a quote are quoted and inner quotes doubled, hence three at the end of row 3: two for the
    // stored quote, one to close.
    EXPECT_EQ(read_file(dir / "found.csv"),
              "id,time,applications,text\r\n"
              "3,2026-06-14 10:00:00,Notes,\"<b>Plumbers</b> & pipes, \"\"quoted\"\"\"\r\n"
              "1,2026-06-13 09:00:00,\"Mail, Terminal\",call the plumber about the sink\r\n");
    save_to = QString::fromStdString((dir / "found").string());  // no extension: Markdown
    // The result is the path written, with the added extension, not the path chosen.
    EXPECT_EQ(w->export_active_tab().toStdString(), (dir / "found.md").string());
    EXPECT_THAT(read_file(dir / "found.md"), HasSubstr("# Dictation, search: \"plumb\n"));
    save_to.clear();  // cancelled
    EXPECT_TRUE(w->export_active_tab().isEmpty());

    // Copy, then Delete: asked once; a "no" keeps the phrase.
    QMenu* menu = open_menu(cards(w)[1]);
    ASSERT_NE(menu, nullptr);
    choose(menu, "Copy");
    // The clipboard gets the stored text, without the mark's span.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "call the plumber about the sink");
    answer = false;
    choose(open_menu(cards(w)[1]), "Delete");
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(cards(w).size(), 2u);
    answer = true;
    choose(open_menu(cards(w)[1]), "Delete");
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_THAT(questions[1], HasSubstr("call the plumber about the sink"));
    ASSERT_EQ(cards(w).size(), 1u);
    EXPECT_EQ(query("SELECT COUNT(*) FROM speech_log"), "3");
    EXPECT_EQ(query("SELECT COUNT(*) FROM tasks"), "2");  // what was drawn from it stays

    // An emptied field shows the list as before.
    w->search_field()->clear();
    w->apply_search();
    // Phrases 4, 3 and 2 are left, newest first, so index 1 is the one with the markup.
    ASSERT_EQ(cards(w).size(), 3u);
    EXPECT_EQ(phrase_of(cards(w)[1])->textFormat(), Qt::PlainText);
    EXPECT_EQ(phrase_of(cards(w)[1])->text().toStdString(), "<b>Plumbers</b> & pipes, \"quoted\"");

    // Runs only when the variable is set and just saves pictures. Phrase 4 is removed first, which
    // leaves a list of two with one match.
    if (const char* shots = std::getenv("ZUVO_SHOT_DIR")) {
        w->grab().save(QString::fromLatin1(shots) + "/notes_list.png");
        raw().exec("DELETE FROM speech_log WHERE id > 3");
        w->search_field()->setText("plumb");
        w->apply_search();
        settle();
        w->grab().save(QString::fromLatin1(shots) + "/notes_one.png");
        w->search_field()->setText("");
        w->apply_search();
        settle();
        w->grab().save(QString::fromLatin1(shots) + "/notes_one_plain.png");
        w->search_field()->setText("plumb");
        w->apply_search();
        settle();
        w->grab().save(QString::fromLatin1(shots) + "/notes_search.png");
    }
}

// What fails is said in the window where it happened: a delete or an export that did not happen
// in a message, a page that could not be read in place of the list, never "nothing found".
TEST_F(NotesSearch, FailuresShowInTheWindowWhereTheyHappened) {
    // The trigger makes SQLite refuse deletes while reads go on working; its text must come back
    // behind the tab's own wording.
    raw().exec("CREATE TRIGGER keep BEFORE DELETE ON speech_log BEGIN SELECT RAISE(ABORT, 'kept by the test'); END");
    NotesWindow* w = open_logs();
    const size_t shown = cards(w).size();
    ASSERT_GT(shown, 0u);
    choose(open_menu(cards(w)[0]), "Delete");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "The phrase was not deleted: kept by the test");
    EXPECT_EQ(cards(w).size(), shown);

    save_to = QString::fromStdString((dir / "no such folder" / "found.md").string());
    EXPECT_TRUE(w->export_active_tab().isEmpty());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_THAT(reports[1], HasSubstr("Nothing was exported to " + (dir / "no such folder" / "found.md").string()));

    auto c = raw();
    // Dropping a table does not fire its delete triggers in SQLite, so the one above does not stop
    // this.
    for (const char* table : {"speech_log", "tasks", "actions"}) c.exec(std::string("DROP TABLE ") + table);
    const std::vector<std::pair<std::string, std::string>> tabs = {
        {"logs", "The phrases could not be read: no such table: speech_log"},
        {"task", "The summaries could not be read: no such table: tasks"},
        {"action", "The action items could not be read: no such table: actions"},
    };
    for (const auto& [tab, message] : tabs) {
        QTest::mouseClick(w->tab_button(tab), Qt::LeftButton);
        settle();
        QWidget* list = tab == "logs" ? w->dictation()->list_area()->widget()
                        : tab == "task" ? w->summaries()->list_area()->widget()
                                        : w->actions()->list_area()->widget();
        auto panels = visible(list, "empty_state");
        ASSERT_EQ(panels.size(), 1u) << tab;
        EXPECT_THAT(text_of(panels[0]->findChild<QWidget*>("empty_state_message")), HasSubstr(message));
    }
    EXPECT_EQ(reports.size(), 2u);  // the pages say it themselves
}

TEST_F(NotesSearch, TheFieldSearchesWhicheverTabIsActive) {
    NotesWindow* w = open_logs();
    QTest::mouseClick(w->tab_button("task"), Qt::LeftButton);
    type(w, "plumber ");  // a blank after the word: that word only, not "plumbers"
    // The one match comes from the description, "The plumber comes on Friday"; the title's
    // "Plumbing" does not count.
    QTRY_COMPARE(w->summaries()->total_count(), int64_t{1});
    QTest::mouseClick(w->tab_button("logs"), Qt::LeftButton);
    // The text stays in the field across the tab change and is applied to the phrases, where
    // "Plumbers" is left out.
    ASSERT_EQ(cards(w).size(), 1u);
    EXPECT_THAT(phrase_of(cards(w)[0])->text().toStdString(), HasSubstr("sink"));
    QTest::mouseClick(w->tab_button("action"), Qt::LeftButton);
    EXPECT_EQ(w->actions()->total_count(), 0);
}

}  // namespace
}  // namespace zuvo::test
