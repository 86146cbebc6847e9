#pragma once
// Turning a key press in the settings window into a global shortcut ("ctrl+alt+k").
#include <Qt>

#include <optional>
#include <string>

namespace zuvo {

struct CapturedShortcut {
    std::optional<std::string> combination;  // "ctrl+alt+k" once a usable key came with its modifiers
    std::string refusal;                     // why the press cannot be a shortcut; empty otherwise
    bool waiting() const { return !combination && refusal.empty(); }  // a modifier alone: keep listening
};

// A shortcut needs Ctrl, Alt or Super, or is a function key alone: a plain or shifted key would be
// taken away from typing.
CapturedShortcut capture_shortcut(int qt_key, Qt::KeyboardModifiers modifiers);

}  // namespace zuvo
