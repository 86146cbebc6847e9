// The main window on the offscreen platform: a real recognizer on the scripted speech engine, a
// real store, the fake shortcut listener, and recorded usage events.
#include <gmock/gmock.h>

// Before any Qt header: Qt's "emit" keyword would clash with the scripted engine's emit().
#include "../dictation/recognizer_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTextEdit>

#include <thread>

#include "ai/ai_processor.h"
#include "app/services.h"
#include "core/log_callback.h"
#include "core/settings.h"
#include "gui/main_window.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Event = std::pair<std::string, std::string>;

// Runs the event loop until the condition holds or the time is up, and returns false on a timeout.
// Much of what the tests look at arrives through queued events, so a plain check right after an
// action could come too early.
bool wait_for(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

// A test sets what must be known at start-up (settings, services, hotkey_start_error), then calls
// open() once from its body. That builds the composition root first and the window on top of it.
// From then on the test drives the widgets with synthetic mouse events and reads back the log
// text, the recognizer and the recorded vectors.
class MainWindowTest : public RecognizerTest {
protected:
    // Installed before any test body runs, since the footer's links are checked against these
    // addresses. Tests that need other settings copy settings(), change fields and install the
    // copy, so these addresses stay.
    MainWindowTest() {
        Settings s;
        s.facebook_page_url = "https://facebook.example/k";
        s.instagram_page_url = "https://instagram.example/k";
        s.linkedin_page_url = "https://linkedin.example/k";
        s.maker_site_url = "https://maker.example/";
        install_settings(s);
    }

    // The order matters. The attached handler holds a raw pointer to the window, so it is swapped
    // for an empty one before the window goes. The window was built on a reference to the root's
    // recognizer, so it goes before the root. rec is only borrowed from the root and is cleared
    // last.
    ~MainWindowTest() override {
        // rec is still null when a test never got as far as open().
        if (rec) rec->stop();
        dictation_events.attach([](const DictationEvent&) {});
        window.reset();
        root.reset();
        rec = nullptr;
    }

    using AiFactory = std::function<std::unique_ptr<AIProcessor>(std::shared_ptr<const Database>, LogCallback)>;

    // The window as start-up builds it: the composition root's recognizer and AI processor report
    // through the queued events, and the AI processor comes once the window is there.
    VocetteGUI& open(MainWindowServices services = {}, AiFactory make_ai_processor = {}) {
        // The services handed in are completed here rather than replaced. The shortcut listener,
        // the accessibility answer and the resource directory keep a test's own value if it gave
        // one; the store, the settings change, the AI processor, tracking, the loop's end and the
        // URL opener are overwritten in any case.
        ServicesOptions options;
        options.events = [this](const DictationEvent& e) { dictation_events(e); };
        options.log = [this](const std::string& m) { dictation_events(MessageEvent{MessageLevel::info, m}); };
        options.parts = parts();
        // Without a factory of its own a test gets a null AI processor, so w.ai_processor() may be
        // used only by tests that pass a factory such as create_ai_processor.
        options.make_ai_processor = make_ai_processor ? make_ai_processor : [](std::shared_ptr<const Database>, LogCallback) {
            return std::unique_ptr<AIProcessor>();
        };
        // Analytics stay off; usage events reach the tests through services.track below, which
        // appends them to `events`.
        options.analytics = ServicesOptions::AnalyticsStart::Never;
        root = std::make_unique<Services>(std::move(options));
        rec = &root->recognizer();
        services.store = root->store();
        // Goes through `this` and root at call time, so the callback works on whatever the fixture
        // holds then. The same goes for the AI processor: asking the root each time is what lets a
        // replaced processor show up.
        services.change_settings = [this](const Settings& before, const Settings& after) {
            root->change_settings(before, after);
        };
        services.ai_processor = [this] { return root->ai_processor(); };
        services.stop_scheduled_work = [this] { root->stop_scheduled_work(); };
        if (!services.make_hotkey_listener)
            services.make_hotkey_listener = [this] {
                // The window owns the listener and the fixture keeps only a raw pointer, which is
                // good as long as the window keeps that listener. The error and the callback are
                // set before the listener is handed over, so a start during the window's
                // construction already sees both.
                auto listener = std::make_unique<FakeHotkeyListener>();
                hotkeys = listener.get();
                hotkeys->start_error = hotkey_start_error;
                hotkeys->on_event = [this](const std::string& e) { on_hotkey_event(e); };
                return listener;
            };
        // An empty optional stands for a platform with no trust to ask about, and the shortcuts
        // are registered. Only an explicit false, as in the accessibility test, keeps the listener
        // from being made.
        if (!services.accessibility_trusted) services.accessibility_trusted = [] { return std::optional<bool>(); };
        services.track = [this](const std::string& e, const std::string& s) { events.emplace_back(e, s); };
        services.end_event_loop = [this] { order.push_back("end loop"); };
        services.open_url = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
        // ZUVO_TEST_SOURCE_DIR has to be set in the environment for tests that bring no resource
        // directory of their own.
        if (!services.resource_dir) services.resource_dir = std::filesystem::path(std::getenv("ZUVO_TEST_SOURCE_DIR")) / "resources";
        // `services` is moved from here on, so every default has to be filled in above this line.
        window = std::make_unique<VocetteGUI>(*rec, std::move(services));
        // From here the queued events reach the window. The handler captures the bare pointer,
        // which is why the destructor detaches it first.
        dictation_events.attach([w = window.get()](const DictationEvent& e) { w->dictation_event(e); });
        // Comes after the attach, so that what the AI start reports has a window to go to. The
        // construction test relies on it: "AI processing enabled" follows "Writing mode enabled"
        // in the log.
        root->start_ai();
        return *window;
    }

    // Called with the listener's own events, such as "start" and "stop". It is virtual so that a
    // derived fixture can record more at that moment. While this class's destructor runs, the
    // version here is the one called, as the derived part is already gone.
    virtual void on_hotkey_event(const std::string& e) { order.push_back("hotkeys " + e); }

    // Looks a widget up by object name and type. A missing one fails the test with its name, but
    // null is still returned, so a test that expects a widget to be absent calls window->findChild
    // directly.
    template <class T = QWidget>
    T* find(const char* name) {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Top-left corner in window coordinates, whereas geometry() is relative to the widget's
    // parent. A control at x 20 inside a frame at x 8 gives 28 here.
    QPoint at(const char* name) { return find(name)->mapTo(window.get(), QPoint(0, 0)); }
    // Splitting an empty log still gives one empty string, so last() can be called on the result
    // at any time.
    QStringList log_lines() { return window->log_text().split('\n'); }
    // Sends the press alone, with no release: the controls act on the press itself. A test that
    // needs the whole gesture, like the drag test, sends its own events.
    void press(QWidget* widget, QPoint local = {5, 5}) { QTest::mousePress(widget, Qt::LeftButton, {}, local); }

    // Declared before root and window, so it outlives both: the root's callbacks call into it.
    QueuedEvents dictation_events;
    std::unique_ptr<Services> root;
    SpeechRecognizer* rec = nullptr;
    std::unique_ptr<VocetteGUI> window;
    FakeHotkeyListener* hotkeys = nullptr;
    // Copied into the listener while the window is being built, so it has an effect only if it is
    // set before open().
    std::optional<std::string> hotkey_start_error;
    std::vector<Event> events;
    // One sequence shared by the listener's events and the end of the event loop, which is how the
    // quit tests check what came before what. The window's callbacks write to it and to its
    // neighbours, yet these vectors would be destroyed before the window; the destructor's
    // explicit resets avoid that.
    std::vector<std::string> order;
    std::vector<std::string> opened;
};

// Checks a button's text, colours and drawn face together. The image is compared by address, not
// by pixels: it passes only when the helper hands out the same image object for the same size,
// radius and colour.
void expect_face(RoundedButton* b, const char* text, const char* face, const char* text_color) {
    SCOPED_TRACE(text);
    EXPECT_EQ(b->text(), text);
    EXPECT_EQ(b->color, face);
    EXPECT_EQ(b->image, &GraphicsHelper::create_rounded_rect_image(b->width_px, b->height_px, b->corner_radius, face));
    EXPECT_EQ(b->text_color(), QColor(text_color));
}

// ------------------------------------------------------------------------------------ layout

TEST_F(MainWindowTest, OpensFoldedAtItsContentHeightWithEveryControlInPlace) {
    VocetteGUI& w = open();
    const int tabs_height = find("tabs_frame")->height();
    // The expected height is worked out by the same layout function from the real height of the
    // tabs, so a different font does not break the test. The footer then adds its 36 pixels.
    const int content = frame_layout(tabs_height, Tab::Logs, false).height;
    EXPECT_EQ(w.height(), content + 36 + 26);
    EXPECT_NE(w.height(), 650);
    EXPECT_EQ(w.width(), 400);
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the user can resize it";
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The vertical place is still centred for a height of 650, not for the folded height: a screen
    // 800 pixels high gives y = (800 - 650) / 2 = 75. On a screen lower than 650 the maximum holds
    // the offset at 0, so the window never starts above the screen's top.
    EXPECT_EQ(w.pos(), QPoint(screen.x() + 20, screen.y() + std::max(screen.height() - 650, 0) / 2));
    EXPECT_EQ(w.windowTitle(), "Vocette");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);

    // Header row, at the frame's 8-pixel side margin and 10 pixels from the top.
    EXPECT_EQ(at("header"), QPoint(8, 10));
    // The header is 384 wide, the 400 of the window less 8 on each side. Start is centred in it
    // (152 + 40 = 192) and the close control ends at its right edge (354 + 30 = 384).
    EXPECT_EQ(find("toggle_button")->geometry(), QRect(152, 2, 80, 32));
    EXPECT_EQ(find("close_button")->geometry(), QRect(354, 3, 30, 30));
    // QRect::right() is x + width - 1, hence the + 1 here and below. The edge lies at 346, which
    // leaves 8 pixels to the close control at 354.
    EXPECT_EQ(find("minimize_button")->geometry().right() + 1, 384 - 38);
    EXPECT_EQ(find<QLabel>("title_label")->text(), "ZUVO");
    EXPECT_EQ(find<QLabel>("version_label")->text(), "v1.1.2");
    EXPECT_EQ(find("title_label")->x(), 22);
    EXPECT_EQ(find("version_label")->x(), 82);
    EXPECT_EQ(find("move_label")->x(), -6);
    EXPECT_EQ(find("move_label")->cursor().shape(), Qt::SizeAllCursor);
    // Status card, the AI Notes control, the tabs.
    EXPECT_EQ(at("status_card_frame"), QPoint(8, 10 + 56));
    // The pill and the writing mode button end at the same line, 20 pixels inside the card: 244 +
    // 120 and 20 + 344 are both 364.
    EXPECT_EQ(find("status_pill")->geometry(), QRect(244, 18, 120, 22));
    EXPECT_EQ(find("writing_mode_btn")->geometry(), QRect(20, 50, 344, 36));
    EXPECT_EQ(at("notes_btn"), QPoint(8 + 20, 10 + 168));
    expect_face(find<RoundedButton>("notes_btn"), "Open AI Notes", COLOR_TEXT_WHITE, "black");
    EXPECT_EQ(at("tabs_frame"), QPoint(8 + 20, 10 + 220));
    EXPECT_EQ(find<QLabel>("tab_logs")->text(), "Current Dictation");
    EXPECT_EQ(find<QLabel>("tab_usage")->text(), "Usage Statistics");
    // isVisibleTo tells whether the widget would show if the window did. The window itself has not
    // been shown in this test, so isVisible() would be false for every control.
    EXPECT_TRUE(find("expand_btn")->isVisibleTo(&w));
    EXPECT_EQ(find("expand_btn")->geometry().right() + 1, 384 - 20 - 8);
    EXPECT_FALSE(find("log_container_frame")->isVisibleTo(&w));
    EXPECT_FALSE(find("stats_frame")->isVisibleTo(&w));
    // Footer along the bottom edge.
    EXPECT_EQ(find("footer_frame")->geometry(), QRect(0, w.height() - 36, 400, 36));
    EXPECT_EQ(find<QLabel>("powered_label")->geometry().right() + 1, 400 - 12);

    expect_face(find<RoundedButton>("toggle_button"), "Start", COLOR_ACCENT, "black");
    expect_face(find<RoundedButton>("close_button"), "\u2715", COLOR_RED, "white");
    expect_face(find<RoundedButton>("status_pill"), "Ready", "#222222", "#666666");
    expect_face(find<RoundedButton>("writing_mode_btn"), "Disable writing mode", COLOR_RED, "white");
    EXPECT_EQ(w.logs_expanded(), false);
    EXPECT_EQ(w.current_tab(), Tab::Logs);
}

TEST_F(MainWindowTest, TheGearBetweenStartAndMinimiseOpensOneSettingsWindow) {
    TempDir dir;
    MainWindowServices services;
    // The settings window gets a file in a temporary directory, so that no test touches a real
    // settings file. This local `dir` hides the fixture's own.
    services.settings_file = dir / "settings.ini";
    VocetteGUI& w = open(std::move(services));
    QLabel* gear = find<QLabel>("settings_button");
    EXPECT_GT(gear->x(), find("toggle_button")->geometry().right());
    EXPECT_LT(gear->geometry().right(), find("minimize_button")->x());
    EXPECT_EQ(gear->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(gear->palette().color(QPalette::WindowText), QColor(COLOR_TEXT_GREY));
    // Enter and leave are sent by hand, because no real pointer moves over the window on the
    // offscreen platform.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(gear->mapToGlobal(QPoint(1, 1))));
    QApplication::sendEvent(gear, &enter);
    // The tooltip is a top-level label of its own rather than a child of the gear, so it is
    // searched for among all top-level widgets by object name, text and visibility. The check is
    // polled, which leaves room for a delay before the tip appears.
    auto tip_shown = [] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            auto* l = qobject_cast<QLabel*>(t);
            if (l && t->objectName() == TOOLTIP_OBJECT_NAME && l->text() == "Settings" && t->isVisible()) return true;
        }
        return false;
    };
    QTRY_VERIFY(tip_shown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(gear, &leave);

    press(gear);
    SettingsWindow* settings = w.settings_window();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), "Zuvo Settings");
    QTRY_VERIFY(settings->isVisible());
    // With the settings window already open, a second press must give the same object and not a
    // second window.
    press(gear);
    EXPECT_EQ(w.settings_window(), settings);
    // The main window still never takes the keyboard focus.
    EXPECT_TRUE(w.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    // Deleted here so that it is gone before the temporary directory that holds its file.
    delete settings;
}

