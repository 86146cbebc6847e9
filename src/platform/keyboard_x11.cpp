// Keyboard and wheel synthesis on X11 through libxdo and the XTEST extension.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>
extern "C" {
#include <xdo.h>
}

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/factories.h"
#include "platform/keyboard.h"
#include "platform/x11_error_trap.h"

namespace zuvo {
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

// Delay between key events: xdotool's default, which every X client keeps up with, kept around a
// character bound to a spare keycode for the moment, where the client must first read the new keymap.
constexpr useconds_t kKeyDelay = 12000;
// Between keys the layout has (ASCII runs, named keys and combinations). At 12 ms a ten-word phrase
// took a second; at 1 ms xterm still received every key of typing_bench's phrase, 15 times running,
// and it takes 0.56 s, 0.45 s of that the pauses between words.
constexpr useconds_t kLayoutKeyDelay = 1000;

// How long a character bound to a spare keycode keeps its key after the press. A client reads
// the changed keymap only when it handles the key event, and no event tells us when that was;
// unbinding sooner makes a busy client drop the character.
constexpr auto kRebindSettle = std::chrono::milliseconds(150);

class X11Keyboard : public Keyboard {
public:
    X11Keyboard() = default;
    explicit X11Keyboard(std::vector<KeyCode> spare) : spare_(std::move(spare)) {}

    ~X11Keyboard() override {
        if (!xdo_) return;
        std::lock_guard lock(mutex_);
        restore_spare_keycodes();
        xdo_free(xdo_);
    }

    void type_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        ready();
        // The spare keycodes this text binds are given back when it is typed, however that ends.
        struct Restore {
            X11Keyboard& keyboard;
            ~Restore() { keyboard.restore_spare_keycodes(); }
        } restore{*this};
        size_t at = 0;
        while (at < text.size()) {
            if (static_cast<unsigned char>(text[at]) < 0x80) {
                // ASCII runs: every character has a key in any layout; libxdo adds Shift as needed.
                size_t end = at;
                while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
                std::string run = text.substr(at, end - at);
                x_call("Typing",
                       [&] { return xdo_enter_text_window(xdo_, CURRENTWINDOW, run.c_str(), kLayoutKeyDelay) == 0; });
                at = end;
            } else {
                const size_t end = character_end(text, at);
                type_character(text.substr(at, end - at));
                at = end;
            }
        }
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
            x_call("Scrolling", [&] { return xdo_click_window(xdo_, CURRENTWINDOW, button) == 0; });
    }

    void set_failsafe(bool on) override {
        std::lock_guard lock(mutex_);
        failsafe_ = on;
    }

private:
    // Runs a stretch of Xlib calls under an error trap: Xlib's default handler would end the
    // process on an error the server sends (a keymap change it refuses, a window that is gone).
    // `call` returns false when it failed without an X error.
    template <class F>
    void x_call(const std::string& action, F&& call) {
        bool ok = false;
        std::optional<std::string> error;
        {
            X11ErrorTrap trap(xdo_->xdpy);
            ok = call();
            error = trap.check();
        }
        if (error) throw PlatformError(action + " failed on the X display: " + *error + ".");
        if (!ok) throw PlatformError(action + " failed on the X display.");
    }

    // A character outside ASCII. When the layout has no key for it, a spare keycode is bound to
    // it and pressed. libxdo does the same but unbinds the key at once, and a client that looks
    // the key up a moment later than that drops the character; our bindings stay until the text
    // is typed (or the key comes round again, several characters later) and are then undone.
    void type_character(const std::string& utf8) {
        KeySym keysym = keysym_for(utf8);
        Display* d = xdo_->xdpy;
        if (keysym == NoSymbol || XKeysymToKeycode(d, keysym) != 0 || spare_keycodes().empty()) {
            x_call("Typing", [&] { return xdo_enter_text_window(xdo_, CURRENTWINDOW, utf8.c_str(), kKeyDelay) == 0; });
            return;
        }
        const auto& spare = spare_keycodes();
        KeyCode keycode = spare[next_spare_++ % spare.size()];
        if (!bound_.count(keycode)) {
            // What the keycode holds now is what it gets back.
            std::vector<KeySym> previous;
            x_call("Reading the keymap", [&] {
                int per = 0;
                KeySym* map = XGetKeyboardMapping(d, keycode, 1, &per);
                if (!map) return false;
                previous.assign(map, map + per);
                XFree(map);
                return true;
            });
            bound_[keycode] = std::move(previous);
        }
        KeySym both[2] = {keysym, keysym};  // the same with and without Shift
        x_call("Typing '" + utf8 + "'", [&] {
            XChangeKeyboardMapping(d, keycode, 2, both, 1);
            return true;
        });
        x_call("Typing '" + utf8 + "'", [&] {
            XTestFakeKeyEvent(d, keycode, True, CurrentTime);
            XTestFakeKeyEvent(d, keycode, False, CurrentTime);
            return true;
        });
        last_bound_press_ = std::chrono::steady_clock::now();
        usleep(kKeyDelay);
    }

    // Gives every spare keycode bound since the last call its previous keysyms back. Never throws:
    // it runs while a failure may be on its way out.
    void restore_spare_keycodes() noexcept {
        if (bound_.empty() || !xdo_) return;
        std::this_thread::sleep_until(last_bound_press_ + kRebindSettle);
        Display* d = xdo_->xdpy;
        for (auto& [keycode, previous] : bound_) {
            if (previous.empty()) continue;
            try {
                x_call("Restoring the keymap", [&] {
                    XChangeKeyboardMapping(d, keycode, static_cast<int>(previous.size()), previous.data(), 1);
                    return true;
                });
            } catch (const std::exception&) {
                // The key keeps the character: harmless, and nothing better can be done.
            }
        }
        bound_.clear();
    }

    static KeySym keysym_for(const std::string& utf8) {
        const uint32_t cp = decode_character(utf8);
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
        KeySym* map = nullptr;
        x_call("Reading the keymap", [&] {
            map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
            return map != nullptr;
        });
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
        x_call("Pressing '" + sequence + "'",
               [&] { return xdo_send_keysequence_window(xdo_, CURRENTWINDOW, sequence.c_str(), kLayoutKeyDelay) == 0; });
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
        x_call("Reading the pointer position", [&] { return xdo_get_mouse_location(xdo_, &x, &y, &screen) == 0; });
        if (x == 0 && y == 0) throw PlatformError(kFailsafeMessage);
    }

    std::mutex mutex_;
    xdo_t* xdo_ = nullptr;
    bool failsafe_ = true;
    std::optional<std::vector<KeyCode>> spare_;
    size_t next_spare_ = 0;
    // Spare keycodes bound by the text being typed, with the keysyms they had before.
    std::map<KeyCode, std::vector<KeySym>> bound_;
    std::chrono::steady_clock::time_point last_bound_press_;
};

}  // namespace

std::shared_ptr<Keyboard> make_x11_keyboard() { return std::make_shared<X11Keyboard>(); }

std::shared_ptr<Keyboard> make_x11_keyboard(std::vector<unsigned char> spare_keycodes) {
    return std::make_shared<X11Keyboard>(std::vector<KeyCode>(spare_keycodes.begin(), spare_keycodes.end()));
}

}  // namespace zuvo
