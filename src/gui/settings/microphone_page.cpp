/*
 * Offers the default microphone, the listed devices and a WAV file in one chooser, whose item data
 * is the text the setting would hold. chosen_audio_input turns the selection into that text for
 * both edit and the level meter, so what is metered is what would be saved. A change of choice, of
 * path or of the page's visibility ends in restart_level_meter, which drops the old meter before
 * it decides whether to build another. The meter's callbacks come back through Qt's event queue
 * before they touch a widget.
 */
#include "gui/settings/microphone_page.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>

#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "speech/audio.h"
#include "speech/level_meter.h"

namespace zuvo {

MicrophonePage::MicrophonePage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::Microphone, context, parent) {
    add_label("Listen to", ui_font(9, true), COLOR_TEXT_GREY);
    audio_choice_ = new QComboBox(this);
    audio_choice_->setObjectName("audio_choice");
    std::vector<InputDevice> devices;
    QString device_problem;
    // A listing that throws does not stop the page: the default microphone and the WAV file are
    // still offered.
    try {
        devices = context_.list_devices ? context_.list_devices() : list_input_devices();
    } catch (const std::exception& e) {
        device_problem = e.what();
    }
    audio_choice_->addItem("Default microphone", "default");
    for (const auto& d : devices)
        audio_choice_->addItem(qs(d.name) + (d.is_default ? " (default)" : ""), qs(kInputDevicePrefix + d.name));
    audio_choice_->addItem("A WAV file (16 kHz mono 16-bit)", "file");
    layout()->addWidget(audio_choice_);
    const std::string current = context_.current.audio_input;
    // Whatever is neither empty, nor "default", nor in the form of a device setting is taken as a
    // path, so "/tmp/a.wav" selects the file entry.
    const bool from_file = current != "default" && !current.empty() && !input_device_setting(current);
    auto* path = add_field("audio_input");
    // Otherwise "default" or a device setting would stand in the field as if it were a path.
    if (!from_file) path->clear();
    // The file's field gets a Browse… button beside it.
    {
        auto* row = field_rows_["audio_input"];
        // The button's corners take the colour of what it sits on.
        set_background_role_color(row, COLOR_CARD);
        auto* beside = new QHBoxLayout;
        beside->setSpacing(8);
        // The field's position is read while it is still in the row's layout; the new layout goes
        // in there first and then takes the field over, so field and button stand where the field
        // stood. The cast is unchecked and relies on the row having a box layout.
        static_cast<QBoxLayout*>(row->layout())->insertLayout(row->layout()->indexOf(path), beside);
        beside->addWidget(path, 1);
        auto* browse = new RoundedButton(row, 100, 28, 14, "#333333", COLOR_TEXT_WHITE, "Browse\u2026", {},
                                         ui_font(9, true));
        browse->setObjectName("audio_input_browse");
        browse->setEnabled(!path->isReadOnly());
        browse->command = [this, path] {
            if (path->isReadOnly()) return;
            const QString chosen = context_.choose_wav_file
                                       ? context_.choose_wav_file(path->text())
                                       : QFileDialog::getOpenFileName(this, "Listen to a WAV file", path->text(),
                                                                      "WAV files (*.wav *.WAV);;All files (*)");
            // An empty answer means the dialog was cancelled, and the path typed before stays.
            if (chosen.isEmpty()) return;
            path->setText(chosen);
            // setText does not emit editingFinished, so the meter has to be restarted by hand
            // here.
            restart_level_meter();
        };
        beside->addWidget(browse);
    }
    int index = from_file ? audio_choice_->findData("file") : audio_choice_->findData(qs(current));
    if (index < 0 && input_device_setting(current)) {
        // Saved but not plugged in now: kept as the choice, and said so.
        audio_choice_->insertItem(1, qs(*input_device_setting(current)) + " (not connected)", qs(current));
        index = 1;
    }
    // findData gives -1 for a value that is not in the list, as for an empty setting; max turns
    // that into 0, the default microphone.
    audio_choice_->setCurrentIndex(std::max(0, index));
    auto* meter = new QProgressBar(this);
    meter->setObjectName("level_meter");
    meter->setRange(0, 100);
    meter->setTextVisible(false);
    meter->setFixedHeight(10);
    meter->setValue(0);
    meter->setStyleSheet(QString("QProgressBar { background-color: #1a1a1a; border: none; border-radius: 5px; }"
                                 "QProgressBar::chunk { background-color: %1; border-radius: 5px; }")
                             .arg(COLOR_ACCENT));
    level_meter_ = meter;
    add_label("Level (speak to see it move)", ui_font(8), COLOR_TEXT_GREY);
    layout()->addWidget(meter);
    level_status_ = settings_label(this, device_problem, ui_font(8), COLOR_TEXT_GREY);
    level_status_->setObjectName("level_status");
    layout()->addWidget(level_status_);
    auto sync = [this] {
        field_rows_["audio_input"]->setVisible(audio_choice_->currentData().toString() == "file");
        restart_level_meter();
    };
    // Connected only after the initial index is set, so building the page does not run sync; the
    // path row's first visibility is therefore set separately below.
    connect(audio_choice_, &QComboBox::currentIndexChanged, this, sync);
    // editingFinished comes on Enter or when the field loses focus, so the meter does not try to
    // open a half-typed path at each key.
    connect(path, &QLineEdit::editingFinished, this, [this] { restart_level_meter(); });
    field_rows_["audio_input"]->setVisible(from_file);
    // With the variable set the chooser only displays, and edit skips it because it is disabled.
    if (environment_variable_for("audio_input", context_.env)) audio_choice_->setEnabled(false);
    add_label("A new choice is used from the next Start.", ui_font(8), COLOR_TEXT_GREY);
    finish();
}

