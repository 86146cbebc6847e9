#pragma once
// The Data page: where the store and the log live, how much is stored, and how long phrases are kept.
#include "gui/settings/settings_page.h"

namespace zuvo {

class DataPage : public SettingsPage {
public:
    DataPage(SettingsWindowContext& context, QWidget* parent);
};

}  // namespace zuvo
