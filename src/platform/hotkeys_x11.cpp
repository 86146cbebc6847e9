// System-wide shortcuts on X11: a passive grab of each combination on the root window, on a
// display connection of our own that only the listener's thread reads while it runs.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/factories.h"
#include "platform/hotkeys.h"
#include "platform/x11_error_trap.h"

namespace zuvo {
namespace {

// The modifier bit a key is mapped to (for example Num_Lock, usually Mod2), or 0.
unsigned modifier_mask_of(Display* display, KeySym sym) {
    KeyCode code = XKeysymToKeycode(display, sym);
    // Unused slots in the modifier table hold 0, so searching for code 0 would match one of them.
    if (code == 0) return 0;
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    // The table has eight rows of max_keypermod codes, one row per modifier. With four codes a
    // row, a match at index 17 is in row 4, which gives 1 << 4 = 16, Mod2Mask.
    for (int modifier = 0; modifier < 8 && !mask; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == code) {
                mask = 1u << modifier;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}

// A non-null display_ means the listener is running. mutex_ serialises start() and stop(); the
// listener's thread takes no lock, because the members it reads are set before it starts and
// change only after it is joined.
class X11HotkeyListener : public HotkeyListener {
public:
    ~X11HotkeyListener() override { stop(); }

    std::string facility() const override { return "X11 key grabs"; }

    void start(const std::vector<Hotkey>& hotkeys) override {
        std::lock_guard lock(mutex_);
        if (display_) throw PlatformError("The shortcuts are registered already.");
        // Combinations are parsed before the display is opened, so unreadable text throws with
        // nothing to undo.
        std::vector<Grab> grabs;
        for (const auto& h : hotkeys) {
            Grab g;
            g.combination = parse_combination(h.combination);
            g.action = h.action;
            g.release = h.release;
            grabs.push_back(std::move(g));
        }

        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            const char* name = std::getenv("DISPLAY");
            throw PlatformError(std::string("cannot open the X display") + (name && *name ? std::string(" ") + name : "") +
                                ".");
        }
        Window root = DefaultRootWindow(display);
        unsigned alt = modifier_mask_of(display, XK_Alt_L);
        unsigned super = modifier_mask_of(display, XK_Super_L);
        num_lock_ = modifier_mask_of(display, XK_Num_Lock);
        // Caps Lock and Num Lock change the modifier state too: the same combination is grabbed
        // with each of them on and off, or it would stop working while one is on.
        std::vector<unsigned> variants = {0, LockMask};
        // With Num Lock on Mod2 the variants are 0, 2, 16 and 18. Without a Num Lock modifier the
        // extra two would only repeat the first two.
        if (num_lock_) variants.insert(variants.end(), {num_lock_, num_lock_ | LockMask});

        std::optional<std::string> failure;
        {
            // A refused grab comes back as an X error, not as a return value, and Xlib's default
            // handler would end the program.
            X11ErrorTrap trap(display);
            for (auto& g : grabs) {
                const auto& c = g.combination;
                KeySym sym = XStringToKeysym(c.key.c_str());
                g.keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
                if (g.keycode == 0) {
                    failure = "no key on this keyboard gives '" + c.key + "' for " + display_name(c) + ".";
                    break;
                }
                // "ctrl+alt+s" with Alt on Mod1 gives 4 | 8 = 12, grabbed as 12, 14, 28 and 30
                // when Num Lock is Mod2. Mod1 and Mod4 stand in when the keymap assigns Alt or
                // Super to no modifier.
                g.modifiers = (c.ctrl ? ControlMask : 0) | (c.shift ? ShiftMask : 0) | (c.alt ? (alt ? alt : Mod1Mask) : 0) |
                              (c.super ? (super ? super : Mod4Mask) : 0);
                for (unsigned v : variants)
                    XGrabKey(display, g.keycode, g.modifiers | v, root, False, GrabModeAsync, GrabModeAsync);
                // Set before the check: when one variant is refused others may have been taken,
                // and the rollback must cover them.
                g.grabbed = true;
                if (auto error = trap.check()) {
                    failure = display_name(c) + " is taken by another program (" + *error + ").";
                    break;
                }
            }
            if (failure) {
                for (auto& g : grabs)
                    if (g.grabbed)
                        for (unsigned v : variants) XUngrabKey(display, g.keycode, g.modifiers | v, root);
                // The result is ignored, as the failure to report is the one already found.
                trap.check();
            }
        }
        if (failure) {
            XCloseDisplay(display);
            throw PlatformError(*failure);
        }

        // Without this a held key repeats as release-press pairs and one long press toggles again and again.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        if (pipe2(wake_, O_CLOEXEC) != 0) {
            XCloseDisplay(display);
            throw PlatformError("cannot set up the shortcut listener.");
        }
        // Members that mark the listener as running are set only once everything that can be
        // refused has succeeded, so after such a failure start() can be tried again.
        display_ = display;
        root_ = root;
        variants_ = variants;
        grabs_ = std::move(grabs);
        thread_ = std::thread([this] { listen(); });
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        if (!display_) return;
        char byte = 1;
        // A byte lost to an interrupted write would leave the join below waiting for a thread
        // asleep in poll().
        while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        // The ungrabs below use the same display connection, so the thread must be done with it
        // first.
        if (thread_.joinable()) thread_.join();
        {
            X11ErrorTrap trap(display_);
            for (const auto& g : grabs_)
                for (unsigned v : variants_) XUngrabKey(display_, g.keycode, g.modifiers | v, root_);
            trap.check();
        }
        XCloseDisplay(display_);
        display_ = nullptr;
        close(wake_[0]);
        close(wake_[1]);
        grabs_.clear();
    }

private:
    struct Grab {
        KeyCombination combination;
        std::function<void()> action;
        std::function<void()> release;
        KeyCode keycode = 0;
        unsigned modifiers = 0;
        bool grabbed = false;
    };

