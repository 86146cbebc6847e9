#pragma once
// The Speech page: the engine, and the fields and service checks of the engine chosen.
#include "gui/settings/settings_page.h"

class QComboBox;

namespace zuvo {

class SpeechPage : public SettingsPage {
public:
    SpeechPage(SettingsWindowContext& context, QWidget* parent);
    void edit(Settings& s) const override;

private:
    void show_engine_fields();

    QComboBox* engine_ = nullptr;
    QLabel* explanation_ = nullptr;
};

}  // namespace zuvo