TEST_F(MainWindowTest, ASavedAiServiceIsUsedFromTheNextRunWithoutARestart) {
    TempDir dir;
    Settings s = settings();
    s.ai_api_key = "test-key";
    s.ai_base_url = "http://127.0.0.1:9/v1";  // nothing listens: no request may be needed
    s.ai_model = "old-model";
    // Has to come before open(), which makes the first AI processor from the settings in force.
    install_settings(s);
    std::vector<std::string> models_made;  // the model each processor was made for
    MainWindowServices services;
    services.settings_file = dir / "settings.ini";
    // Notes the model that is in the settings at the moment a processor is asked for, then makes a
    // real one. The length of models_made is therefore the number of processors made, and its
    // entries show whether the new settings were installed before the factory ran.
    auto make_ai_processor = [&](std::shared_ptr<const Database> db, LogCallback log) {
        models_made.push_back(settings().ai_model);
        return create_ai_processor(std::move(db), std::move(log));
    };
    VocetteGUI& w = open(std::move(services), make_ai_processor);
    press(find("settings_button"));
    SettingsWindow* window = w.settings_window();
    ASSERT_NE(window, nullptr);
    auto save = [&] { QTest::mousePress(window->findChild<QWidget*>("save_button"), Qt::LeftButton); };

    save();  // nothing of the AI service changed: the running processor stays
    EXPECT_THAT(models_made, ElementsAre("old-model"));

    auto* model = window->findChild<QLineEdit*>("ai_model");
    ASSERT_NE(model, nullptr);
    // The field is emptied first, since typed keys would otherwise be added to the old model's
    // name.
    model->clear();
    QTest::keyClicks(model, "new-model");
    save();
    // Checked right after the press with no waiting: saving has to install the settings and make
    // the new processor before it returns.
    EXPECT_THAT(models_made, ElementsAre("old-model", "new-model"));
    ASSERT_NE(w.ai_processor(), nullptr);
    EXPECT_EQ(w.ai_processor()->model, "new-model");
    // The replacement has to be started as well as made, or scheduled work would silently end with
    // the first change of settings.
    EXPECT_TRUE(w.ai_processor()->scheduler_running());
    delete window;
}

