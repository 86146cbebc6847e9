#include "gui/settings/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShortcut>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <set>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QPointer>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "ai/chat_client.h"
#include "core/logger.h"
#include "platform/hotkeys.h"
#include "speech/audio.h"
#include "speech/service_check.h"
#include "core/settings_file.h"
#include "gui/settings/shortcut_capture.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

namespace {

namespace fs = std::filesystem;

constexpr int kSettingsWindowWidth = 660;
constexpr int kSettingsWindowHeight = 500;
constexpr int kNavWidth = 150;

const char* kStyle =
    "QLineEdit, QComboBox { background-color: #1a1a1a; color: #ffffff; border: 1px solid #333333;"
    " border-radius: 6px; padding: 4px 8px; selection-background-color: #00ff9d; selection-color: #000000; }"
    "QLineEdit:focus, QComboBox:focus { border: 1px solid #00ff9d; }"
    "QLineEdit[readOnly=\"true\"] { color: #888888; }"
    "QComboBox QAbstractItemView { background-color: #1a1a1a; color: #ffffff;"
    " selection-background-color: #00ff9d; selection-color: #000000; }"
    "QCheckBox { color: #ffffff; }";

QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, const QString& color) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    set_text_color(l, color);
    l->setWordWrap(true);
    return l;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SettingsWindow::SettingsWindow(SettingsWindowContext context, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(std::move(context)) {
    setObjectName("settings_window");
    setWindowTitle("Zuvo Settings");
    setAttribute(Qt::WA_DeleteOnClose);
    set_background(this, COLOR_BG);
    setStyleSheet(kStyle);
    setFont(ui_font(10));
    if (context_.resource_dir) set_window_icon(this, *context_.resource_dir);
    resize(kSettingsWindowWidth, kSettingsWindowHeight);
    setMinimumSize(kSettingsWindowWidth, kSettingsWindowHeight);

    if (context_.make_keyring) keyring_ = context_.make_keyring();
    if (keyring_) {
        // One read tells whether a keyring answers here; "not found" is an answer.
        keyring_reachable_ = keyring_->read("speech_key").status != SecretResult::Status::unavailable;
    }

    auto* outer = box_layout<QVBoxLayout>(this, 16, 12);
    auto* body = new QHBoxLayout();
    body->setSpacing(16);
    outer->addLayout(body, 1);

    auto* nav = new QWidget(this);
    nav->setObjectName("settings_nav");
    nav->setFixedWidth(kNavWidth);
    auto* nav_layout = box_layout<QVBoxLayout>(nav, 0, 6);
    auto* title = text_label(nav, "Settings", ui_font(14, true), COLOR_ACCENT);
    title->setObjectName("settings_title");
    nav_layout->addWidget(title);
    nav_layout->addSpacing(8);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName("settings_pages");
    for (const auto& info : settings_sections()) {
        const SettingsSection section = info.section;
        auto* item = new PressableLabel([this, section] { show_section(section); }, info.title, nav);
        item->setObjectName(QString("nav_") + info.object_name);
        item->setFont(ui_font(11));
        set_text_color(item, COLOR_TEXT_GREY);
        nav_layout->addWidget(item);
        nav_[section] = item;
        pages_->addWidget(make_card(section));
    }
    nav_layout->addStretch(1);
    body->addWidget(nav);
    body->addWidget(pages_, 1);

    auto* keyring_row = new QHBoxLayout();
    keyring_notice_ = text_label(this, "", ui_font(9), COLOR_TEXT_GREY);
    keyring_notice_->setObjectName("keyring_notice");
    keyring_row->addWidget(keyring_notice_, 1);
    move_keys_ = new RoundedButton(this, 150, 28, 14, "#333333", COLOR_TEXT_WHITE, "Move to keyring",
                                   [this] { move_keys_to_keyring(); }, ui_font(9, true));
    move_keys_->setObjectName("move_keys_button");
    keyring_row->addWidget(move_keys_);
    outer->addLayout(keyring_row);

    auto* bottom = new QHBoxLayout();
    status_ = text_label(this, "", ui_font(9), COLOR_TEXT_GREY);
    status_->setObjectName("save_status");
    bottom->addWidget(status_, 1);
    auto* save_button = new RoundedButton(this, 110, 34, 17, COLOR_ACCENT, "black", "Save", [this] { save(); },
                                          ui_font(10, true));
    save_button->setObjectName("save_button");
    bottom->addWidget(save_button);
    outer->addLayout(bottom);

    // The keys of tabbed windows go through the sections; Ctrl+S saves.
    auto step = [this](int by) {
        const auto& sections = settings_sections();
        const int count = static_cast<int>(sections.size());
        int at = 0;
        while (at < count && sections[at].section != section_) ++at;
        show_section(sections[(at + by + count) % count].section);
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this), &QShortcut::activated, this,
            [step] { step(1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this), &QShortcut::activated, this,
            [step] { step(-1); });
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, [this] { save(); });

    show_engine_fields();
    refresh_keyring_notice();
    refresh_writing_mode();
    show_section(SettingsSection::Speech);
}

