#pragma once
// The programs with open windows, as a compositor names them, where the session offers such a list
// to other programs (sway and other compositors that answer i3-style IPC).
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvo {

class ApplicationList {
public:
    virtual ~ApplicationList() = default;
    // One name per window, in the compositor's order. Throws PlatformError when the list cannot be had.
    virtual std::vector<std::string> open_applications() = 0;
};

// The names in a sway get_tree reply: each window's app id, or its X11 class for XWayland windows.
// Throws PlatformError for a reply that is not a tree.
std::vector<std::string> parse_sway_tree(const std::string& json);

}  // namespace zuvo