TEST_F(MainWindowTest, NewShortcutsAreTakenAtOnceOrRefusedWithTheOldOnesKept) {
    std::vector<FakeHotkeyListener*> made;  // the ones given back are gone
    std::vector<std::string> seen;
    // An error for the next listener only. std::exchange takes it and leaves it empty, so the
    // listener made after the refused one starts normally.
    std::optional<std::string> refuse_next;
    MainWindowServices services;
    services.make_hotkey_listener = [&] {
        auto listener = std::make_unique<FakeHotkeyListener>();
        listener->start_error = std::exchange(refuse_next, std::nullopt);
        // n is the listener's index in `made`, read before the push_back below. It prefixes each
        // entry of `seen`, so "1 start" is the second listener starting.
        listener->on_event = [&seen, n = made.size()](const std::string& e) { seen.push_back(std::to_string(n) + " " + e); };
        made.push_back(listener.get());
        return listener;
    };
    VocetteGUI& w = open(std::move(services));
    ASSERT_EQ(made.size(), 1u);

    // An empty result means the new shortcuts were taken; otherwise the result holds the reason
    // for the refusal.
    EXPECT_EQ(w.change_shortcuts({"ctrl+alt+j", "ctrl+alt+m", "ctrl+alt+x"}), std::nullopt);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_THAT(seen, ElementsAre("0 start", "0 stop", "1 start")) << "ours are given back before the new ones are taken";
    EXPECT_THAT(made[1]->combinations(), ElementsAre("ctrl+alt+j", "ctrl+alt+m", "ctrl+alt+x"));
    // The shortcut takes effect through the event loop, hence the polling on the next line.
    EXPECT_TRUE(made[1]->fire("ctrl+alt+j"));
    QTRY_VERIFY(rec->is_running());

    refuse_next = "Ctrl+Alt+K is taken by another program (BadAccess).";
    auto refusal = w.change_shortcuts({"ctrl+alt+k", "ctrl+alt+m", "ctrl+alt+x"});
    ASSERT_TRUE(refusal);
    EXPECT_THAT(*refusal, HasSubstr("taken by another program"));
    // Four in all: 0 from start-up, 1 with the accepted shortcuts, 2 refused, and 3 made to take
    // the previous ones again. The window must hold number 3, running with the combinations of
    // number 1 and not with those it had at start-up.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(w.hotkey_listener(), made[3]);
    EXPECT_THAT(made[3]->combinations(), ElementsAre("ctrl+alt+j", "ctrl+alt+m", "ctrl+alt+x"));
    EXPECT_TRUE(made[3]->running());
    made[3]->on_event = nullptr;  // `seen` goes before the window does
}