SettingsWindow::~SettingsWindow() { level_probe_.reset(); }

QWidget* SettingsWindow::make_card(SettingsSection section) {
    auto* card = new QFrame(this);
    const auto& info = *std::find_if(settings_sections().begin(), settings_sections().end(),
                                     [&](const SectionInfo& i) { return i.section == section; });
    card->setObjectName(info.object_name);
    card->setStyleSheet(QString("QFrame#%1 { background-color: %2; border-radius: 14px; }")
                            .arg(info.object_name, COLOR_CARD));
    set_background_role_color(card, COLOR_CARD);
    auto* layout = box_layout<QVBoxLayout>(card, 20, 8);
    auto* heading = text_label(card, info.title, ui_font(12, true), COLOR_TEXT_WHITE);
    heading->setObjectName(QString(info.object_name) + "_heading");
    layout->addWidget(heading);
    switch (section) {
        case SettingsSection::Speech: build_speech(card); break;
        case SettingsSection::Microphone: build_microphone(card); break;
        case SettingsSection::Typing: build_typing(card); break;
        case SettingsSection::Shortcuts: build_shortcuts(card); break;
        case SettingsSection::AiNotes: build_ai(card); break;
        case SettingsSection::Privacy: build_privacy(card); break;
        case SettingsSection::Data: build_data(card); break;
    }
    layout->addStretch(1);
    return card;
}

QLineEdit* SettingsWindow::add_field(QWidget* card, const std::string& key, const QString& label,
                                     const QString& hint) {
    auto* row = new QWidget(card);
    row->setObjectName(qs("row_" + key));
    auto* layout = box_layout<QVBoxLayout>(row, 0, 3);
    layout->addWidget(text_label(row, label, ui_font(9, true), COLOR_TEXT_GREY));
    auto* edit = new QLineEdit(row);
    edit->setObjectName(qs(key));
    edit->setFont(ui_font(10));
    if (is_secret_key(key)) edit->setEchoMode(QLineEdit::Password);
    edit->setText(qs(context_.current.get(key).value_or("")));
    if (!hint.isEmpty()) edit->setPlaceholderText(hint);
    layout->addWidget(edit);
    if (auto variable = environment_variable_for(key, context_.env)) {
        edit->setReadOnly(true);
        auto* note = text_label(row, qs("Set by the environment variable " + *variable + ", which wins over this window."),
                                ui_font(8), COLOR_TEXT_GREY);
        note->setObjectName(qs("env_" + key));
        layout->addWidget(note);
    }
    card->layout()->addWidget(row);
    fields_[key] = edit;
    field_rows_[key] = row;
    return edit;
}

