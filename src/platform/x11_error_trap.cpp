/*
 * Swaps in a process-wide Xlib error handler that remembers the first error on the watched
 * display. The mutex is held from construction to destruction, so a second trap in the same thread
 * would deadlock.
 */
#include "platform/x11_error_trap.h"

namespace zuvo {

namespace {

std::mutex trap_mutex;
// Guarded by trap_mutex: only the thread holding a trap syncs with the display it watches.
Display* watched = nullptr;
std::optional<XErrorEvent> first_error;

int record_error(Display* display, XErrorEvent* event) {
    if (display == watched && !first_error) first_error = *event;
    return 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : turn_(trap_mutex), display_(display) {
    XSync(display_, False);
    watched = display_;
    first_error.reset();
    previous_ = XSetErrorHandler(record_error);
}

X11ErrorTrap::~X11ErrorTrap() {
    // Errors still on their way must arrive before the previous handler returns, or that handler
    // would receive them.
    XSync(display_, False);
    XSetErrorHandler(previous_);
    watched = nullptr;
    first_error.reset();
}

std::optional<std::string> X11ErrorTrap::check() {
    XSync(display_, False);
    if (!first_error) return std::nullopt;
    char text[256] = {};
    XGetErrorText(display_, first_error->error_code, text, sizeof text);
    std::string message = text[0] ? text : "X error " + std::to_string(first_error->error_code);
    first_error.reset();
    return message;
}

}  // namespace zuvo
