#include "gui/settings/typing_page.h"

#include <QCheckBox>
#include <QLayout>

#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

TypingPage::TypingPage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::Typing, context, parent) {
    writing_mode_ = new RoundedButton(this, 300, 34, 17, COLOR_ACCENT, "black", "", [this] {
        if (context_.toggle_writing_mode) context_.toggle_writing_mode();
        refresh_writing_mode();
    }, ui_font(9, true));
    writing_mode_->setObjectName("typing_writing_mode");
    add_label("Writing mode: phrases are typed into the focused program.", ui_font(9), COLOR_TEXT_GREY);
    layout()->addWidget(writing_mode_);
    spoken_punctuation_ = new QCheckBox(setting_info("spoken_punctuation")->label, this);
    spoken_punctuation_->setObjectName("spoken_punctuation");
    spoken_punctuation_->setFont(ui_font(9));
    spoken_punctuation_->setChecked(context_.current.spoken_punctuation_on());
    if (environment_variable_for("spoken_punctuation", context_.env)) spoken_punctuation_->setEnabled(false);
    layout()->addWidget(spoken_punctuation_);
    listening_cues_ = new QCheckBox(setting_info("listening_cues")->label, this);
    listening_cues_->setObjectName("listening_cues");
    listening_cues_->setFont(ui_font(9));
    listening_cues_->setChecked(context_.current.listening_cues_on());
    if (environment_variable_for("listening_cues", context_.env)) listening_cues_->setEnabled(false);
    layout()->addWidget(listening_cues_);
    finish();
    refresh_writing_mode();
}

void TypingPage::refresh_writing_mode() {
    const bool on = context_.writing_mode && context_.writing_mode();
    writing_mode_->config({.bg = on ? QString(COLOR_RED) : QString(COLOR_ACCENT),
                           .text = on ? QString("Disable writing mode") : QString("Enable writing mode"),
                           .fg = on ? QString("white") : QString("black")});
}

void TypingPage::edit(Settings& s) const {
    SettingsPage::edit(s);
    // An unchanged choice keeps the user's own spelling of it.
    if (spoken_punctuation_->isEnabled() && spoken_punctuation_->isChecked() != context_.current.spoken_punctuation_on())
        s.spoken_punctuation = spoken_punctuation_->isChecked() ? "on" : "off";
    if (listening_cues_->isEnabled() && listening_cues_->isChecked() != context_.current.listening_cues_on())
        s.listening_cues = listening_cues_->isChecked() ? "on" : "off";
}

}  // namespace zuvo
