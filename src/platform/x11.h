#pragma once
// The X11 implementations, for platform.cpp and tests.
#include <memory>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/keyboard.h"

namespace zuvo::platform {

std::shared_ptr<Keyboard> make_x11_keyboard();
std::unique_ptr<HotkeyListener> make_x11_hotkey_listener();
// The same, binding characters the layout lacks to these keycodes instead of the ones the keymap
// leaves empty (for tests that need a keycode the server refuses).
std::shared_ptr<Keyboard> make_x11_keyboard(std::vector<unsigned char> spare_keycodes);

}  // namespace zuvo::platform
