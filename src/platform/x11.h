#pragma once
// The X11 implementations, for platform.cpp and tests.
#include <memory>

#include "platform/hotkeys.h"
#include "platform/keyboard.h"

namespace zuvo::platform {

std::shared_ptr<Keyboard> make_x11_keyboard();
std::unique_ptr<HotkeyListener> make_x11_hotkey_listener();

}  // namespace zuvo::platform
