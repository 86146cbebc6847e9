// Keyboard and wheel synthesis on X11 through libxdo, which types any Unicode text by remapping
// a spare keycode when the layout lacks a character.
#include <X11/Xlib.h>
extern "C" {
#include <xdo.h>
}

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/keyboard.h"
#include "platform/x11.h"

namespace zuvo::platform {
namespace {

// Our key names to X keysym names.
std::string keysym_name(const std::string& name) {
    static const std::map<std::string, std::string> names = {
        {"enter", "Return"}, {"return", "Return"}, {"space", "space"},     {"tab", "Tab"},
        {"ctrl", "ctrl"},    {"control", "ctrl"},  {"alt", "alt"},         {"shift", "shift"},
        {"backspace", "BackSpace"}, {"escape", "Escape"}, {"esc", "Escape"},
    };
    auto it = names.find(name);
    return it == names.end() ? name : it->second;
}

// Delay between key events; xdotool's default, which every X client keeps up with.
constexpr useconds_t kKeyDelay = 12000;

class X11Keyboard : public Keyboard {
public:
    ~X11Keyboard() override {
        if (xdo_) xdo_free(xdo_);
    }

    void type_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        ready();
        if (xdo_enter_text_window(xdo_, CURRENTWINDOW, text.c_str(), kKeyDelay) != 0)
            throw PlatformError("Typing failed on the X display.");
        XFlush(xdo_->xdpy);
    }

    void press_key(const std::string& name) override { send_sequence(keysym_name(name)); }

    void press_combination(const std::vector<std::string>& keys) override {
        std::string sequence;
        for (const auto& k : keys) sequence += (sequence.empty() ? "" : "+") + keysym_name(k);
        send_sequence(sequence);
    }

    void scroll(int amount) override {
        std::lock_guard lock(mutex_);
        ready();
        int notches = wheel_notches(amount);
        int button = notches > 0 ? 4 : 5;  // X11 wheel: button 4 up, 5 down
        for (int i = 0; i < std::abs(notches); ++i)
            if (xdo_click_window(xdo_, CURRENTWINDOW, button) != 0)
                throw PlatformError("Scrolling failed on the X display.");
        XFlush(xdo_->xdpy);
    }

    void set_failsafe(bool on) override {
        std::lock_guard lock(mutex_);
        failsafe_ = on;
    }

private:
    void send_sequence(const std::string& sequence) {
        std::lock_guard lock(mutex_);
        ready();
        if (xdo_send_keysequence_window(xdo_, CURRENTWINDOW, sequence.c_str(), kKeyDelay) != 0)
            throw PlatformError("Pressing '" + sequence + "' failed on the X display.");
        XFlush(xdo_->xdpy);
    }

    // Opens the display on first use (a terminal program may never type) and applies the
    // fail-safe before anything is sent.
    void ready() {
        if (!xdo_) {
            const char* display = std::getenv("DISPLAY");
            if (!display || !*display)
                throw PlatformError("No X display to type into: DISPLAY is not set.");
            xdo_ = xdo_new(display);
            if (!xdo_) throw PlatformError(std::string("Cannot open the X display '") + display + "'.");
        }
        if (!failsafe_) return;
        int x = -1, y = -1, screen = 0;
        if (xdo_get_mouse_location(xdo_, &x, &y, &screen) != 0)
            throw PlatformError("Cannot read the pointer position on the X display.");
        if (x == 0 && y == 0) throw PlatformError(kFailsafeMessage);
    }

    std::mutex mutex_;
    xdo_t* xdo_ = nullptr;
    bool failsafe_ = true;
};

}  // namespace

std::shared_ptr<Keyboard> make_x11_keyboard() { return std::make_shared<X11Keyboard>(); }

}  // namespace zuvo::platform
