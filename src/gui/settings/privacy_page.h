#pragma once
// The Privacy page: each analytics service, whether it is on and why.
#include "gui/settings/settings_page.h"

namespace zuvo {

class PrivacyPage : public SettingsPage {
public:
    PrivacyPage(SettingsWindowContext& context, QWidget* parent);
};

}  // namespace zuvo
