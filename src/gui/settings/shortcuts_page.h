#pragma once
// The Shortcuts page: the global shortcuts (start/stop, minimise, quit and the push-to-talk key,
// which may be none), each changed by pressing the new combination, taken at once and saved.
#include <array>
#include <optional>

#include "gui/settings/settings_page.h"

class QKeyEvent;

namespace zuvo {

class ShortcutsPage : public SettingsPage {
public:
    ShortcutsPage(SettingsWindowContext& context, QWidget* parent);
    // A key press the window receives: true when it was part of a capture.
    bool key_pressed(QKeyEvent* e);

private:
    void begin_capture(int which);
    void finish_capture(const std::string& combination);
    void show_shortcuts();

    // The shortcut being captured (index into toggle, window, quit, push-to-talk), if any.
    std::optional<int> capturing_;
    std::array<QLabel*, 4> shortcut_labels_{};
    QLabel* shortcut_status_ = nullptr;
};

}  // namespace zuvo