void SettingsWindow::build_speech(QWidget* card) {
    auto* layout = card->layout();
    layout->addWidget(text_label(card, "Engine", ui_font(9, true), COLOR_TEXT_GREY));
    engine_ = new QComboBox(card);
    engine_->setObjectName("speech_engine");
    for (const auto& e : speech_engine_choices()) engine_->addItem(qs(e), qs(e));
    engine_->setCurrentIndex(std::max(0, engine_->findData(qs(context_.current.speech_engine))));
    if (auto variable = environment_variable_for("speech_engine", context_.env)) {
        engine_->setEnabled(false);
        engine_->setToolTip(qs("Set by " + *variable));
    }
    layout->addWidget(engine_);
    auto* explain = text_label(card, "", ui_font(8), COLOR_TEXT_GREY);
    explain->setObjectName("engine_explanation");
    layout->addWidget(explain);
    add_field(card, "speech_key", "Azure speech key");
    add_field(card, "speech_region", "Azure region", "eastus");
    add_check(card, "check_azure", [this] {
        const std::string key = field_text("speech_key"), region = field_text("speech_region");
        const std::string endpoint = context_.current.speech_endpoint;
        return [key, region, endpoint] { return check_azure_speech(key, region, endpoint); };
    });
    add_field(card, "transcription_base_url", "Transcription service address", "https://api.openai.com/v1");
    add_field(card, "transcription_api_key", "Transcription key", "none needed for a local server");
    add_field(card, "transcription_model", "Transcription model", "whisper-1");
    add_field(card, "transcription_language", "Language (en, de, ...)", "the service decides");
    add_check(card, "check_transcription", [this] {
        const std::string url = field_text("transcription_base_url"), key = field_text("transcription_api_key"),
                          model = field_text("transcription_model"), language = field_text("transcription_language");
        return [url, key, model, language] { return check_transcription_service(url, key, model, language); };
    });
    connect(engine_, &QComboBox::currentIndexChanged, this, [this] { show_engine_fields(); });
}

void SettingsWindow::show_engine_fields() {
    const std::string engine = engine_->currentData().toString().toStdString();
    const auto shown = speech_fields_for_engine(engine);
    auto uses = [&](const std::string& key) { return std::find(shown.begin(), shown.end(), key) != shown.end(); };
    for (const auto& key : speech_fields_for_engine("auto")) {
        if (auto it = field_rows_.find(key); it != field_rows_.end()) it->second->setVisible(uses(key));
    }
    field_rows_["check_azure"]->setVisible(uses("speech_key"));
    field_rows_["check_transcription"]->setVisible(uses("transcription_base_url"));
    static const std::map<std::string, QString> explanations = {
        {"auto", "Azure when a speech key is set, else the transcription service when its address is set, "
                 "else offline."},
        {"local", "Offline recognition on this machine; needs no key and no network."},
        {"azure", "Azure Speech in the cloud; needs a key and the region of that key."},
        {"openai", "Any service that speaks the OpenAI transcription API, in the cloud or on this machine."},
    };
    if (auto* label = findChild<QLabel*>("engine_explanation")) {
        auto it = explanations.find(engine);
        label->setText(it == explanations.end() ? QString() : it->second);
    }
}

void SettingsWindow::build_microphone(QWidget* card) {
    auto* layout = card->layout();
    layout->addWidget(text_label(card, "Listen to", ui_font(9, true), COLOR_TEXT_GREY));
    audio_choice_ = new QComboBox(card);
    audio_choice_->setObjectName("audio_choice");
    std::vector<InputDevice> devices;
    QString device_problem;
    try {
        devices = context_.list_devices ? context_.list_devices() : list_input_devices();
    } catch (const std::exception& e) {
        device_problem = e.what();
    }
    audio_choice_->addItem("Default microphone", "default");
    for (const auto& d : devices)
        audio_choice_->addItem(qs(d.name) + (d.is_default ? " (default)" : ""), qs(kInputDevicePrefix + d.name));
    audio_choice_->addItem("A WAV file (16 kHz mono 16-bit)", "file");
    layout->addWidget(audio_choice_);
    const std::string current = context_.current.audio_input;
    const bool from_file = current != "default" && !current.empty() && !input_device_setting(current);
    auto* path = add_field(card, "audio_input", "WAV file", "/path/to/speech.wav");
    if (!from_file) path->clear();
    int index = from_file ? audio_choice_->findData("file") : audio_choice_->findData(qs(current));
    if (index < 0 && input_device_setting(current)) {
        // Saved but not plugged in now: kept as the choice, and said so.
        audio_choice_->insertItem(1, qs(*input_device_setting(current)) + " (not connected)", qs(current));
        index = 1;
    }
    audio_choice_->setCurrentIndex(std::max(0, index));
    auto* meter = new QProgressBar(card);
    meter->setObjectName("level_meter");
    meter->setRange(0, 100);
    meter->setTextVisible(false);
    meter->setFixedHeight(10);
    meter->setValue(0);
    meter->setStyleSheet(QString("QProgressBar { background-color: #1a1a1a; border: none; border-radius: 5px; }"
                                 "QProgressBar::chunk { background-color: %1; border-radius: 5px; }")
                             .arg(COLOR_ACCENT));
    level_meter_ = meter;
    layout->addWidget(text_label(card, "Level (speak to see it move)", ui_font(8), COLOR_TEXT_GREY));
    layout->addWidget(meter);
    level_status_ = text_label(card, device_problem, ui_font(8), COLOR_TEXT_GREY);
    level_status_->setObjectName("level_status");
    layout->addWidget(level_status_);
    auto sync = [this] {
        field_rows_["audio_input"]->setVisible(audio_choice_->currentData().toString() == "file");
        restart_level_probe();
    };
    connect(audio_choice_, &QComboBox::currentIndexChanged, this, sync);
    connect(path, &QLineEdit::editingFinished, this, [this] { restart_level_probe(); });
    field_rows_["audio_input"]->setVisible(from_file);
    if (environment_variable_for("audio_input", context_.env)) audio_choice_->setEnabled(false);
    layout->addWidget(text_label(card, "A new choice is used from the next Start.", ui_font(8), COLOR_TEXT_GREY));
}

