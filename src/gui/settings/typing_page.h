#pragma once
// The Typing page: the writing-mode switch of the main window and spoken punctuation.
#include "gui/settings/settings_page.h"

class QCheckBox;

namespace zuvo {

class RoundedButton;

class TypingPage : public SettingsPage {
public:
    TypingPage(SettingsWindowContext& context, QWidget* parent);
    void edit(Settings& s) const override;
    // Shows the switch as the main window has it now.
    void refresh_writing_mode();

private:
    RoundedButton* writing_mode_ = nullptr;
    QCheckBox* spoken_punctuation_ = nullptr;
    QCheckBox* listening_cues_ = nullptr;
};

}  // namespace zuvo
