#pragma once
// The main window: a small dark floating panel, always on top and without frame, from which the
// user starts and stops dictation, switches writing mode, opens the AI Notes window, follows the
// live log and the usage counters, minimises and quits. It never takes the keyboard focus, so that
// dictated text keeps going to the program the user was typing in.
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <filesystem>
#include <vector>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/log_callback.h"
#include "gui/log_view.h"
#include "gui/main_window_layout.h"
#include "gui/notes/notes_window.h"
#include "gui/settings/settings_window.h"
#include "gui/theme.h"

namespace zuvo {

class AIProcessor;
class Database;
class Tray;
class SpeechRecognizer;
class HotkeyListener;
struct Hotkey;

// What the window takes from its surroundings: the program's composition root (src/app/services.h)
// makes the changes the window asks for. Anything left empty is the real thing: the system's
// shortcut listener and accessibility answer, Qt's event loop and the desktop's web browser; no
// usage events, no AI processor, and a settings change that changes nothing.
struct MainWindowServices {
    std::function<std::unique_ptr<HotkeyListener>()> make_hotkey_listener;
    std::function<std::optional<bool>()> accessibility_trusted;
    // One usage event: its name ("dictation_button_clicked", ...) and its state ("start", ...;
    // empty for events without one).
    std::function<void(const std::string& event, const std::string& state)> track;
    // The store the AI Notes and settings windows read.
    std::shared_ptr<Database> store;
    // Makes the settings the program runs with from now on (before -> after).
    std::function<void(const Settings& before, const Settings& after)> change_settings;
    // The AI processor the program runs, if any, and the end of its scheduler when quitting.
    std::function<AIProcessor*()> ai_processor;
    std::function<void()> stop_scheduled_work;
    std::function<void()> end_event_loop;
    std::function<void(const QUrl&)> open_url;
    std::optional<std::filesystem::path> resource_dir;
    // The desktop keyring the settings window keeps keys in; empty: keys stay in settings.ini.
    std::function<std::unique_ptr<SecretStore>()> make_keyring;
    // The settings file the settings window writes; empty: settings.ini in the store folder.
    std::optional<std::filesystem::path> settings_file;
    // Called after the settings window saved, with the settings the program now runs with.
    std::function<void(const Settings&)> settings_saved;
};

class VocetteGUI : public QWidget {
    Q_OBJECT
public:
    // The most lines the log area keeps; older ones scroll away (the log file keeps them all).
    static constexpr int kMaxLogLines = LogView::kMaxLines;

    explicit VocetteGUI(SpeechRecognizer& speech_recognizer, MainWindowServices services = {});
    ~VocetteGUI() override;

    // Callable from any thread: writes the log file at once and shows the message on the UI
    // thread, in call order.
    void log_message(const std::string& message);
    // The dictation core's events, from any thread: the log file and the area get their lines as
    // above; on the UI thread, in the same order, the counters reach the usage cards and listening
    // that ended by itself reaches the controls.
    void dictation_event(const DictationEvent& event);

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
    // Opens the AI Notes window, or brings the open one back as it was.
    void open_details_screen();
    NotesWindow* notes_window() const { return notes_.window(); }
    // Opens the settings window, or raises the open one.
    void open_settings();
    // Settings the program runs with from now on, as after a save but without its report: keys
    // the desktop keyring gave after the window was up. The change goes to
    // MainWindowServices::change_settings, which also makes the AI processor when its key came.
    void take_settings(const Settings& s);
    SettingsWindow* settings_window() const { return settings_.window(); }
    Tray* tray() const { return tray_.get(); }

    // Layout.
    void switch_tab(Tab tab);
    void toggle_logs_expand();
    void update_window_height();
    void apply_window_height(int target_height);
    bool logs_expanded() const { return logs_expanded_; }
    Tab current_tab() const { return tab_; }

    // What the AI Notes window uses from here.
    const std::shared_ptr<IconImages>& icon_images() const { return icon_images_; }
    const std::shared_ptr<Database>& database_handle() const { return services_.store; }
    QRect window_frame_geometry() const { return frameGeometry(); }

    // The running shortcut listener, or none when shortcuts are off.
    HotkeyListener* hotkey_listener() const { return hotkey_listener_.get(); }
    // Takes new global shortcuts (start/stop, minimise, quit) at once; when one cannot be taken the
    // ones before stay and the reason is returned.
    std::optional<std::string> change_shortcuts(const std::array<std::string, 4>& combinations);
    AIProcessor* ai_processor() const { return services_.ai_processor ? services_.ai_processor() : nullptr; }
    // The text of the log area.
    QString log_text() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void create_widgets();
    void create_header(QWidget* row);
    void create_status_card(QLabel* card);
    void create_tabs_row(QWidget* row);
    void create_log_panel(QWidget* panel);
    void create_usage_panel(QWidget* panel);
    void place_rows();
    void setup_shortcuts();
    std::vector<Hotkey> hotkeys_for(const std::array<std::string, 4>& combinations);
    void show_usage(const UsageStats& stats);
    void show_listening(bool listening);
    // `reason`: why the pill shows an error, as its tip and on the line under it.
    void show_status(const char* state, const std::string& reason = {});
    void on_listening_ended(const std::string& reason = {});
    void track(const std::string& event, const std::string& state = {});
    NotesWindowContext notes_window_context();
    SettingsWindowContext settings_window_context();
    void apply_settings(const Settings& s);

    SpeechRecognizer& speech_recognizer_;
    MainWindowServices services_;
    std::filesystem::path resource_dir_;
    int window_width_ = kMainWindowWidth;
    // Shared with the AI Notes window, which adds its own picture to the set.
    std::shared_ptr<IconImages> icon_images_ = std::make_shared<IconImages>();
    std::optional<QIcon> window_icon_;
    NotesWindowHolder notes_;
    SettingsWindowHolder settings_;
    std::unique_ptr<HotkeyListener> hotkey_listener_;
    std::unique_ptr<Tray> tray_;
    std::array<std::string, 4> shortcuts_;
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
    QLabel* status_reason_ = nullptr;
    RoundedButton* writing_mode_btn_ = nullptr;
    QWidget* notes_row_ = nullptr;
    RoundedButton* notes_btn_ = nullptr;
    QWidget* tabs_frame_ = nullptr;
    QLabel* tab_logs_ = nullptr;
    QLabel* tab_usage_ = nullptr;
    QLabel* expand_btn_ = nullptr;
    QWidget* tab_indicator_ = nullptr;
    QWidget* log_container_frame_ = nullptr;
    LogView* log_area_ = nullptr;
    QWidget* stats_frame_ = nullptr;
    std::map<std::string, QLabel*> usage_labels_;
    QWidget* footer_frame_ = nullptr;

    // The window shows listening: the recognizer may end it by itself.
    bool showing_listening_ = false;
};

}  // namespace zuvo