std::string SettingsWindow::chosen_audio_input() const {
    const QString data = audio_choice_->currentData().toString();
    if (data == "file") return field_text("audio_input");
    return data.toStdString();
}

// Listens to the chosen input while the Microphone section shows, and moves the meter with the
// loudest sample of each tenth of a second.
class LevelProbe {
public:
    LevelProbe(std::string input, QPointer<QProgressBar> meter, QPointer<QLabel> status)
        : thread_([this, input = std::move(input), meter, status] { run(input, meter, status); }) {}
    ~LevelProbe() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (source_) source_->close();
        }
        thread_.join();
    }

private:
    void run(const std::string& input, QPointer<QProgressBar> meter, QPointer<QLabel> status) {
        auto post = [](std::function<void()> f) {
            if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
        };
        try {
            auto source = make_audio_source(input);
            source->open();
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                source_ = source.get();
                owned_ = std::move(source);
            }
            post([status] { if (status) status->clear(); });
            std::vector<int16_t> chunk(kInputSampleRate / 10);
            while (owned_->read(chunk.data(), chunk.size()) > 0) {
                int peak = 0;
                for (int16_t v : chunk) peak = std::max(peak, std::abs(static_cast<int>(v)));
                const int percent = peak * 100 / 32768;
                post([meter, percent] { if (meter) meter->setValue(percent); });
            }
        } catch (const std::exception& e) {
            const QString why = e.what();
            post([status, why] { if (status) status->setText(why); });
        }
        post([meter] { if (meter) meter->setValue(0); });
    }

    std::mutex mutex_;
    bool stopping_ = false;
    AudioSource* source_ = nullptr;
    std::unique_ptr<AudioSource> owned_;
    std::thread thread_;
};

void SettingsWindow::restart_level_probe() {
    level_probe_.reset();
    if (section_ != SettingsSection::Microphone || !isVisible()) return;
    level_status_->clear();  // what the input before said
    const std::string input = chosen_audio_input();
    if (input.empty()) return;
    level_probe_ = std::make_unique<LevelProbe>(input, level_meter_, level_status_);
}

void SettingsWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    restart_level_probe();
}

void SettingsWindow::hideEvent(QHideEvent* e) {
    level_probe_.reset();
    QWidget::hideEvent(e);
}

void SettingsWindow::build_typing(QWidget* card) {
    auto* layout = card->layout();
    writing_mode_ = new RoundedButton(card, 300, 34, 17, COLOR_ACCENT, "black", "", [this] {
        if (context_.toggle_writing_mode) context_.toggle_writing_mode();
        refresh_writing_mode();
    }, ui_font(9, true));
    writing_mode_->setObjectName("typing_writing_mode");
    layout->addWidget(text_label(card, "Writing mode: phrases are typed into the focused program.", ui_font(9),
                                 COLOR_TEXT_GREY));
    layout->addWidget(writing_mode_);
    spoken_punctuation_ = new QCheckBox("Spoken punctuation: \"comma\", \"period\", \"new line\" become signs", card);
    spoken_punctuation_->setObjectName("spoken_punctuation");
    spoken_punctuation_->setFont(ui_font(9));
    spoken_punctuation_->setChecked(context_.current.spoken_punctuation != "off");
    if (environment_variable_for("spoken_punctuation", context_.env)) spoken_punctuation_->setEnabled(false);
    layout->addWidget(spoken_punctuation_);
}

