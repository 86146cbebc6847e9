#include "gui/settings/speech_page.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "speech/service_check.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/model_store.h"

namespace zuvo {

// A download runs on a thread of its own; what it reports reaches the page on the UI thread, if
// the page is still there. The page raises `stop` and waits for the thread when it goes.
struct SpeechPage::Download {
    std::atomic<bool> stop{false};
    std::thread thread;
};

namespace {

QString clock_text(double seconds) {
    if (seconds < 0 || seconds > 99 * 3600) return "--:--";
    const long s = static_cast<long>(seconds + 0.5);
    return s >= 3600 ? QString::asprintf("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                     : QString::asprintf("%ld:%02ld", s / 60, s % 60);
}

bool is_folder(const std::string& s) { return !s.empty() && (s[0] == '/' || s[0] == '.' || s[0] == '~'); }

}  // namespace

SpeechPage::SpeechPage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::Speech, context, parent) {
    add_label(setting_info("speech_engine")->label, ui_font(9, true), COLOR_TEXT_GREY);
    engine_ = new QComboBox(this);
    engine_->setObjectName("speech_engine");
    for (const auto& e : speech_engine_choices()) engine_->addItem(qs(e), qs(e));
    engine_->setCurrentIndex(std::max(0, engine_->findData(qs(context_.current.speech_engine))));
    if (auto variable = environment_variable_for("speech_engine", context_.env)) {
        engine_->setEnabled(false);
        engine_->setToolTip(qs("Set by " + *variable));
    }
    layout()->addWidget(engine_);
    explanation_ = settings_label(this, "", ui_font(8), COLOR_TEXT_GREY);
    explanation_->setObjectName("engine_explanation");
    layout()->addWidget(explanation_);
    add_whisper_fields();
    add_field("speech_key");
    add_field("speech_region");
    add_check("check_azure", [this] {
        const std::string key = field_text("speech_key"), region = field_text("speech_region");
        const std::string endpoint = context_.current.speech_endpoint;
        return [key, region, endpoint] { return check_azure_speech(key, region, endpoint); };
    });
    add_field("transcription_base_url");
    add_field("transcription_api_key");
    add_field("transcription_model");
    add_field("transcription_language");
    add_check("check_transcription", [this] {
        const std::string url = field_text("transcription_base_url"), key = field_text("transcription_api_key"),
                          model = field_text("transcription_model"), language = field_text("transcription_language");
        return [url, key, model, language] { return check_transcription_service(url, key, model, language); };
    });
    connect(engine_, &QComboBox::currentIndexChanged, this, [this] { show_engine_fields(); });
    finish();

    // Everything below the heading scrolls inside the card: "auto" shows every engine's fields,
    // more than the window's height holds, and a layout squeezed below the rows' own heights
    // crushes them to slivers.
    auto* content = new QWidget;
    content->setObjectName("speech_content");
    set_background_role_color(content, COLOR_CARD);
    auto* content_layout = box_layout<QVBoxLayout>(content, 0, 8);
    content_layout->setContentsMargins(0, 0, 10, 0);  // room for the scroll bar beside the fields
    while (layout()->count() > 1) {
        QLayoutItem* item = layout()->takeAt(1);
        if (item->widget()) content_layout->addWidget(item->widget());
        else if (item->spacerItem()) content_layout->addStretch(1);
        delete item;
    }
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("speech_scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    set_background_role_color(scroll_, COLOR_CARD);
    scroll_->verticalScrollBar()->setStyleSheet(
        QString("QScrollBar:vertical { background: %1; width: 8px; margin: 0; }"
                "QScrollBar::handle:vertical { background: #333333; border-radius: 4px; min-height: 24px; }"
                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(COLOR_CARD));
    layout()->addWidget(scroll_);
    static_cast<QVBoxLayout*>(layout())->setStretchFactor(scroll_, 1);
    show_engine_fields();
}

SpeechPage::~SpeechPage() {
    if (download_state_) {
        download_state_->stop = true;
        if (download_state_->thread.joinable()) download_state_->thread.join();
    }
}

void SpeechPage::add_whisper_fields() {
    whisper_row_ = new QWidget(this);
    whisper_row_->setObjectName("row_whisper_model");
    set_background_role_color(whisper_row_, COLOR_CARD);
    auto* v = box_layout<QVBoxLayout>(whisper_row_, 0, 4);
    v->addWidget(settings_label(whisper_row_, setting_info("whisper_model")->label, ui_font(9, true), COLOR_TEXT_GREY));
    model_ = new QComboBox(whisper_row_);
    model_->setObjectName("whisper_model");
    for (const auto& m : whisper::known_models())
        model_->addItem(qs(m.name + "  (" + whisper::size_text(m.download_bytes) + ")"), qs(m.name));
    const std::string current = context_.current.whisper_model;
    if (model_->findData(qs(current)) < 0) model_->addItem(qs(current), qs(current));
    model_->setCurrentIndex(std::max(0, model_->findData(qs(current))));
    model_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    model_->setMinimumContentsLength(20);
    if (auto variable = environment_variable_for("whisper_model", context_.env)) {
        model_->setEnabled(false);
        model_->setToolTip(qs("Set by " + *variable));
    }
    v->addWidget(model_);
    model_state_ = settings_label(whisper_row_, "", ui_font(8), COLOR_TEXT_GREY);
    model_state_->setObjectName("whisper_model_state");
    v->addWidget(model_state_);

    auto* buttons = new QWidget(whisper_row_);
    set_background_role_color(buttons, COLOR_CARD);
    auto* h = box_layout<QHBoxLayout>(buttons, 0, 8);
    download_ = new RoundedButton(buttons, 100, 28, 14, COLOR_ACCENT, COLOR_BG, "Download", {}, ui_font(9, true));
    download_->setObjectName("whisper_download");
    download_->command = [this] { start_download(); };
    cancel_ = new RoundedButton(buttons, 80, 28, 14, "#333333", COLOR_TEXT_WHITE, "Cancel", {}, ui_font(9, true));
    cancel_->setObjectName("whisper_cancel");
    cancel_->command = [this] {
        if (download_state_) download_state_->stop = true;
    };
    remove_ = new RoundedButton(buttons, 80, 28, 14, "#333333", COLOR_TEXT_WHITE, "Remove", {}, ui_font(9, true));
    remove_->setObjectName("whisper_remove");
    remove_->command = [this] {
        if (download_state_) return;
        try {
            whisper::remove_model(chosen_model(), context_.env);
            show_model_state();
        } catch (const std::exception& e) {
            model_state_->setText(qs(e.what()));
            set_text_color(model_state_, COLOR_RED);
        }
    };
    folder_ = new RoundedButton(buttons, 120, 28, 14, "#333333", COLOR_TEXT_WHITE, "Use a folder...", {},
                                ui_font(9, true));
    folder_->setObjectName("whisper_folder");
    folder_->command = [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, "The folder holding a Whisper model");
        if (dir.isEmpty()) return;
        if (model_->findData(dir) < 0) model_->addItem(dir, dir);
        model_->setCurrentIndex(model_->findData(dir));
    };
    h->addWidget(download_);
    h->addWidget(cancel_);
    h->addWidget(remove_);
    h->addWidget(folder_);
    h->addStretch(1);
    v->addWidget(buttons);

    progress_ = new QProgressBar(whisper_row_);
    progress_->setObjectName("whisper_progress");
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    v->addWidget(progress_);
    progress_text_ = settings_label(whisper_row_, "", ui_font(8), COLOR_TEXT_GREY);
    progress_text_->setObjectName("whisper_progress_text");
    v->addWidget(progress_text_);
    layout()->addWidget(whisper_row_);
    connect(model_, &QComboBox::currentIndexChanged, this, [this] { show_model_state(); });
    show_model_state();
}

std::string SpeechPage::chosen_model() const { return model_->currentData().toString().toStdString(); }

void SpeechPage::show_model_state() {
    const std::string name = chosen_model();
    const bool busy = download_state_ != nullptr;
    const bool folder = is_folder(name);
    const bool present = whisper::model_present(name, context_.env);
    std::string note;
    for (const auto& m : whisper::known_models())
        if (m.name == name) note = m.note.substr(0, 1) == "r" ? "Recommended" + m.note.substr(11) + ". " : m.note + ". ";
    if (!note.empty()) note[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(note[0])));
    set_text_color(model_state_, present ? COLOR_ACCENT : COLOR_TEXT_GREY);
    if (present) {
        const uint64_t bytes = folder ? 0 : whisper::model_bytes_on_disk(name, context_.env);
        model_state_->setText(folder ? qs("The model's files are in this folder.")
                                     : qs(note + "On this machine (" + whisper::size_text(bytes) + "), in " +
                                          whisper::model_cache_folder(name, context_.env).string() + "."));
    } else {
        model_state_->setText(folder ? qs("This folder holds no complete Whisper model.")
                                     : qs(note + "Not on this machine yet: Download fetches it from Hugging Face."));
    }
    download_->setVisible(!busy && !present && !folder);
    cancel_->setVisible(busy);
    remove_->setVisible(!busy && present && !folder);
    folder_->setVisible(!busy);
    progress_->setVisible(busy);
    progress_text_->setVisible(busy || !progress_text_->text().isEmpty());
    model_->setEnabled(!busy && !environment_variable_for("whisper_model", context_.env));
}

void SpeechPage::start_download() {
    if (download_state_) return;
    const std::string name = chosen_model();
    auto state = std::make_shared<Download>();
    download_state_ = state;
    progress_->setValue(0);
    progress_text_->setText("Starting the download...");
    set_text_color(progress_text_, COLOR_TEXT_GREY);
    show_model_state();
    QPointer<SpeechPage> page = this;
    QPointer<QCoreApplication> app = QCoreApplication::instance();
    const EnvLookup env = context_.env;
    state->thread = std::thread([state, name, env, page, app] {
        whisper::DownloadOptions o;
        o.env = env;
        o.stop = &state->stop;
        o.progress_interval = std::chrono::milliseconds(200);
        o.progress = [page, app](const whisper::DownloadProgress& p) {
            if (!app) return;
            QMetaObject::invokeMethod(app, [page, p] {
                if (page) page->download_progress(p);
            }, Qt::QueuedConnection);
        };
        int outcome = -1;
        QString text;
        try {
            const auto r = whisper::download_model(name, o);
            outcome = static_cast<int>(r.outcome);
            if (r.outcome == whisper::DownloadOutcome::cancelled)
                text = "Cancelled; what arrived is kept and the next Download resumes it.";
            else
                text = qs(name + " is downloaded and verified; the next Start uses it.");
        } catch (const std::exception& e) {
            text = qs(e.what());
        }
        if (!app) return;
        QMetaObject::invokeMethod(app, [page, outcome, text] {
            if (page) page->download_ended(outcome, text);
        }, Qt::QueuedConnection);
    });
}

void SpeechPage::download_progress(const whisper::DownloadProgress& p) {
    if (!download_state_ || p.total == 0) return;
    const double fraction = static_cast<double>(p.done) / static_cast<double>(p.total);
    progress_->setValue(static_cast<int>(fraction * 1000));
    const double left = p.bytes_per_second > 0 ? static_cast<double>(p.total - p.done) / p.bytes_per_second : -1;
    progress_text_->setText(QString("%1 of %2 (%3%), %4/s, %5 left")
                                .arg(qs(whisper::size_text(p.done)), qs(whisper::size_text(p.total)))
                                .arg(fraction * 100, 0, 'f', 0)
                                .arg(qs(whisper::size_text(static_cast<uint64_t>(p.bytes_per_second))), clock_text(left)));
}

void SpeechPage::download_ended(int outcome, const QString& text) {
    if (download_state_ && download_state_->thread.joinable()) download_state_->thread.join();
    download_state_.reset();
    progress_text_->setText(text);
    progress_text_->setVisible(true);
    set_text_color(progress_text_, outcome < 0 ? COLOR_RED
                                   : outcome == static_cast<int>(whisper::DownloadOutcome::cancelled) ? COLOR_TEXT_GREY
                                                                                                       : COLOR_ACCENT);
    show_model_state();
}

void SpeechPage::point_at_download() {
    scroll_->ensureWidgetVisible(whisper_row_);
    download_->setFocus();
}

void SpeechPage::show_engine_fields() {
    const std::string engine = engine_->currentData().toString().toStdString();
    const auto shown = speech_fields_for_engine(engine);
    auto uses = [&](const std::string& key) { return std::find(shown.begin(), shown.end(), key) != shown.end(); };
    for (const auto& key : speech_fields_for_engine(to_string(SpeechEngine::automatic))) {
        if (auto it = field_rows_.find(key); it != field_rows_.end()) it->second->setVisible(uses(key));
    }
    field_rows_["check_azure"]->setVisible(uses("speech_key"));
    field_rows_["check_transcription"]->setVisible(uses("transcription_base_url"));
    whisper_row_->setVisible(uses("whisper_model"));
    const auto chosen = speech_engine_from_string(engine);
    explanation_->setText(chosen ? QString(engine_info(*chosen).explanation) : QString());
}

void SpeechPage::edit(Settings& s) const {
    SettingsPage::edit(s);
    if (engine_->isEnabled()) s.speech_engine = engine_->currentData().toString().toStdString();
    if (!environment_variable_for("whisper_model", context_.env)) s.whisper_model = chosen_model();
}

}  // namespace zuvo
