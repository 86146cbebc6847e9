#pragma once
// The Data page: where the store and the log live, how much is stored, how long phrases are kept,
// and how Zuvo runs on this desktop: started at login, kept in the tray when its window closes.
#include "gui/settings/settings_page.h"

class QCheckBox;
class QLabel;

namespace zuvo {

class DataPage : public SettingsPage {
public:
    DataPage(SettingsWindowContext& context, QWidget* parent);
    void edit(Settings& s) const override;

private:
    // The login switch acts at once (it is a file of the session's, not a setting): the reason
    // shows under it and the switch goes back when the file cannot be written or removed.
    void set_start_at_login(bool on);
    EnvLookup session_env() const;

    QCheckBox* start_at_login_ = nullptr;
    QLabel* start_at_login_status_ = nullptr;
    QCheckBox* close_to_tray_ = nullptr;
};

}  // namespace zuvo