namespace {
const char* const kShortcutKeys[3] = {"shortcut_toggle", "shortcut_window", "shortcut_quit"};
}  // namespace

void SettingsWindow::build_shortcuts(QWidget* card) {
    auto* layout = card->layout();
    const char* what[3] = {"Start / Stop", "Minimise / Restore", "Quit"};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QWidget(card);
        set_background_role_color(row, COLOR_CARD);
        auto* h = box_layout<QHBoxLayout>(row, 0, 8);
        h->addWidget(text_label(row, what[i], ui_font(10), COLOR_TEXT_WHITE), 1);
        auto* keys = text_label(row, "", ui_font(10, true), COLOR_ACCENT);
        keys->setWordWrap(false);
        keys->setObjectName(kShortcutKeys[i]);
        shortcut_labels_[i] = keys;
        h->addWidget(keys);
        auto* change = new RoundedButton(row, 80, 28, 14, "#333333", COLOR_TEXT_WHITE, "Change",
                                         [this, i] { begin_capture(i); }, ui_font(9, true));
        change->setObjectName(QString("change_") + kShortcutKeys[i]);
        if (environment_variable_for(kShortcutKeys[i], context_.env)) change->setEnabled(false);
        h->addWidget(change);
        layout->addWidget(row);
    }
    shortcut_status_ = text_label(card, "Press Change, then the new combination (Esc cancels).", ui_font(9),
                                  COLOR_TEXT_GREY);
    shortcut_status_->setObjectName("shortcut_status");
    layout->addWidget(shortcut_status_);
    show_shortcuts();
}

void SettingsWindow::show_shortcuts() {
    for (int i = 0; i < 3; ++i) {
        const std::string combination = context_.current.get(kShortcutKeys[i]).value_or("");
        QString text;
        try {
            text = qs(display_name(parse_combination(combination)));
        } catch (const std::exception&) {
            text = qs(combination);
        }
        shortcut_labels_[i]->setText(capturing_ == i ? QString("Press keys...") : text);
    }
}

void SettingsWindow::begin_capture(int which) {
    capturing_ = which;
    show_shortcuts();
    set_text_color(shortcut_status_, COLOR_TEXT_GREY);
    shortcut_status_->setText("Press the new combination (Esc cancels).");
    activateWindow();
    setFocus();
    grabKeyboard();
}

void SettingsWindow::keyPressEvent(QKeyEvent* e) {
    if (!capturing_) return QWidget::keyPressEvent(e);
    if (e->key() == Qt::Key_Escape) {
        capturing_.reset();
        releaseKeyboard();
        shortcut_status_->setText("Nothing changed.");
        show_shortcuts();
        return;
    }
    const CapturedShortcut captured = capture_shortcut(e->key(), e->modifiers());
    if (captured.waiting()) return;
    releaseKeyboard();
    if (!captured.combination) {
        capturing_.reset();
        set_text_color(shortcut_status_, COLOR_RED);
        shortcut_status_->setText(qs(captured.refusal));
        show_shortcuts();
        return;
    }
    finish_capture(*captured.combination);
}