TEST_F(MainWindowTest, NothingInTheWindowTakesTheKeyboardFocus) {
    VocetteGUI& w = open();
    EXPECT_TRUE(w.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
    // Goes over every descendant, so a control added later without Qt::NoFocus fails here and is
    // named in the message. Dictated text is meant for another program's window, which has to keep
    // the focus while this one is clicked.
    for (QWidget* child : w.findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->objectName().toStdString() << " "
                                                     << child->metaObject()->className();
    auto* area = find<QTextEdit>("log_area");
    EXPECT_TRUE(area->isReadOnly());
    // Checked besides isReadOnly(), because a read-only text area can still let its text be
    // selected with the mouse.
    EXPECT_EQ(area->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST_F(MainWindowTest, FoldingAddsThePanelAndItsSpaceAndTabsKeepTheFoldingState) {
    VocetteGUI& w = open();
    w.show();
    const QPoint corner = w.pos();
    // The folded height is the base for all heights below, so the test holds only differences and
    // does not depend on the font.
    const int folded = w.height();
    const int tabs_bottom = at("tabs_frame").y() + find("tabs_frame")->height();
    auto* indicator = find("tab_indicator");
    auto* logs = find("tab_logs");
    auto* usage = find("tab_usage");
    // The bar sits one pixel higher under the log tab (y 19) than under the usage tab (y 20), and
    // takes its x and width from the label above it.
    EXPECT_EQ(indicator->geometry(), QRect(logs->x(), 19, logs->width(), 3));

    press(find("expand_btn"));
    EXPECT_TRUE(w.logs_expanded());
    // 200 for the log panel and 12 for the gap between the tabs and the panel.
    EXPECT_EQ(w.height(), folded + 200 + 12);
    EXPECT_TRUE(find("log_container_frame")->isVisible());
    EXPECT_EQ(at("log_container_frame").y(), tabs_bottom + 12);
    // The text area is inset by 18 on each side of the 384 by 200 panel: 384 - 36 = 348 and 200 -
    // 36 = 164.
    EXPECT_EQ(find("log_area")->geometry(), QRect(18, 18, 348, 164));
    // Equal cache keys mean that both pixmaps share the same data. A separately drawn picture
    // would have another key even with equal pixels, so this also checks that the helper's cached
    // image is used.
    EXPECT_EQ(find<QLabel>("log_canvas")->pixmap().cacheKey(),
              GraphicsHelper::create_rounded_rect_image(384, 200, 16, "#0f0f0f", COLOR_BG, "#2a2a2a", 1).cacheKey());

    press(usage);
    EXPECT_EQ(w.current_tab(), Tab::Usage);
    EXPECT_FALSE(find("log_container_frame")->isVisible());
    EXPECT_FALSE(find("expand_btn")->isVisible());
    EXPECT_TRUE(find("stats_frame")->isVisible());
    EXPECT_EQ(at("stats_frame").y(), tabs_bottom + 12);
    // The log panel's 212 pixels are gone and the cards' 70 plus 16 take their place: the height
    // is worked out anew from the folded one, not added to the last.
    EXPECT_EQ(w.height(), folded + 70 + 16);
    EXPECT_EQ(indicator->geometry(), QRect(usage->x(), 20, usage->width(), 3));
    for (const char* card : {"usage_card_words", "usage_card_api calls", "usage_card_notes"})
        EXPECT_EQ(find<QLabel>(card)->pixmap().cacheKey(),
                  GraphicsHelper::create_rounded_rect_image(116, 70, 14, "#111111").cacheKey())
            << card;
    EXPECT_EQ(find<QLabel>("tab_usage")->palette().color(QPalette::WindowText), QColor(COLOR_ACCENT));
    EXPECT_TRUE(find<QLabel>("tab_usage")->font().bold());
    EXPECT_FALSE(find<QLabel>("tab_logs")->font().bold());

    press(logs);  // back: the log was unfolded, so it shows again
    EXPECT_TRUE(find("log_container_frame")->isVisible());
    EXPECT_EQ(w.height(), folded + 212);
    EXPECT_EQ(indicator->geometry(), QRect(logs->x(), 19, logs->width(), 3));

    // Folds the log again, so that the round trip through the usage tab is now checked from the
    // folded state too.
    press(find("expand_btn"));
    EXPECT_EQ(w.height(), folded);
    press(usage);
    press(logs);  // folded stays folded
    EXPECT_FALSE(find("log_container_frame")->isVisible());
    EXPECT_EQ(w.height(), folded);
    EXPECT_EQ(w.pos(), corner) << "the top-left corner moved";

    // Never below 200, whatever is asked for; the width stays.
    w.apply_window_height(120);
    EXPECT_EQ(w.height(), 120);  // apply sets what it is given; the fit is what keeps the minimum
    // Works the height out from the contents again, which undoes the 120 set by hand.
    w.update_window_height();
    EXPECT_EQ(w.height(), folded);
    EXPECT_EQ(w.width(), 400);
}

TEST_F(MainWindowTest, FooterShowsOnlyTheIconsThatExistAndOpensTheirPages) {
    TempDir resources;
    std::filesystem::create_directories(resources / "icons");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // Only two of the three icons are written. The missing Facebook one is what makes the footer
    // leave a gap out.
    ASSERT_TRUE(picture.save(QString::fromStdString((resources / "icons/insta.jpeg").string()), "JPEG"));
    ASSERT_TRUE(picture.save(QString::fromStdString((resources / "icons/linkedin.png").string()), "PNG"));
    MainWindowServices services;
    services.resource_dir = resources.path();
    open(std::move(services));

    EXPECT_EQ(window->findChild<QWidget*>("footer_icon_facebook"), nullptr);
    // Boxes are 32 wide and start at x 5, so the second begins at 5 + 32 = 37. With Facebook
    // missing, Instagram takes the first place.
    EXPECT_EQ(find("footer_box_instagram")->geometry(), QRect(5, 6, 32, 24));  // closed up to the left
    EXPECT_EQ(find("footer_box_linkedin")->geometry(), QRect(37, 6, 32, 24));
    press(find("footer_icon_instagram"));
    press(find("footer_icon_linkedin"));
    press(find("powered_label"));
    EXPECT_THAT(opened, ElementsAre("https://instagram.example/k", "https://linkedin.example/k", "https://maker.example/"));

    // Hover colours.
    QEnterEvent enter({5, 5}, {5, 5}, {5, 5});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(find("footer_icon_linkedin"), &enter);
    EXPECT_EQ(find("footer_box_linkedin")->palette().color(QPalette::Window), QColor("#2a2a2a"));
    QApplication::sendEvent(find("footer_icon_linkedin"), &leave);
    EXPECT_EQ(find("footer_box_linkedin")->palette().color(QPalette::Window), QColor("#1a1a1a"));
    QApplication::sendEvent(find("powered_label"), &enter);
    EXPECT_EQ(find("powered_label")->palette().color(QPalette::WindowText), QColor(COLOR_ACCENT));
}

TEST_F(MainWindowTest, FooterWithoutAnyIconShowsOnlyThePoweredByLabel) {
    TempDir resources;
    MainWindowServices services;
    services.resource_dir = resources.path();
    open(std::move(services));
    // Uses findChild directly, since find() would count the expected null as a failure.
    for (const char* key : {"facebook", "instagram", "linkedin"})
        EXPECT_EQ(window->findChild<QWidget*>(QString("footer_icon_") + key), nullptr) << key;
    EXPECT_TRUE(find("powered_label")->isVisibleTo(window.get()));
}

// ---------------------------------------------------------------------------- start and stop

TEST_F(MainWindowTest, StartAndStopShowTheirStatesAndRecordTheClickState) {
    VocetteGUI& w = open();
    // Drops the writing mode event that the window's construction records, so that only the clicks
    // are left to compare.
    events.clear();
    auto* toggle = find<RoundedButton>("toggle_button");
    auto* pill = find<RoundedButton>("status_pill");

    press(toggle);
    EXPECT_TRUE(rec->is_running());
    expect_face(toggle, "Stop", COLOR_RED, "black");
    // The faces change within the press and are checked at once, while the log lines come through
    // the queue and have to be waited for.
    expect_face(pill, "Active Listening", "#1a3a2a", COLOR_ACCENT);
    // The area was emptied first; then the recognizer's two lines.
    ASSERT_TRUE(wait_for([&] { return w.log_text() == "Starting Azure Speech Recognition...\nReady to recognize speech"; }))
        << w.log_text().toStdString();

    press(toggle);
    EXPECT_FALSE(rec->is_running());
    expect_face(toggle, "Start", COLOR_ACCENT, "black");
    expect_face(pill, "Ready", "#222222", "#666666");
    // Each event carries what the click did: "start" when nothing was running, "stop" when
    // listening was on.
    EXPECT_THAT(events, ElementsAre(Event{"dictation_button_clicked", "start"}, Event{"dictation_button_clicked", "stop"}));
}

TEST_F(MainWindowTest, AFailedStartIsReportedTwiceAndShowsTheErrorPill) {
    open();
    // Makes just the next start fail, with this text as the reason; it then has to appear in both
    // error lines.
    engine->fail_starts(1, "no network");
    press(find("toggle_button"));
    EXPECT_FALSE(rec->is_running());
    expect_face(find<RoundedButton>("toggle_button"), "Start", COLOR_ACCENT, "black");
    expect_face(find<RoundedButton>("status_pill"), "Error", COLOR_RED, "white");
    ASSERT_TRUE(wait_for([&] { return log_lines().size() == 3; }));
    EXPECT_THAT(log_lines(), ElementsAre("Starting Azure Speech Recognition...", "Error initializing Azure Speech: no network",
                                         "Error starting recognition: no network"));
}

TEST_F(MainWindowTest, ListeningThatEndsByItselfShowsStartAndTheErrorPill) {
    VocetteGUI& w = open();
    press(find("toggle_button"));
    ASSERT_TRUE(engine->wait_for_starts(1));
    // Every reconnection is lost again until none are left.
    for (int i = 0; i <= rec->max_retries; ++i) {
        // The loop runs max_retries + 1 times, for the first session and each reconnection: with 3
        // retries that is 4 starts, each one cancelled. The wait is for the total number of starts
        // so far, so a session is cancelled only once it exists.
        ASSERT_TRUE(engine->wait_for_starts(i + 1)) << i;
        ASSERT_TRUE(engine->emit_canceled()) << i;
    }
    ASSERT_TRUE(wait_for([&] { return w.log_text().contains("Max retries reached. Please restart the application."); }));
    EXPECT_FALSE(rec->is_running());
    // Nobody pressed the button here. The window learns of the end from an event, which may be
    // handled after the recognizer has already stopped.
    ASSERT_TRUE(wait_for([&] { return find<RoundedButton>("toggle_button")->text() == "Start"; }));
    expect_face(find<RoundedButton>("toggle_button"), "Start", COLOR_ACCENT, "black");
    expect_face(find<RoundedButton>("status_pill"), "Error", COLOR_RED, "white");
    events.clear();
    press(find("toggle_button"));  // a new start, recorded as one
    EXPECT_TRUE(rec->is_running());
    EXPECT_THAT(events, ElementsAre(Event{"dictation_button_clicked", "start"}));
}

TEST_F(MainWindowTest, WritingModeIsSwitchedOnOnceAtConstructionAndFlipsOnEachPress) {
    VocetteGUI& w = open();
    EXPECT_TRUE(rec->writing_enabled());
    // Switching the mode on during construction counts as a toggle and is recorded like a press,
    // which is why other tests clear `events` after open().
    EXPECT_THAT(events, ElementsAre(Event{"writing_mode_toggled", "enabled"}));
    EXPECT_EQ(w.log_text().count("Writing mode enabled"), 1);

    press(find("writing_mode_btn"));
    EXPECT_FALSE(rec->writing_enabled());
    expect_face(find<RoundedButton>("writing_mode_btn"), "Enable writing mode", COLOR_ACCENT, "black");
    EXPECT_TRUE(log_lines().endsWith("Writing mode disabled"));
    press(find("writing_mode_btn"));
    EXPECT_TRUE(rec->writing_enabled());
    expect_face(find<RoundedButton>("writing_mode_btn"), "Disable writing mode", COLOR_RED, "white");
    EXPECT_EQ(events.back(), (Event{"writing_mode_toggled", "enabled"}));
    // One event from the construction and one for each of the two presses.
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(MainWindowTest, OpenAiNotesIsRecordedOnEveryPress) {
    open();
    events.clear();
    // The second press finds the notes window already there and must be recorded all the same.
    press(find("notes_btn"));
    press(find("notes_btn"));
    EXPECT_THAT(events, ElementsAre(Event{"open_ai_notes_clicked", ""}, Event{"open_ai_notes_clicked", ""}));
}

TEST_F(MainWindowTest, OpenAiNotesBuildsOneWindowAndTheNextPressBringsItBackAsItWas) {
    VocetteGUI& w = open();
    EXPECT_EQ(w.notes_window(), nullptr);  // built on the first press, not before
    press(find("notes_btn"));
    NotesWindow* notes = w.notes_window();
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(notes));
    EXPECT_EQ(notes->parentWidget(), &w);

    // Leaving the first tab marks this window: if the next press built a new one, it would be back
    // on "task".
    notes->switch_tab("logs");
    notes->showMinimized();
    press(find("notes_btn"));
    EXPECT_EQ(w.notes_window(), notes);
    EXPECT_FALSE(notes->isMinimized());
    EXPECT_TRUE(notes->isVisible());
    EXPECT_EQ(notes->current_tab(), "logs");
    // Counts the children of the main window, so a second notes window that w.notes_window() does
    // not know of would be noticed too.
    EXPECT_EQ(w.findChildren<NotesWindow*>().size(), 1u);

    // Its links go through the same opener as the main window's.
    press(notes->findChild<QWidget*>("powered_label"));
    EXPECT_THAT(opened, ElementsAre("https://maker.example/"));

    // Closed, it is gone; the next press builds a fresh one on its first tab.
    notes->close_details();
    EXPECT_EQ(w.notes_window(), nullptr);
    // Deferred deletes are carried out now. Otherwise the closed window could still be a child of
    // the main window and be counted at the end of the test.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    press(find("notes_btn"));
    ASSERT_NE(w.notes_window(), nullptr);
    EXPECT_EQ(w.notes_window()->current_tab(), "task");
    EXPECT_EQ(w.findChildren<NotesWindow*>().size(), 1u);
}

// ------------------------------------------------------------------------------------ the log

TEST_F(MainWindowTest, UsageCardsChangeOnlyThroughTheStatisticsMessageAlsoWhileHidden) {
    VocetteGUI& w = open();
    auto value = [&](const char* key) { return find<QLabel>(key)->text().toStdString(); };
    press(find("toggle_button"));
    ASSERT_TRUE(engine->wait_for_starts(1));
    // A plain message that looks like statistics must leave the cards alone. It is sent and joined
    // before the real result, so if the text were parsed, the words card would have been given 9.
    std::thread([&] { w.log_message("Words typed: 9\nAPI calls: 4"); }).join();
    ASSERT_TRUE(engine->emit_recognized("hello world"));
    // "hello world" is two words from one recognition, hence 2 words and 1 API call.
    ASSERT_TRUE(wait_for([&] { return value("usage_value_words") == "2"; }));
    EXPECT_EQ(value("usage_value_api calls"), "1");
    EXPECT_EQ(value("usage_value_notes"), "0");
    EXPECT_FALSE(find("stats_frame")->isVisibleTo(&w));
    EXPECT_TRUE(w.log_text().contains("Recognized: hello world\n\n--- Usage Statistics ---\n"));
    // The value stays centred on its card.
    QRect v = find("usage_value_words")->geometry();
    // The cards are 116 wide, so the middle is 58 however wide the number itself is.
    EXPECT_EQ(v.x() + v.width() / 2, 58);
}

TEST_F(MainWindowTest, MessagesFromAnyThreadKeepTheirOrderAndTheAreaStaysBounded) {
    VocetteGUI& w = open();
    // 500 more than the area keeps, so exactly the first 500 must be dropped.
    const int count = VocetteGUI::kMaxLogLines + 500;
    std::thread([&] {
        for (int i = 0; i < count; ++i) w.log_message("line " + std::to_string(i));
    }).join();
    const QString last = "line " + QString::number(count - 1);
    // One thread sends everything in order, so once the last line is shown all the earlier ones
    // have been handled.
    ASSERT_TRUE(wait_for([&] { return log_lines().last() == last; }));
    QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), VocetteGUI::kMaxLogLines);
    for (int i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], "line " + QString::number(count - VocetteGUI::kMaxLogLines + i)) << i;
    std::string file = read_file(dir / "app_log.txt");
    EXPECT_THAT(file, HasSubstr(" - INFO - line 0\n"));
    EXPECT_THAT(file, HasSubstr(" - INFO - " + last.toStdString() + "\n"));
}

TEST_F(MainWindowTest, AHugeMessageIsShownCutWhileTheLogFileGetsItWhole) {
    VocetteGUI& w = open();
    // A little over one mebibyte with " END" at its tail, so a cut anywhere in the file's copy
    // would be noticed.
    std::string huge = "Sending: " + std::string(1 << 20, 'x') + " END";
    std::thread([&] { w.log_message(huge); }).join();
    ASSERT_TRUE(wait_for([&] { return log_lines().last().startsWith("Sending: xxx"); }));
    QString shown = log_lines().last();
    // The beginning of the message and the note about the cut together have to stay below this
    // bound.
    EXPECT_LT(shown.size(), 4200);
    EXPECT_TRUE(shown.contains("the log file holds the whole message")) << shown.right(120).toStdString();
    EXPECT_THAT(read_file(dir / "app_log.txt"), HasSubstr(huge + "\n"));
}

TEST_F(MainWindowTest, ConstructionLogsTheAiLineTheShortcutsAndWritingModeInOrder) {
    Settings s = settings();
    s.ai_api_key = "test-key";
    s.ai_base_url = "http://127.0.0.1:9/v1";  // nothing listens: no request may be needed
    install_settings(s);
    VocetteGUI& w = open({}, create_ai_processor);
    // Read without waiting: these lines have to be in the area by the time open() returns.
    QStringList lines = log_lines();
    // Six lines are compared in order; the scheduler's line comes on top of them and is looked for
    // separately, wherever it stands.
    ASSERT_GE(lines.size(), 7);
    EXPECT_THAT(std::vector<QString>(lines.begin(), lines.begin() + 6),
                ElementsAre("Keyboard shortcuts enabled (test shortcuts):", "Ctrl+Alt+S: Start/Stop",
                            "Ctrl+Alt+M: Minimize/Restore", "Ctrl+Alt+X: Exit", "Writing mode enabled",
                            "AI processing enabled"));
    EXPECT_TRUE(w.log_text().contains("AI processing scheduler started"));
    ASSERT_NE(w.ai_processor(), nullptr);
    EXPECT_TRUE(w.ai_processor()->scheduler_running());
    EXPECT_THAT(hotkeys->combinations(), ElementsAre("ctrl+alt+s", "ctrl+alt+m", "ctrl+alt+x"));
    // What a desktop that lists the shortcuts for rebinding shows.
    EXPECT_THAT(hotkeys->descriptions(),
                ElementsAre("toggle-listening: Start or stop listening", "toggle-window: Minimise or restore Zuvo's window",
                            "quit: Quit Zuvo"));
}

// ------------------------------------------------------------------------------- shortcuts

TEST_F(MainWindowTest, ShortcutsActOnTheUiThroughTheListener) {
    VocetteGUI& w = open();
    w.show();
    events.clear();
    ASSERT_TRUE(hotkeys->fire("ctrl+alt+s"));
    ASSERT_TRUE(wait_for([&] { return rec->is_running(); }));
    EXPECT_EQ(find<RoundedButton>("toggle_button")->text(), "Stop");
    // A start by shortcut is recorded under its own name and not as a button click.
    EXPECT_THAT(events, ElementsAre(Event{"dictation_hotkey_pressed", ""}));

    ASSERT_TRUE(hotkeys->fire("ctrl+alt+m"));
    ASSERT_TRUE(wait_for([&] { return w.isMinimized(); }));
    ASSERT_TRUE(hotkeys->fire("ctrl+alt+m"));  // and back
    ASSERT_TRUE(wait_for([&] { return !w.isMinimized(); }));
    press(find("minimize_button"));
    EXPECT_TRUE(w.isMinimized());

    ASSERT_TRUE(hotkeys->fire("ctrl+alt+s"));
    ASSERT_TRUE(wait_for([&] { return !rec->is_running(); }));
    EXPECT_EQ(find<RoundedButton>("toggle_button")->text(), "Start");
    // Two presses of the start/stop shortcut. Minimising and restoring record nothing, neither by
    // shortcut nor by the control.
    EXPECT_EQ(events.size(), 2u);
}

// Takes a snapshot of the recognizer and the scheduler at the moment the shortcuts are given back,
// which a check after quitting could not tell apart from any other order. It asks the window for
// its AI processor, so tests on this fixture must open with a factory that makes one.
class QuitOrderTest : public MainWindowTest {
protected:
    void on_hotkey_event(const std::string& e) override {
        // The start event comes while the window is still being built and `window` is null, so it
        // must be left out.
        if (e != "stop") return;
        order.push_back(std::string("hotkeys stop; listening ") + (rec->is_running() ? "on" : "off") + "; scheduler " +
                        (window->ai_processor()->scheduler_running() ? "on" : "off"));
    }
};

TEST_F(QuitOrderTest, QuitStopsListeningTheSchedulerAndTheShortcutsBeforeTheLoopEnds) {
    Settings s = settings();
    s.ai_api_key = "test-key";
    s.ai_base_url = "http://127.0.0.1:9/v1";
    install_settings(s);
    VocetteGUI& w = open({}, create_ai_processor);
    hotkeys->stop_error = "the display went away";  // ignored
    press(find("toggle_button"));
    ASSERT_TRUE(rec->is_running());
    ASSERT_TRUE(hotkeys->fire("ctrl+alt+x"));
    // The shortcut is handled through the event loop. "end loop" is the last step of quitting, so
    // nothing more is expected once it is there.
    ASSERT_TRUE(wait_for([&] { return !order.empty() && order.back() == "end loop"; }));
    EXPECT_THAT(order, ElementsAre("hotkeys stop; listening off; scheduler off", "end loop"));
    EXPECT_TRUE(w.log_text().contains("AI processing scheduler stopped"));
    w.close();  // the close request after that changes nothing
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(MainWindowTest, AWindowCloseRequestQuitsLikeTheCloseControl) {
    VocetteGUI& w = open();
    w.show();
    press(find("toggle_button"));
    w.close();
    EXPECT_FALSE(rec->is_running());
    // Exactly one stop, all within close(): the request is handled without waiting for the event
    // loop.
    EXPECT_EQ(hotkeys->stops(), 1);
    EXPECT_THAT(order, ElementsAre("hotkeys start", "hotkeys stop", "end loop"));
}

TEST_F(MainWindowTest, ShortcutsThatCannotBeRegisteredAreReportedAndTheWindowGoesOn) {
    // Set before open(), since the listener is started while the window is built.
    hotkey_start_error = "Ctrl+Alt+S is taken by another program (BadAccess (attempt to access private resource denied))";
    VocetteGUI& w = open();
    // A listener that could not start is not kept, so the fixture's `hotkeys` must not be used in
    // this test.
    EXPECT_EQ(w.hotkey_listener(), nullptr);
    EXPECT_TRUE(log_lines().contains("Could not register shortcuts: " + QString::fromStdString(*hotkey_start_error)));
    EXPECT_FALSE(w.log_text().contains("Keyboard shortcuts enabled"));
    press(find("toggle_button"));
    EXPECT_TRUE(rec->is_running());
}

TEST_F(MainWindowTest, WithoutAccessibilityTrustThereAreNoShortcutsAndAWarningASecondLater) {
    bool listener_made = false;
    MainWindowServices services;
    services.accessibility_trusted = [] { return std::optional<bool>(false); };
    services.make_hotkey_listener = [&] {
        listener_made = true;
        return std::make_unique<FakeHotkeyListener>();
    };
    // Started before the window is built, so the time measured cannot be shorter than the window's
    // own delay.
    QElapsedTimer clock;
    clock.start();
    VocetteGUI& w = open(std::move(services));
    EXPECT_FALSE(listener_made);
    EXPECT_EQ(w.hotkey_listener(), nullptr);
    QStringList lines = log_lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_THAT(std::vector<QString>(lines.begin(), lines.begin() + 3),
                ElementsAre("WARNING: Accessibility permissions missing.", "  Global hotkeys (Ctrl+Alt+S) disabled.",
                            "  Please grant Accessibility permissions into Terminal/IDE."));
    // The box must not be there as soon as the window is built; it comes later through the event
    // loop, and the lower bound of 1000 ms below checks that delay.
    EXPECT_EQ(w.findChild<QMessageBox*>("permissions_box"), nullptr);
    ASSERT_TRUE(wait_for([&] { return w.findChild<QMessageBox*>("permissions_box") != nullptr; }, 5000));
    EXPECT_GE(clock.elapsed(), 1000);
    auto* box = w.findChild<QMessageBox*>("permissions_box");
    EXPECT_EQ(box->windowTitle(), "Permissions Required");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(),
              "Global hotkeys require Accessibility permissions.\n\n"
              "1. Open System Settings > Privacy & Security > Accessibility\n"
              "2. Add/Enable your Terminal or IDE\n"
              "3. Restart the application\n\n"
              "The app will run without hotkeys for now.");
}

// ------------------------------------------------------------------------------------ drag

TEST_F(MainWindowTest, PressingAnywhereAndDraggingMovesTheWindowAlsoFromTheLogAreaAndControls) {
    VocetteGUI& w = open();
    w.show();
    press(find("expand_btn"));
    // Sends press, move and release straight to one widget, with the global positions given. The
    // local positions are worked out anew for each event, because the window, and the target with
    // it, has moved by the time of the release.
    auto drag = [&](QWidget* target, QPoint from, QPoint to) {
        QPoint local = target->mapFromGlobal(from);
        QMouseEvent down(QEvent::MouseButtonPress, local, from, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(target, &down);
        QMouseEvent move(QEvent::MouseMove, target->mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(target, &move);
        QMouseEvent up(QEvent::MouseButtonRelease, target->mapFromGlobal(to), to, Qt::LeftButton, {}, {});
        QApplication::sendEvent(target, &up);
    };
    const QPoint start = w.pos();
    // A QTextEdit receives its mouse events on its viewport, so the drag has to be sent there.
    QWidget* area = find<QTextEdit>("log_area")->viewport();
    QPoint inside = area->mapToGlobal(QPoint(20, 20));
    drag(area, inside, inside + QPoint(30, 50));
    EXPECT_EQ(w.pos(), start + QPoint(30, 50));

    // A press on Start both starts listening and anchors a drag.
    QWidget* toggle = find("toggle_button");
    QPoint on_toggle = toggle->mapToGlobal(QPoint(10, 10));
    drag(toggle, on_toggle, on_toggle + QPoint(-10, 5));
    // Drags add up from where the last one ended: (30, 50) + (-10, 5) = (20, 55).
    EXPECT_EQ(w.pos(), start + QPoint(20, 55));
    EXPECT_TRUE(rec->is_running());

    // Without the button held nothing moves.
    QMouseEvent hover(QEvent::MouseMove, QPoint(1, 1), w.mapToGlobal(QPoint(100, 100)), Qt::NoButton, {}, {});
    QApplication::sendEvent(&w, &hover);
    EXPECT_EQ(w.pos(), start + QPoint(20, 55));
}

}  // namespace
}  // namespace zuvo::test
