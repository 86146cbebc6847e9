#pragma once
// The X11 implementations, for platform.cpp and tests.
#include <memory>

#include "platform/keyboard.h"

namespace zuvo::platform {

std::shared_ptr<Keyboard> make_x11_keyboard();

}  // namespace zuvo::platform
