#pragma once
// The settings window: one card per section (speech, microphone, typing, shortcuts, AI notes,
// privacy, data) in the dark theme, and Save, which writes settings.ini (keys to the keyring when
// there is one) and hands the new settings to the running program.
#include <QPointer>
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
#include "core/service_check.h"
#include "core/settings.h"
#include "speech/audio.h"
#include "gui/settings/settings_form.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QCheckBox;
class QProgressBar;
class QUrl;

namespace zuvo {

class RoundedButton;
class LevelProbe;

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
    // Takes new global shortcuts (start/stop, minimise, quit) at once: the reason when one cannot
    // be taken (the ones before stay). Empty: a change is saved and used from the next start.
    std::function<std::optional<std::string>(const std::array<std::string, 3>&)> change_shortcuts;
};

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsWindowContext context, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    void show_section(SettingsSection section);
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

private:
    std::string chosen_audio_input() const;
    void restart_level_probe();
    QWidget* make_card(SettingsSection section);
    void build_speech(QWidget* card);
    void build_microphone(QWidget* card);
    void build_typing(QWidget* card);
    void build_shortcuts(QWidget* card);
    void build_ai(QWidget* card);
    void build_privacy(QWidget* card);
    void build_data(QWidget* card);
    // A labelled text field for a setting; read-only with the variable's name when the environment sets it.
    QLineEdit* add_field(QWidget* card, const std::string& key, const QString& label, const QString& hint = {});
    // A "Check" button and its answer: `prepare` reads the fields on the UI thread and gives the
    // request to run on another.
    void add_check(QWidget* card, const std::string& name, std::function<std::function<ServiceCheck()>()> prepare);
    std::string field_text(const std::string& key) const;
    void show_engine_fields();
    void refresh_keyring_notice();
    void refresh_writing_mode();
    void begin_capture(int which);
    void finish_capture(const std::string& combination);
    void show_shortcuts();
    void set_status(const QString& text, bool error);
    // The keyring's part, then the file's; false (and the reason on screen) when the file was not written.
    bool write(const SavePlan& plan, const Settings& after);

    SettingsWindowContext context_;
    std::unique_ptr<SecretStore> keyring_;
    bool keyring_reachable_ = false;
    SettingsSection section_ = SettingsSection::Speech;
    std::map<SettingsSection, QLabel*> nav_;
    QStackedWidget* pages_ = nullptr;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, QWidget*> field_rows_;
    QComboBox* engine_ = nullptr;
    QComboBox* audio_choice_ = nullptr;
    QCheckBox* spoken_punctuation_ = nullptr;
    RoundedButton* writing_mode_ = nullptr;
    QLabel* keyring_notice_ = nullptr;
    RoundedButton* move_keys_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* level_meter_ = nullptr;
    QLabel* level_status_ = nullptr;
    std::unique_ptr<LevelProbe> level_probe_;
    // The shortcut being captured (index into toggle, window, quit), if any.
    std::optional<int> capturing_;
    std::array<QLabel*, 3> shortcut_labels_{};
    QLabel* shortcut_status_ = nullptr;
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