void SettingsWindow::finish_capture(const std::string& combination) {
    const int which = *capturing_;
    capturing_.reset();
    std::array<std::string, 3> next;
    for (int i = 0; i < 3; ++i) next[i] = context_.current.get(kShortcutKeys[i]).value_or("");
    next[which] = combination;
    for (int i = 0; i < 3; ++i) {
        if (i != which && next[i] == combination) {
            set_text_color(shortcut_status_, COLOR_RED);
            shortcut_status_->setText("That combination is already the shortcut for another action.");
            show_shortcuts();
            return;
        }
    }
    if (context_.change_shortcuts) {
        if (auto refusal = context_.change_shortcuts(next)) {
            set_text_color(shortcut_status_, COLOR_RED);
            shortcut_status_->setText("Refused: " + qs(*refusal) + " The shortcut before stays.");
            show_shortcuts();
            return;
        }
    }
    // Taken: written at once, like a save of this one setting.
    bool written = true;
    try {
        update_settings_file(context_.settings_file, {{kShortcutKeys[which], combination}});
    } catch (const std::exception& e) {
        written = false;
        set_text_color(shortcut_status_, COLOR_RED);
        shortcut_status_->setText(QString("In use now, but settings.ini could not be written: ") + e.what());
    }
    context_.current.set(kShortcutKeys[which], combination);
    if (context_.on_saved) context_.on_saved(context_.current);
    if (written) {
        set_text_color(shortcut_status_, COLOR_ACCENT);
        shortcut_status_->setText("Shortcut changed and saved.");
    }
    show_shortcuts();
}

void SettingsWindow::build_ai(QWidget* card) {
    card->layout()->addWidget(text_label(
        card, "Eight times a day the phrases of the hours before go to this service for summaries and action items.",
        ui_font(9), COLOR_TEXT_GREY));
    add_field(card, "ai_base_url", "Service address", "https://api.openai.com/v1");
    add_field(card, "ai_api_key", "Key", "without a key AI notes are off");
    add_field(card, "ai_model", "Model", "gpt-4o");
    add_check(card, "check_ai", [this] {
        const std::string url = field_text("ai_base_url"), key = field_text("ai_api_key"), model = field_text("ai_model");
        return [url, key, model] { return check_chat_service(url, key, model); };
    });
}

std::string SettingsWindow::field_text(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? std::string() : it->second->text().trimmed().toStdString();
}

void SettingsWindow::add_check(QWidget* card, const std::string& name,
                               std::function<std::function<ServiceCheck()>()> prepare) {
    auto* row = new QWidget(card);
    row->setObjectName(qs("row_" + name));
    // The button's corners take the colour of what it sits on.
    set_background_role_color(row, COLOR_CARD);
    auto* layout = box_layout<QHBoxLayout>(row, 0, 10);
    auto* result = text_label(row, "", ui_font(9), COLOR_TEXT_GREY);
    result->setObjectName(qs(name + "_result"));
    auto* button = new RoundedButton(row, 80, 28, 14, "#333333", COLOR_TEXT_WHITE, "Check", {}, ui_font(9, true));
    button->setObjectName(qs(name));
    QPointer<QLabel> shown = result;
    button->command = [this, shown, prepare] {
        if (!shown) return;
        shown->setText("Checking...");
        set_text_color(shown, COLOR_TEXT_GREY);
        // The request blocks for up to its time limits: it runs on a thread of its own, and its
        // answer reaches the label on the UI thread, if the window is still there.
        std::thread([run = prepare(), shown, app = QPointer<QCoreApplication>(QCoreApplication::instance())] {
            ServiceCheck answer;
            try {
                answer = run();
            } catch (const std::exception& e) {
                answer = {false, e.what()};
            }
            if (!app) return;
            QMetaObject::invokeMethod(app, [shown, answer] {
                if (!shown) return;
                shown->setText(qs(answer.text));
                set_text_color(shown, answer.accepted ? COLOR_ACCENT : COLOR_RED);
            }, Qt::QueuedConnection);
        }).detach();
    };
    layout->addWidget(button);
    layout->addWidget(result, 1);
    card->layout()->addWidget(row);
    field_rows_[name] = row;
}

void SettingsWindow::build_privacy(QWidget* card) {
    auto* layout = card->layout();
    int n = 0;
    for (const auto& line : privacy_lines(context_.current)) {
        auto* row = new QWidget(card);
        row->setObjectName(QString("privacy_%1").arg(n++));
        auto* v = box_layout<QVBoxLayout>(row, 0, 2);
        auto* head = new QHBoxLayout();
        head->addWidget(text_label(row, qs(line.service), ui_font(10, true), COLOR_TEXT_WHITE), 1);
        auto* state = text_label(row, line.on ? "On" : "Off", ui_font(10, true), line.on ? COLOR_ACCENT : COLOR_TEXT_GREY);
        state->setObjectName("state");
        head->addWidget(state);
        v->addLayout(head);
        auto* why = text_label(row, qs(line.why), ui_font(9), COLOR_TEXT_GREY);
        why->setObjectName("why");
        v->addWidget(why);
        layout->addWidget(row);
    }
    layout->addWidget(text_label(card, "Tokens are set in settings.ini or ZUVO_ variables and take effect at the next start.",
                                 ui_font(8), COLOR_TEXT_GREY));
}

