// Pictures of both windows as the user sees them, with the same data every run: the main window
// (log folded and unfolded, usage cards) and every tab of the AI Notes window. They
// land in test-artefacts/screens/, for a person to look at and for comparing two versions pixel by
// pixel (ImageMagick: compare -metric AE old.png new.png null:).
#include <gmock/gmock.h>

// Before any Qt header: Qt's "emit" keyword would clash with the scripted engine's emit().
#include "../dictation/recognizer_fixture.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "ai/ai_processor.h"
#include "gui/notes/notes_window.h"
#include "core/settings.h"
#include "gui/main_window.h"
#include "platform/fake.h"

namespace zuvo::test {
namespace {

class Screenshots : public RecognizerTest {
protected:
    Screenshots() {
        Settings s;
        s.maker_site_url = "https://maker.example/";
        install_settings(s);
        seed();
        // A blinking text cursor would make two pictures of the same window differ.
        QApplication::setCursorFlashTime(0);
    }
    ~Screenshots() override {
        window.reset();
        rec.reset();
    }

    // Dates far enough back that no text on screen depends on the day the pictures are taken.
    void seed() {
        SQLite::Database c((dir / "zuvo.db").string(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(c);
        c.exec("INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES "
               "('please send the quarterly report to the whole team', 'Thunderbird, xterm', '2025-03-10 09:15:00.250000'),"
               "('remember to buy milk and bread', 'Firefox', '2025-03-10 11:40:00.000000'),"
               "('the meeting starts at ten', NULL, '2025-03-11 08:05:00.000000')");
        c.exec("INSERT INTO tasks (speech_log_id, title, description, priority, status, category, completed, created_at) VALUES "
               "(1, 'Quarterly report', 'Send the report to the team before Friday.', 'high', 'pending', 'Work', 0, '2025-03-10 12:00:00'),"
               "(2, 'Groceries', 'Milk and bread on the way home.', 'low', 'pending', 'Personal', 0, '2025-03-10 15:00:00')");
        c.exec("INSERT INTO actions (speech_log_id, title, status, completed, created_at) VALUES "
               "(1, 'Send the quarterly report', 'todo', 0, '2025-03-10 12:00:00'),"
               "(2, 'Buy milk and bread', 'done', 1, '2025-03-10 15:00:00')");
        tx.commit();
    }

    VocetteGUI& open() {
        rec = std::make_unique<SpeechRecognizer>([](const std::string&) {}, parts());
        MainWindowServices services;
        services.make_hotkey_listener = [] { return std::make_unique<FakeHotkeyListener>(); };
        services.accessibility_trusted = [] { return std::optional<bool>(); };
        services.track = [](const std::string&, const std::string&) {};
        services.store = database;
        services.end_event_loop = [] {};
        services.open_url = [](const QUrl&) {};
        services.resource_dir = std::filesystem::path(std::getenv("ZUVO_TEST_SOURCE_DIR")) / "resources";
        window = std::make_unique<VocetteGUI>(*rec, std::move(services));
        window->show();
        settle();
        return *window;
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    void shot(QWidget* w, const std::string& name) {
        settle();
        const auto folder = std::filesystem::path(ZUVO_ARTEFACT_DIR) / "screens";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(w->grab().save(QString::fromStdString((folder / (name + ".png")).string())));
    }

    std::unique_ptr<SpeechRecognizer> rec;
    std::unique_ptr<VocetteGUI> window;
};

TEST_F(Screenshots, BothWindowsEveryTab) {
    VocetteGUI& w = open();
    shot(&w, "main");
    w.log_message("Starting offline speech recognition...");
    w.log_message("Ready to recognize speech");
    w.log_message("Recognized: Please send the quarterly report to the whole team.");
    UsageStats stats;
    stats.words_typed = 9;
    stats.characters_typed = 52;
    stats.api_calls = 1;
    stats.total_time = std::chrono::seconds(75);
    w.dictation_event(UsageEvent{stats});
    w.toggle_logs_expand();
    shot(&w, "main_log");
    w.switch_tab(Tab::Usage);
    shot(&w, "main_usage");

    // The notes window as the main window builds it, on a clock fixed at a moment after the seeded
    // entries, so that the date and the ages on screen are the same at every run.
    NotesWindowContext c;
    c.db = rec->database_handle();
    c.icons = w.icon_images();
    c.maker_site_url = settings().maker_site_url;
    c.main_geometry = w.geometry();
    c.screen_size = w.screen()->size();
    c.owner = &w;
    c.clock = [] { return std::chrono::system_clock::from_time_t(1'741'780'800); };  // 2025-03-12 12:00 UTC
    c.open_url = [](const QString&) {};
    auto* notes = new NotesWindow(std::move(c));
    notes->show();
    for (const char* tab : {"task", "action", "logs"}) {
        notes->switch_tab(tab);
        shot(notes, std::string("notes_") + tab);
    }
    notes->close();
}

}  // namespace
}  // namespace zuvo::test
