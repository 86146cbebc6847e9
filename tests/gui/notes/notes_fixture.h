/*
 * Puts a notes window on top of a temporary SQLite file and reads back what its widgets show. The
 * Database made in the constructor comes first, because the second connection that writes the seed
 * rows opens an existing file and does not create one. A test then seeds rows, calls open_window,
 * which passes the fixture's context to the holder, and calls settle before it looks at widgets
 * through the free helpers at the end. Clock, opened links and the AI switch stay in fixture
 * members, so a test can steer or inspect them without touching the window.
 */
#pragma once
// A real store file seeded in one transaction, the icon set from the program's resources, a fixed
// "now", and the context an AI Notes window is built from.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "gui/notes/notes_window.h"
#include "gui/notes/scroll_area.h"
#include "gui/notes/summaries_tab.h"
#include "gui/theme.h"
#include "store/database.h"
#include "test_util.h"

namespace zuvo::test {


// A set null_description wins over description and stores SQL NULL, which is not the same as an
// empty text. It stands last so that a brace list can leave it out.
struct SummarySeed {
    int64_t speech_log_id;
    std::string title, description, priority, category, created_at;
    bool null_description = false;
};
// status and completed go into separate columns and are not matched up: a row seeded as "done"
// stays uncompleted unless the flag is given too.
struct ActionSeed {
    int64_t speech_log_id;
    std::string title, status, created_at;
    bool completed = false;
};
struct PhraseSeed {
    std::string text;
    // nullopt is stored as NULL, an empty string as empty text.
    std::optional<std::string> apps;
    std::string timestamp;
};

class NotesTest : public ::testing::Test {
protected:
    // Needs ZUVO_TEST_SOURCE_DIR in the environment, since a path cannot be built from the null
    // that getenv returns for an unset variable. Loading through the icons reference fills the
    // object icon_set shares with the windows.
    NotesTest() {
        init_test_logging(dir.path());
        db = std::make_shared<Database>(dir / "zuvo.db");
        icons = load_icons(std::filesystem::path(std::getenv("ZUVO_TEST_SOURCE_DIR")) / "resources");
    }
    // Runs before the members are destroyed, so the widgets that go with owner, and objects
    // waiting on deleteLater, still find the database and the holder alive.
    ~NotesTest() override {
        delete owner;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A new connection per call, beside the one db holds. Without OPEN_CREATE a missing file
    // throws instead of becoming an empty store.
    SQLite::Database raw() const { return SQLite::Database((dir / "zuvo.db").string(), SQLite::OPEN_READWRITE); }
    // Gives the first column of the first row and throws if there is no row. The temporary
    // connection lives to the end of the expression, long enough to copy the text.
    std::string query(const std::string& sql) const { return raw().execAndGet(sql).getString(); }

    void seed(const std::vector<SummarySeed>& summaries, const std::vector<ActionSeed>& actions = {},
              const std::vector<PhraseSeed>& phrases = {}) {
        auto c = raw();
        // Rolls back in its destructor unless commit is reached, so an insert that throws leaves
        // none of this call's rows behind.
        SQLite::Transaction tx(c);
        SQLite::Statement t(c, "INSERT INTO tasks (speech_log_id, title, description, priority, status, category, "
                               "completed, created_at) VALUES (?, ?, ?, ?, 'pending', ?, 0, ?)");
        for (const auto& s : summaries) {
            t.bind(1, s.speech_log_id);
            t.bind(2, s.title);
            // bind with an index alone binds NULL.
            if (s.null_description) t.bind(3); else t.bind(3, s.description);
            t.bind(4, s.priority);
            t.bind(5, s.category);
            t.bind(6, s.created_at);
            t.exec();
            // A statement must be reset before it can be bound and run again. Reset keeps the old
            // bindings, so every parameter is bound anew for each row.
            t.reset();
        }
        SQLite::Statement a(c, "INSERT INTO actions (speech_log_id, title, status, completed, created_at) "
                               "VALUES (?, ?, ?, ?, ?)");
        for (const auto& s : actions) {
            a.bind(1, s.speech_log_id);
            a.bind(2, s.title);
            a.bind(3, s.status);
            a.bind(4, s.completed ? 1 : 0);
            a.bind(5, s.created_at);
            a.exec();
            a.reset();
        }
        SQLite::Statement p(c, "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES (?, ?, ?)");
        for (const auto& s : phrases) {
            p.bind(1, s.text);
            if (s.apps) p.bind(2, *s.apps); else p.bind(2);
            p.bind(3, s.timestamp);
            p.exec();
            p.reset();
        }
        tx.commit();
    }

    // n summaries on 2026-06-14, one minute apart, the newest titled "summary n".
    void seed_summaries(int n, const std::string& day = "2026-06-14") {
        std::vector<SummarySeed> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back({i, "summary " + std::to_string(i), "about " + std::to_string(i), "high", "Work",
                            day + " " + clock_text(i)});
        seed(rows);
    }
    void seed_actions(int n, const std::string& day = "2026-06-14") {
        std::vector<ActionSeed> rows;
        for (int i = 1; i <= n; ++i) rows.push_back({i, "action " + std::to_string(i), "todo", day + " " + clock_text(i)});
        seed({}, rows);
    }
    // The stored times carry a fraction, unlike those of the other two seeders. "Notes, Terminal"
    // is 15 characters, just what the applications badge shows uncut.
    void seed_phrases(int n, const std::string& day = "2026-06-14") {
        std::vector<PhraseSeed> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back({"phrase " + std::to_string(i), "Notes, Terminal", day + " " + clock_text(i) + ".250000"});
        seed({}, {}, rows);
    }
    // Minutes counted from 08:00: 75 gives "09:15:00". Up to 959 ("23:59:00") the result is a time
    // of the day; 960 would give hour 24.
    static std::string clock_text(int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:00", 8 + i / 60, i % 60);
        return buf;
    }

    NotesWindowContext context() {
        NotesWindowContext c;
        c.db = db;
        c.icons = icon_set;
        c.maker_site_url = "https://maker.example";
        c.facebook_page_url = "https://facebook.example/page";
        c.instagram_page_url = "https://instagram.example/page";
        c.linkedin_page_url = "https://linkedin.example/page";
        c.main_geometry = QRect(100, 50, 400, 500);
        c.screen_size = QSize(1920, 1080);
        c.owner = owner;
        // Copies now when the context is built, so a test must change now before opening the
        // window. The two lambdas below read the fixture itself and see later changes.
        c.clock = [t = now] { return t; };
        c.open_url = [this](const QString& url) { opened_urls.push_back(url.toStdString()); };
        c.ai_notes_on = [this] { return ai_notes_on; };
        return c;
    }

    // A window over the store, shown and laid out.
    NotesWindow* open_window() {
        auto* w = holder.open([this] { return context(); });
        // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }

    // Declared first and so destroyed last, after the holder and the fixture's share of the
    // database.
    TempDir dir;
    std::shared_ptr<Database> db;
    std::shared_ptr<IconImages> icon_set = std::make_shared<IconImages>();
    // Must stay below icon_set, which it dereferences during initialisation.
    IconImages& icons = *icon_set;
    // Noon of the default seed day; seeded rows numbered above 240 lie later than this.
    TimePoint now = local_time(2026, 6, 14, 12, 0, 0);
    QWidget* owner = new QWidget;
    NotesWindowHolder holder;
    std::vector<std::string> opened_urls;
    bool ai_notes_on = true;  // an AI key is set
};

// Lets queued shows, layouts and deletions happen.
inline void settle() {
    // Handling one event can queue others, hence several rounds. processEvents alone leaves
    // deferred deletions pending, so they are sent explicitly.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The visible widgets of a type and object name under `root`, in layout order.
template <class W = QWidget>
std::vector<W*> visible(QWidget* root, const QString& name) {
    std::vector<W*> out;
    // isHidden tells whether the widget itself is hidden, so one inside a hidden parent is still
    // listed.
    for (W* w : root->findChildren<W*>(name))
        if (!w->isHidden()) out.push_back(w);
    // findChildren follows the object tree, not the screen. Only the height in the window counts
    // here; widgets at equal height come in no fixed order.
    std::sort(out.begin(), out.end(), [](W* a, W* b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
    return out;
}

// The cast is unchecked: pass only widgets that are QLabels.
inline std::string text_of(QWidget* w) { return static_cast<QLabel*>(w)->text().toStdString(); }

// The text that the laid-out pieces of the open detail view show, without the invisible break
// marks of long words.
inline std::string description_shown(SummariesTab* tab) {
    QString all;
    for (QLabel* l : visible<QLabel>(tab->detail_area()->widget(), "description_piece")) all += l->text();
    // U+200B is taken out so that the result can be compared with a prefix of the seeded
    // description.
    return all.remove(QChar(0x200B)).toStdString();
}

}  // namespace zuvo::test