void SettingsWindow::build_data(QWidget* card) {
    auto* layout = card->layout();
    const DataFacts facts = context_.data_facts ? context_.data_facts() : DataFacts{};
    auto fact = [&](const char* name, const QString& caption, const QString& value) {
        auto* row = new QWidget(card);
        auto* h = box_layout<QHBoxLayout>(row, 0, 8);
        auto* c = text_label(row, caption, ui_font(9, true), COLOR_TEXT_GREY);
        c->setFixedWidth(90);
        c->setWordWrap(false);
        h->addWidget(c);
        auto* v = text_label(row, value, ui_font(9), COLOR_TEXT_WHITE);
        v->setObjectName(name);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(v, 1);
        layout->addWidget(row);
    };
    auto count = [](const std::optional<int64_t>& n) { return n ? QString::number(*n) : QString("unknown"); };
    fact("data_store_path", "Store", QString::fromStdString(facts.store_path.string()));
    fact("data_log_path", "Log", QString::fromStdString(facts.log_path.string()));
    fact("data_store_size", "Size", facts.store_bytes ? qs(size_text(*facts.store_bytes)) : QString("unknown"));
    fact("data_rows", "Stored",
         count(facts.phrases) + " phrases, " + count(facts.summaries) + " summaries, " + count(facts.actions) +
             " action items");
    auto* open = new RoundedButton(card, 130, 28, 14, "#333333", COLOR_TEXT_WHITE, "Open folder", [this, facts] {
        const fs::path folder = facts.store_path.has_parent_path() ? facts.store_path.parent_path() : facts.store_path;
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
        if (context_.open_url)
            context_.open_url(url);
        else
            QDesktopServices::openUrl(url);
    }, ui_font(9, true));
    open->setObjectName("open_folder_button");
    layout->addWidget(open);
    add_field(card, "history_days", "Keep phrases for this many days (0 keeps everything)", "0");
}

void SettingsWindow::refresh_keyring_notice() {
    std::set<std::string> in_file;
    try {
        in_file = secrets_in_file(read_settings_text(context_.settings_file));
    } catch (const std::exception&) {
    }
    for (auto it = in_file.begin(); it != in_file.end();)
        it = environment_variable_for(*it, context_.env) ? in_file.erase(it) : std::next(it);
    QString text;
    if (!keyring_reachable_) {
        text = "No system keyring answers here: keys are kept in settings.ini, readable by you only.";
    } else if (!in_file.empty()) {
        QString names;
        for (const auto& k : in_file) names += (names.isEmpty() ? "" : ", ") + qs(k);
        text = "settings.ini holds " + names + ". Move into the system keyring?";
    } else {
        text = "Keys are kept in the system keyring.";
    }
    keyring_notice_->setText(text);
    move_keys_->setVisible(keyring_reachable_ && !in_file.empty());
}

void SettingsWindow::refresh_writing_mode() {
    if (writing_mode_) {
        const bool on = context_.writing_mode && context_.writing_mode();
        writing_mode_->config({.bg = on ? QString(COLOR_RED) : QString(COLOR_ACCENT),
                               .text = on ? QString("Disable writing mode") : QString("Enable writing mode"),
                               .fg = on ? QString("white") : QString("black")});
    }
}

Settings SettingsWindow::edited() const {
    Settings s = context_.current;
    for (const auto& [key, edit] : fields_) {
        if (environment_variable_for(key, context_.env)) continue;
        s.set(key, edit->text().trimmed().toStdString());
    }
    if (engine_->isEnabled()) s.speech_engine = engine_->currentData().toString().toStdString();
    if (audio_choice_->isEnabled()) s.audio_input = chosen_audio_input();
    if (spoken_punctuation_->isEnabled()) {
        // An unchanged choice keeps the user's own spelling of it.
        const bool was_on = context_.current.spoken_punctuation != "off";
        if (spoken_punctuation_->isChecked() != was_on) s.spoken_punctuation = spoken_punctuation_->isChecked() ? "on" : "off";
    }
    return s;
}

