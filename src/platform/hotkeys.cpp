/*
 * Turns shortcut text into a set of modifiers plus one key, and back into the form shown to
 * people. Parsing walks the parts between plus signs, matches modifier names in any case and takes
 * whatever else it meets as the key. Whether such a key exists is not checked here: "crtl" alone
 * passes as a key, while "crtl+s" is refused for naming two.
 */
#include "platform/hotkeys.h"

#include <cctype>

namespace zuvo {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

KeyCombination parse_combination(const std::string& text) {
    KeyCombination c;
    size_t at = 0;
    bool have_key = false;
    // at can equal the size after a trailing '+', so "ctrl+" yields one more, empty part and is
    // refused, as is empty text.
    while (at <= text.size()) {
        size_t plus = text.find('+', at);
        std::string part = text.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        if (part.empty()) throw PlatformError("The shortcut '" + text + "' has an empty part.");
        std::string name = lower(part);
        if (name == "ctrl" || name == "control") {
            c.ctrl = true;
        } else if (name == "alt") {
            c.alt = true;
        } else if (name == "shift") {
            c.shift = true;
        } else if (name == "super" || name == "win" || name == "meta") {
            c.super = true;
        } else {
            if (have_key) throw PlatformError("The shortcut '" + text + "' names more than one key.");
            // Single letters are keysyms in lower case; longer names (F5, space) keep their case.
            c.key = part.size() == 1 ? name : part;
            have_key = true;
        }
        if (plus == std::string::npos) break;
        at = plus + 1;
    }
    if (!have_key) throw PlatformError("The shortcut '" + text + "' names no key.");
    return c;
}

std::string display_name(const KeyCombination& c) {
    std::string s;
    if (c.ctrl) s += "Ctrl+";
    if (c.alt) s += "Alt+";
    if (c.shift) s += "Shift+";
    if (c.super) s += "Super+";
    std::string key = c.key;
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return s + key;
}

}  // namespace zuvo
