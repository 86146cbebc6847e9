#pragma once
// Top-level window enumeration, where the system offers it (Windows).
#include <functional>

#include "platform/platform.h"

namespace zuvo {

struct TopLevelWindow {
    bool visible = false;
    int pid = 0;  // owning process
};

class WindowEnumerator {
public:
    virtual ~WindowEnumerator() = default;
    // Calls `each` for every top-level window; stops early when it returns false.
    virtual void enumerate(const std::function<bool(const TopLevelWindow&)>& each) = 0;
};

}  // namespace zuvo