void SettingsWindow::set_status(const QString& text, bool error) {
    status_->setText(text);
    set_text_color(status_, error ? COLOR_RED : COLOR_ACCENT);
}

bool SettingsWindow::save() {
    const Settings after = edited();
    std::string text;
    try {
        text = read_settings_text(context_.settings_file);
    } catch (const std::exception& e) {
        set_status(QString("Nothing was saved: ") + e.what(), true);
        return false;
    }
    SaveRequest request{context_.current, after, text, keyring_reachable_, false};
    SavePlan plan = plan_save(request, context_.env);
    if (!plan.problems.empty()) {
        QString lines;
        for (const auto& p : plan.problems) lines += (lines.isEmpty() ? "" : "\n") + qs(p);
        set_status("Nothing was saved. " + lines, true);
        return false;
    }
    // Refusals that need no writing come before the keyring gets anything.
    try {
        if (!plan.file.empty()) check_settings_save(context_.settings_file, apply_settings_changes(text, plan.file));
    } catch (const std::exception& e) {
        set_status(QString("Nothing was saved: ") + e.what(), true);
        return false;
    }
    return write(plan, after);
}

bool SettingsWindow::write(const SavePlan& original, const Settings& after) {
    SavePlan plan = original;
    std::vector<std::string> kept_in_file;
    for (const auto& [key, value] : original.keyring_writes) {
        SecretResult r = keyring_->write(key, value);
        if (!r.ok()) {
            log("The system keyring refused to store " + key + " (" + r.error + "); it is kept in settings.ini",
                "WARNING");
            keep_in_file_instead(plan, key, value);
            kept_in_file.push_back(key);
        }
    }
    for (const auto& key : original.keyring_removes) {
        SecretResult r = keyring_->remove(key);
        if (!r.ok()) log("The system keyring refused to remove " + key + " (" + r.error + ")", "WARNING");
    }
    try {
        // Applied to the file as it is now, under its lock: another save since the window read it
        // keeps its change.
        if (!plan.file.empty()) update_settings_file(context_.settings_file, plan.file);
    } catch (const std::exception& e) {
        set_status(QString("settings.ini could not be written: ") + e.what(), true);
        return false;
    }
    context_.current = after;
    if (context_.on_saved) context_.on_saved(after);
    QString message = plan.touches_anything() ? "Saved." : "Nothing changed.";
    if (!kept_in_file.empty()) {
        QString names;
        for (const auto& k : kept_in_file) names += (names.isEmpty() ? "" : ", ") + qs(k);
        message += " The keyring refused " + names + ": kept in settings.ini, readable by you only.";
    }
    set_status(message, false);
    refresh_keyring_notice();
    return true;
}

bool SettingsWindow::move_keys_to_keyring() {
    if (!keyring_reachable_) return false;
    std::string text;
    try {
        text = read_settings_text(context_.settings_file);
    } catch (const std::exception& e) {
        set_status(QString("Nothing was moved: ") + e.what(), true);
        return false;
    }
    SaveRequest request{context_.current, context_.current, text, true, true};
    return write(plan_save(request, context_.env), context_.current);
}

void SettingsWindow::show_section(SettingsSection section) {
    section_ = section;
    int index = 0;
    for (const auto& info : settings_sections()) {
        const bool active = info.section == section;
        QLabel* item = nav_[info.section];
        item->setFont(ui_font(11, active));
        set_text_color(item, active ? COLOR_ACCENT : COLOR_TEXT_GREY);
        if (active) pages_->setCurrentIndex(index);
        ++index;
    }
    // The section's first field takes the keyboard, so it can be filled in at once.
    for (QWidget* w : pages_->currentWidget()->findChildren<QWidget*>()) {
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w)) &&
            w->isVisibleTo(pages_->currentWidget()) && w->isEnabled()) {
            w->setFocus();
            break;
        }
    }
    restart_level_probe();
}

SettingsWindow* SettingsWindowHolder::open(const std::function<SettingsWindowContext()>& make_context) {
    if (!window_) window_ = new SettingsWindow(make_context());
    window_->show();
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    return window_;
}

}  // namespace zuvo
