#pragma once
// The settings window: one page per section (speech, microphone, typing, shortcuts, AI notes,
// privacy, data; a class each, in this folder) in the dark theme, and Save, which writes
// settings.ini (keys to the keyring when there is one) and hands the new settings to the running
// program.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/paths.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "speech/audio.h"
#include "gui/settings/settings_form.h"

class QLabel;
class QStackedWidget;
class QUrl;

namespace zuvo {

class RoundedButton;
class SettingsPage;
class MicrophonePage;
class ShortcutsPage;
class SpeechPage;

// What to do with changes the window has not saved when it is closed.
enum class UnsavedAnswer { save, discard, keep_open };

struct SettingsWindowContext {
    std::filesystem::path settings_file;
    EnvLookup env = process_env();
    Settings current;  // what the program runs with now (file, keyring and environment)
    // The desktop keyring; empty or returning none: keys stay in the file.
    std::function<std::unique_ptr<SecretStore>()> make_keyring;
    // After a save: the settings to run with from now on.
    std::function<void(const Settings&)> on_saved;
    // The writing-mode switch of the main window.
    std::function<bool()> writing_mode;
    std::function<void()> toggle_writing_mode;
    std::optional<std::filesystem::path> resource_dir;
    // Paths, size and row counts for the Data section, read when the window opens.
    std::function<DataFacts()> data_facts;
    // Opens a folder in the desktop's file manager; empty: the desktop's default.
    std::function<void(const QUrl&)> open_url;
    // The microphones to offer; empty: the ones PortAudio lists.
    std::function<std::vector<InputDevice>()> list_devices;
    // Asks for a WAV file to listen to, starting at the one given; empty: cancelled. The desktop's
    // file dialog unless a test replaces it.
    std::function<QString(const QString&)> choose_wav_file;
    // Asks what to do with unsaved changes on closing, naming the changed settings; a dialog
    // unless a test replaces it.
    std::function<UnsavedAnswer(const QString&)> ask_unsaved;
    // Takes new global shortcuts (start/stop, minimise, quit, push-to-talk: empty for none) at once: the reason when one cannot
    // be taken (the ones before stay). Empty: a change is saved and used from the next start.
    std::function<std::optional<std::string>(const std::array<std::string, 4>&)> change_shortcuts;
};

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsWindowContext context, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    void show_section(SettingsSection section);
    // The Speech page, at the offline model's Download button.
    void show_model_download();
    SettingsSection current_section() const { return section_; }
    // Writes what the window shows; false (and the reason on screen) when nothing was written.
    bool save();
    // Moves the keys settings.ini holds into the keyring.
    bool move_keys_to_keyring();
    bool keyring_reachable() const { return keyring_reachable_; }
    // The settings as the window's fields give them.
    Settings edited() const;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    SettingsPage* make_page(SettingsSection section);
    void refresh_keyring_notice();
    // The microphone page listens only while it shows in a window on screen.
    void update_listening();
    void set_status(const QString& text, bool error);
    // The keyring's part, then the file's; false (and the reason on screen) when the file was not written.
    bool write(const SavePlan& plan, const Settings& after);

    SettingsWindowContext context_;
    std::unique_ptr<SecretStore> keyring_;
    bool keyring_reachable_ = false;
    SettingsSection section_ = SettingsSection::Speech;
    std::map<SettingsSection, QLabel*> nav_;
    QStackedWidget* pages_ = nullptr;
    std::vector<SettingsPage*> page_list_;  // in section order; owned by pages_
    MicrophonePage* microphone_ = nullptr;
    SpeechPage* speech_ = nullptr;
    ShortcutsPage* shortcuts_ = nullptr;
    QLabel* keyring_notice_ = nullptr;
    RoundedButton* move_keys_ = nullptr;
    QLabel* status_ = nullptr;
    bool asking_ = false;  // the unsaved-changes question is open
};

// At most one settings window: open() builds one, or shows and raises the open one.
class SettingsWindowHolder {
public:
    SettingsWindow* open(const std::function<SettingsWindowContext()>& make_context);
    SettingsWindow* window() const { return window_; }

private:
    QPointer<SettingsWindow> window_;
};

}  // namespace zuvo
