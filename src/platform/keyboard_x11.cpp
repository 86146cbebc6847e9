// Keyboard and wheel synthesis on X11 through libxdo and the XTEST extension.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>
extern "C" {
#include <xdo.h>
}

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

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
        size_t at = 0;
        while (at < text.size()) {
            if (static_cast<unsigned char>(text[at]) < 0x80) {
                // ASCII runs: every character has a key in any layout; libxdo adds Shift as needed.
                size_t end = at;
                while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
                std::string run = text.substr(at, end - at);
                if (xdo_enter_text_window(xdo_, CURRENTWINDOW, run.c_str(), kKeyDelay) != 0)
                    throw PlatformError("Typing failed on the X display.");
                at = end;
            } else {
                size_t end = at + 1;
                while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
                type_character(text.substr(at, end - at));
                at = end;
            }
        }
        XFlush(xdo_->xdpy);
    }

    void press_key(const std::string& name) override { send_sequence(keysym_name(name)); }

    void press_combination(const std::vector<std::string>& keys) override {
        std::string sequence;
        for (const auto& k : keys) {
            if (!sequence.empty()) sequence += '+';
            sequence += keysym_name(k);
        }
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
    // A character outside ASCII. When the layout has no key for it, a spare keycode is bound to
    // it and pressed. libxdo does the same but unbinds the key at once, and a client that looks
    // the key up a moment later than that drops the character; our bindings stay until the key
    // comes round again, several characters later.
    void type_character(const std::string& utf8) {
        KeySym keysym = keysym_for(utf8);
        Display* d = xdo_->xdpy;
        if (keysym == NoSymbol || XKeysymToKeycode(d, keysym) != 0 || spare_keycodes().empty()) {
            if (xdo_enter_text_window(xdo_, CURRENTWINDOW, utf8.c_str(), kKeyDelay) != 0)
                throw PlatformError("Typing failed on the X display.");
            return;
        }
        const auto& spare = spare_keycodes();
        KeyCode keycode = spare[next_spare_++ % spare.size()];
        KeySym both[2] = {keysym, keysym};  // the same with and without Shift
        XChangeKeyboardMapping(d, keycode, 2, both, 1);
        XSync(d, False);
        XTestFakeKeyEvent(d, keycode, True, CurrentTime);
        XTestFakeKeyEvent(d, keycode, False, CurrentTime);
        XSync(d, False);
        usleep(kKeyDelay);
    }

    static KeySym keysym_for(const std::string& utf8) {
        auto b = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
        uint32_t cp = 0;
        if (utf8.size() == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        else if (utf8.size() == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        else if (utf8.size() == 4) cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        if (cp == 0) return NoSymbol;
        return cp < 0x100 ? static_cast<KeySym>(cp) : static_cast<KeySym>(0x01000000 | cp);
    }

    // Keycodes the layout leaves empty, found once.
    const std::vector<KeyCode>& spare_keycodes() {
        if (spare_) return *spare_;
        spare_.emplace();
        Display* d = xdo_->xdpy;
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(d, &min, &max);
        KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!map) return *spare_;
        for (int kc = max; kc >= min && spare_->size() < 8; --kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
            if (empty) spare_->push_back(static_cast<KeyCode>(kc));
        }
        XFree(map);
        return *spare_;
    }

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
    std::optional<std::vector<KeyCode>> spare_;
    size_t next_spare_ = 0;
};

}  // namespace

std::shared_ptr<Keyboard> make_x11_keyboard() { return std::make_shared<X11Keyboard>(); }

}  // namespace zuvo::platform