// Defined here because the header only declares LevelMeter, and unique_ptr needs the complete type
// to delete it.
MicrophonePage::~MicrophonePage() = default;

// Gives the text for the audio_input setting: the item data as it is for the default or a device,
// the typed path for the file entry. That path may be empty, which restart_level_meter treats as
// nothing to listen to.
std::string MicrophonePage::chosen_audio_input() const {
    const QString data = audio_choice_->currentData().toString();
    if (data == "file") return field_text("audio_input");
    return data.toStdString();
}

// The flag has to change before the restart, which reads it: false leaves the page without a
// meter, true builds one for the current choice.
void MicrophonePage::set_showing(bool showing) {
    showing_ = showing;
    restart_level_meter();
}

void MicrophonePage::restart_level_meter() {
    // The old meter is destroyed before anything else, so the page never owns two, and each early
    // return below leaves none.
    listening_.reset();
    if (!showing_) return;
    level_status_->clear();  // what the input before said
    const std::string input = chosen_audio_input();
    if (input.empty()) return;
    // The meter's thread hands its news to the UI thread, where it reaches the widgets if they
    // are still there.
    auto post = [](std::function<void()> f) {
        if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
    };
    // The guarded pointers become null when their widgets are destroyed. They are tested inside
    // the queued function and not when it is posted, since the page can close in between.
    QPointer<QProgressBar> meter = level_meter_;
    QPointer<QLabel> status = level_status_;
    LevelMeterCallbacks callbacks;
    callbacks.opened = [post, status] { post([status] { if (status) status->clear(); }); };
    callbacks.level = [post, meter](int percent) { post([meter, percent] { if (meter) meter->setValue(percent); }); };
    callbacks.failed = [post, status](const std::string& why) {
        // The text is copied into the queued function as a QString, because the reference `why`
        // need not outlive the callback.
        post([status, why = qs(why)] { if (status) status->setText(why); });
    };
    callbacks.ended = [post, meter] { post([meter] { if (meter) meter->setValue(0); }); };
    listening_ = std::make_unique<LevelMeter>(input, std::move(callbacks));
}

// The base class runs first so that the chooser has the last word on audio_input; with a device
// chosen, the hidden path field must not decide it.
void MicrophonePage::edit(Settings& s) const {
    SettingsPage::edit(s);
    if (audio_choice_->isEnabled()) s.audio_input = chosen_audio_input();
}

}  // namespace zuvo
