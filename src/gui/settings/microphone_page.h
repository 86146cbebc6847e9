#pragma once
// The Microphone page: the input to listen to, and a level meter that listens to it while the
// page shows.
#include <memory>

#include "gui/settings/settings_page.h"

class QComboBox;
class QProgressBar;

namespace zuvo {

class LevelMeter;

class MicrophonePage : public SettingsPage {
public:
    MicrophonePage(SettingsWindowContext& context, QWidget* parent);
    ~MicrophonePage() override;
    void edit(Settings& s) const override;
    void set_showing(bool showing) override;

private:
    std::string chosen_audio_input() const;
    void restart_level_meter();

    QComboBox* audio_choice_ = nullptr;
    QProgressBar* level_meter_ = nullptr;
    QLabel* level_status_ = nullptr;
    bool showing_ = false;
    std::unique_ptr<LevelMeter> listening_;
};

}  // namespace zuvo
