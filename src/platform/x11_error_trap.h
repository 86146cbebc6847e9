#pragma once
// Catches the X errors of a stretch of Xlib calls. Xlib's default error handler ends the process,
// so every call that can raise an error (a grab another client holds, a keymap change the server
// refuses) runs while one of these is alive, and the caller asks check() what went wrong.
#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>

namespace zuvo {

class X11ErrorTrap {
public:
    // Flushes what was sent before, so earlier errors are not counted here, then catches.
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to handle every request sent so far; returns the first error caught
    // since construction (or the last check) as a sentence such as "BadAccess (attempt to access
    // private resource denied)", or nothing when there was none.
    std::optional<std::string> check();

private:
    // The handler is process-wide, so traps take turns.
    std::unique_lock<std::mutex> turn_;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace zuvo
