/*
 * Turns one key press into the text of a global shortcut or into the reason for refusing it.
 * capture_shortcut() sets aside a modifier pressed alone, then tests the modifiers, and only then
 * asks key_name() for the key. A press that fails both tests is therefore refused for its
 * modifiers.
 */
#include "gui/settings/shortcut_capture.h"

namespace zuvo {

namespace {

// The X keysym name of a key a shortcut may use.
std::optional<std::string> key_name(int key) {
    // Qt numbers the letters, the digits and the function keys in unbroken runs, so the distance
    // from the first gives the name: Key_K is 10 after Key_A and gives "k", and Key_F5 is 4 after
    // Key_F1 and gives "F5".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return std::string("F").append(std::to_string(key - Qt::Key_F1 + 1));
    switch (key) {
        case Qt::Key_Space: return "space";
        case Qt::Key_Home: return "Home";
        case Qt::Key_End: return "End";
        // X calls Page Up "Prior" and Page Down "Next".
        case Qt::Key_PageUp: return "Prior";
        case Qt::Key_PageDown: return "Next";
        case Qt::Key_Insert: return "Insert";
        default: return std::nullopt;
    }
}

}  // namespace

CapturedShortcut capture_shortcut(int qt_key, Qt::KeyboardModifiers modifiers) {
    switch (qt_key) {
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Shift:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_AltGr:
            // With neither a combination nor a refusal, waiting() is true and the caller keeps
            // listening.
            return {};
        default:
            break;
    }
    const bool ctrl = modifiers & Qt::ControlModifier, alt = modifiers & Qt::AltModifier,
               shift = modifiers & Qt::ShiftModifier, super = modifiers & Qt::MetaModifier;
    // A function key types nothing, so it may stand alone (a push-to-talk key held with one finger).
    const bool function_key = qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24;
    if (!ctrl && !alt && !super && !function_key)
        return {std::nullopt,
                "A shortcut needs Ctrl, Alt or Super, or is a function key alone: a plain key would be taken away "
                "from typing."};
    auto name = key_name(qt_key);
    if (!name) return {std::nullopt, "That key cannot be part of a shortcut: use a letter, a digit or F1 to F24."};
    // The modifiers are added in a fixed order, whatever order they were pressed in: Shift, Ctrl
    // and K give "ctrl+shift+k". ShortcutsPage compares combinations as text and needs this.
    std::string combination;
    if (ctrl) combination += "ctrl+";
    if (alt) combination += "alt+";
    if (shift) combination += "shift+";
    if (super) combination += "super+";
    return {combination + *name, ""};
}

}  // namespace zuvo
