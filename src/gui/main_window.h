#pragma once
// The main window: a small dark floating panel, always on top and without frame, from which the
// user starts and stops dictation, switches writing mode, opens the AI Notes window, follows the
// live log and the usage counters, minimises and quits. It never takes the keyboard focus, so that
// dictated text keeps going to the program the user was typing in.
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/log_callback.h"
#include "gui/main_window_layout.h"
#include "gui/theme.h"

class QTextEdit;
class QTimer;

namespace zuvo {

class AIProcessor;
class Database;
class SpeechRecognizer;
class HotkeyListener;

// What the window takes from its surroundings. Anything left empty is the real thing: the
// system's shortcut listener and accessibility answer, the process-wide analytics client, the AI
// processor on the recognizer's store, Qt's event loop and the desktop's web browser.
struct MainWindowServices {
    std::function<std::unique_ptr<HotkeyListener>()> make_hotkey_listener;
    std::function<std::optional<bool>()> accessibility_trusted;
    // One usage event: its name ("dictation_button_clicked", ...) and its state ("start", ...;
    // empty for events without one).
    std::function<void(const std::string& event, const std::string& state)> track;
    std::function<std::unique_ptr<AIProcessor>(const Database&, LogCallback)> make_ai_processor;
    std::function<void()> end_event_loop;
    std::function<void(const QUrl&)> open_url;
    std::optional<std::filesystem::path> resource_dir;
};

class VocetteGUI : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kVersion = "1.1.2";
    // The most lines the log area keeps; older ones scroll away (the log file keeps them all).
    static constexpr int kMaxLogLines = 1000;
    // The most lines drawn in one turn of the event loop.
    static constexpr int kLogLinesPerTurn = 200;

    explicit VocetteGUI(SpeechRecognizer& speech_recognizer, MainWindowServices services = {});
    ~VocetteGUI() override;

    // Callable from any thread: writes the log file at once and shows the message on the UI
    // thread, in call order; a usage-statistics message also updates the usage cards.
    void log_message(const std::string& message);

    // Start and stop.
    void on_toggle_button_click();
    void on_hotkey_toggle();
    void toggle_listening();
    void start_listening();
    void stop_listening();
    void toggle_writing_mode();

    // Window.
    void minimize_to_tray();
    void toggle_window();  // Ctrl+Alt+M: minimises, or brings the minimised window back
    void quit_app();
    void open_details_screen();

    // Layout.
    void switch_tab(Tab tab);
    void toggle_logs_expand();
    void update_window_height();
    void apply_window_height(int target_height);
    bool logs_expanded() const { return logs_expanded_; }
    Tab current_tab() const { return tab_; }

    // What the AI Notes window uses from here.
    IconImages& icon_images() { return icon_images_; }
    const std::shared_ptr<Database>& database_handle() const;
    QRect window_frame_geometry() const { return frameGeometry(); }

    // The running shortcut listener, or none when shortcuts are off.
    HotkeyListener* hotkey_listener() const { return hotkey_listener_.get(); }
    AIProcessor* ai_processor() const { return ai_processor_.get(); }
    // The text of the log area.
    QString log_text() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void create_widgets();
    void create_header(QWidget* row);
    void create_status_card(QLabel* card);
    void create_tabs_row(QWidget* row);
    void create_log_panel(QWidget* panel);
    void create_usage_panel(QWidget* panel);
    void create_footer(QWidget* footer);
    void place_rows();
    void setup_shortcuts();
    void add_window_drag();
    void show_pending_messages();
    void show_listening(bool listening);
    void show_status(const char* state);
    void check_listening_ended();
    void track(const std::string& event, const std::string& state = {});
    // Defined in details_window.cpp: the AI Notes window, or none where it is not built.
    QWidget* create_details_window();

    SpeechRecognizer& speech_recognizer_;
    MainWindowServices services_;
    std::filesystem::path resource_dir_;
    int window_width_ = kWindowWidth;
    IconImages icon_images_;
    std::optional<QIcon> window_icon_;
    QPointer<QWidget> details_window_;
    std::unique_ptr<AIProcessor> ai_processor_;
    std::unique_ptr<HotkeyListener> hotkey_listener_;
    bool quitting_ = false;

    // Layout state.
    bool logs_expanded_ = false;
    Tab tab_ = Tab::Logs;
    int tabs_row_height_ = 0;

    // Widgets, top to bottom.
    QWidget* main_frame_ = nullptr;
    QWidget* header_ = nullptr;
    RoundedButton* toggle_button_ = nullptr;
    RoundedButton* close_button_ = nullptr;
    QLabel* status_card_frame_ = nullptr;
    RoundedButton* status_pill_ = nullptr;
    RoundedButton* writing_mode_btn_ = nullptr;
    QWidget* notes_row_ = nullptr;
    RoundedButton* notes_btn_ = nullptr;
    QWidget* tabs_frame_ = nullptr;
    QLabel* tab_logs_ = nullptr;
    QLabel* tab_usage_ = nullptr;
    QLabel* expand_btn_ = nullptr;
    QWidget* tab_indicator_ = nullptr;
    QWidget* log_container_frame_ = nullptr;
    QTextEdit* log_area_ = nullptr;
    QWidget* stats_frame_ = nullptr;
    std::map<std::string, QLabel*> usage_labels_;
    QWidget* footer_frame_ = nullptr;

    // Messages waiting for the UI thread, in call order.
    std::mutex pending_mutex_;
    std::deque<std::string> pending_;
    bool show_posted_ = false;
    bool log_has_lines_ = false;  // the area's first line is taken
    // Messages taken from the queue and not drawn yet (UI thread only), with their line counts.
    struct ShownMessage {
        std::string text;
        int lines;
    };
    std::deque<ShownMessage> backlog_;
    int backlog_lines_ = 0;
    bool backlog_posted_ = false;

    // The window drag: where the pointer and the window were at the press.
    std::optional<QPoint> drag_pointer_start_;
    QPoint drag_window_start_;

    // Watches the recognizer while the window shows it listening: listening can end by itself.
    QTimer* listening_watch_ = nullptr;
};

}  // namespace zuvo
