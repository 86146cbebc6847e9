#pragma once
// The AI notes page: the service that writes summaries and action items, and its check.
#include "gui/settings/settings_page.h"

namespace zuvo {

class AiNotesPage : public SettingsPage {
public:
    AiNotesPage(SettingsWindowContext& context, QWidget* parent);
};

}  // namespace zuvo
