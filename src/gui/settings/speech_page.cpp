#include "gui/settings/speech_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>

#include <algorithm>

#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "speech/service_check.h"

namespace zuvo {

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
    show_engine_fields();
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
    const auto chosen = speech_engine_from_string(engine);
    explanation_->setText(chosen ? QString(engine_info(*chosen).explanation) : QString());
}

void SpeechPage::edit(Settings& s) const {
    SettingsPage::edit(s);
    if (engine_->isEnabled()) s.speech_engine = engine_->currentData().toString().toStdString();
}

}  // namespace zuvo
