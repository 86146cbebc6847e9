#pragma once
// Keyboard and mouse-wheel synthesis into whatever window has the focus.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvo {

// One notch of a mouse wheel in wheel units.
constexpr int kWheelNotch = 120;

// Notches for a signed amount of wheel units: 600 is five notches up, -240 two down. A non-zero
// amount below one notch still turns the wheel once, so that no request silently does nothing.
int wheel_notches(int amount);

// One step of typing: a run of text, a named key pressed and released, or a pause.
struct KeyAction {
    enum class Kind { Text, Key, Pause };
    Kind kind = Kind::Text;
    std::string text;  // Text: the characters; Key: the key's name ("space", "enter")
    std::chrono::milliseconds pause{0};

    static KeyAction type(std::string text) { return {Kind::Text, std::move(text), {}}; }
    static KeyAction press(std::string key) { return {Kind::Key, std::move(key), {}}; }
    static KeyAction wait(std::chrono::milliseconds ms) { return {Kind::Pause, {}, ms}; }
    bool operator==(const KeyAction&) const = default;
};
using KeyActions = std::vector<KeyAction>;

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Each call throws PlatformError when it cannot act; with the fail-safe on, also while the
    // pointer rests in the screen's top-left corner (0, 0), before anything is sent.
    virtual void type_text(const std::string& utf8_text) = 0;
    virtual void press_key(const std::string& name) = 0;                     // "enter", "space", ...
    virtual void press_combination(const std::vector<std::string>& keys) = 0;  // {"ctrl", "c"}
    virtual void scroll(int amount) = 0;  // wheel units, positive up
    // The actions in order. A keyboard that starts a program per call sends them in one run, so
    // that no key of a phrase can overtake another; by default, one call per action.
    virtual void type_actions(const KeyActions& actions);
    virtual void set_failsafe(bool on) = 0;
    // Why nothing can be typed in this session, naming what to install or allow; absent when typing works.
    virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

// Text cut into runs for a keyboard that types by keysym without knowing the user's keymap: runs
// of printable ASCII, newlines and tabs, which every Latin keymap types, and runs of the rest, to
// be pasted (paste set).
struct TextRun {
    bool paste = false;
    std::string text;
    bool operator==(const TextRun&) const = default;
};
std::vector<TextRun> split_for_keysyms(const std::string& utf8_text);

// The text of the fail-safe error, the same on every system.
inline const char* kFailsafeMessage =
    "Fail-safe triggered: the mouse pointer is in the top-left corner of the screen (0, 0). "
    "Move it away to let Zuvo type and scroll again.";

}  // namespace zuvo