    void listen() {
        const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
        KeyCode held = 0;  // a combination's key that is down (0: none): its repeats do nothing
        const Grab* held_grab = nullptr;  // whose key it is
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            // Empties Xlib's own queue before poll(), which sees only the socket and would sleep
            // on events already read from it.
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyRelease) {
                    // Whatever modifiers are still down: letting go of the key ends the hold.
                    if (held == event.xkey.keycode) {
                        held = 0;
                        if (held_grab && held_grab->release) held_grab->release();
                        held_grab = nullptr;
                    }
                    continue;
                }
                if (event.type != KeyPress) continue;
                // Drops the lock keys, pointer buttons and layout group, leaving what was stored
                // in the grab. Ctrl+Alt+S with Num Lock on arrives as 28, and without 16 it is 12
                // again.
                unsigned state = event.xkey.state & relevant & ~(num_lock_ | LockMask);
                for (const auto& g : grabs_) {
                    if (g.keycode != event.xkey.keycode || g.modifiers != state) continue;
                    // With detectable auto-repeat a held key sends further presses and no
                    // releases, so a press of the key already held is a repeat.
                    if (held == g.keycode) break;
                    held = g.keycode;
                    // Points into grabs_, which must not change while this thread runs.
                    held_grab = &g;
                    if (g.action) g.action();
                    break;
                }
            }
            // An interrupted poll() may leave these untouched, so they are cleared to keep an old
            // value from being read below.
            fds[0].revents = fds[1].revents = 0;
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    std::mutex mutex_;
    Display* display_ = nullptr;
    Window root_ = 0;
    unsigned num_lock_ = 0;
    std::vector<unsigned> variants_;
    std::vector<Grab> grabs_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<HotkeyListener> make_x11_hotkey_listener() { return std::make_unique<X11HotkeyListener>(); }

}  // namespace zuvo
