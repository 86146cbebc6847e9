#pragma once
// Text on the system clipboard.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zuvo {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard text; empty when it holds no text or the tool reports a failure. Throws
    // PlatformError when the clipboard tool cannot be started at all.
    virtual std::string get_text() = 0;
    // Replaces the clipboard text. The text travels as data on standard input, never as part of a
    // command line. Throws PlatformError when the tool cannot be started.
    virtual void set_text(const std::string& text) = 0;
    // The text selected in any program, where the system keeps the selection apart from the
    // clipboard (X11's PRIMARY selection): read without pressing a key or touching the clipboard.
    // Absent where the only way to the selection is to copy it. Throws PlatformError when the
    // tool cannot be started.
    virtual std::optional<std::string> get_selection() { return std::nullopt; }
    // Pastes `text` into the focused program without losing what the user had copied: puts it on
    // the clipboard, runs `press_paste` (which presses the paste keys), waits up to `timeout` for
    // the program to take the text where the system lets us see that, then puts the user's text
    // back. Throws PlatformError as get_text and set_text do.
    virtual void paste_once(const std::string& text, const std::function<void()>& press_paste,
                            std::chrono::milliseconds timeout) {
        (void)timeout;
        const std::string saved = get_text();
        set_text(text);
        press_paste();
        set_text(saved);
    }
};

}  // namespace zuvo
