#pragma once
// System-wide keyboard shortcuts: combinations that reach this program whatever window has the
// keyboard focus. The listener calls back on a thread of its own; callers hand the work on to
// wherever it belongs and return quickly.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zuvo {

// A combination such as "ctrl+alt+s": modifier names and one key, joined by '+', any case.
struct KeyCombination {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;  // the key's X keysym name: "s", "F5", "space", ...

    bool operator==(const KeyCombination&) const = default;
};

// Throws PlatformError for text that names no key, more than one key, or an unknown modifier.
KeyCombination parse_combination(const std::string& text);
// The combination as people write it: "Ctrl+Alt+S".
std::string display_name(const KeyCombination& combination);

struct Hotkey {
    Hotkey(std::string combination_, std::function<void()> action_, std::string id_ = {}, std::string description_ = {})
        : combination(std::move(combination_)),
          action(std::move(action_)),
          id(std::move(id_)),
          description(std::move(description_)) {}
    std::string combination;       // "ctrl+alt+s"
    std::function<void()> action;  // runs on the listener's thread
    // Where the desktop lists the shortcuts for the user to rebind (the global-shortcuts portal):
    // a stable name and what the shortcut does. The combination stands in when empty.
    std::string id;
    std::string description;
    // Called when the combination's key comes up again, for a shortcut that is held (push-to-talk);
    // on the listener's thread. A held key's auto-repeat calls neither. Where the desktop cannot
    // tell a release, it is never called.
    std::function<void()> release;
};

class HotkeyListener {
public:
    virtual ~HotkeyListener() = default;
    // The facility that serves the shortcuts, named for the user ("X11 key grabs").
    virtual std::string facility() const = 0;
    // Takes every combination for this program alone and starts calling back. All or nothing:
    // when one cannot be taken (another program holds it, no display), none stays taken and
    // PlatformError says which and why.
    virtual void start(const std::vector<Hotkey>& hotkeys) = 0;
    // Gives the combinations back and ends the listener's thread, waiting for an action under way.
    // Safe to call twice and before start; never from inside an action.
    virtual void stop() = 0;
};

// Whether the user lets this process watch the keyboard: answered on macOS (AXIsProcessTrusted);
// absent on systems that ask no such permission.
std::optional<bool> accessibility_trusted();

}  // namespace zuvo
