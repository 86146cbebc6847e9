// The X11 keyboard and the xclip clipboard against a real X server.
#include <gmock/gmock.h>

#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/posix.h"
#include "platform/x11_error_trap.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "test_util.h"
#include "x_session.h"

// libxdo asks Xkb for the keyboard map on every typed text, and for key names, and frees neither.
extern "C" const char* __lsan_default_suppressions() { return "leak:XkbGetMap\nleak:XKeysymToString\n"; }

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using zuvo::test::read_file;

class X11Test : public ::testing::Test {
protected:
    zuvo::test::TempDir dir;
    zuvo::test::XSession x;  // sets DISPLAY for this process
};

TEST_F(X11Test, TypesUnicodeTextAndKeysIntoTheFocusedWindowAndLeavesTheKeymapAsItWas) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    const std::string keymap = x.keymap();
    auto keyboard = make_x11_keyboard();
    keyboard->type_text("Grüße, naïve €5");
    // Characters the layout lacks were bound to spare keys only while the text was typed.
    EXPECT_EQ(x.keymap(), keymap);
    keyboard->press_key("space");
    keyboard->type_text("done");
    keyboard->press_key("enter");
    EXPECT_TRUE(zuvo::test::wait_until([&] { return read_file(typed) == "Grüße, naïve €5 done\n"; }, 10s))
        << "'" << read_file(typed) << "'";
}

// A keymap change the server refuses is a failure of that call, not the end of the process, which
// Xlib's own error handler would make it.
TEST_F(X11Test, ARefusedKeymapChangeFailsTheCallAndTypingGoesOn) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto keyboard = make_x11_keyboard({7});  // below the lowest keycode any server has
    try {
        keyboard->type_text("€");
        ADD_FAILURE() << "typed with a keycode the server refuses";
    } catch (const PlatformError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("failed on the X display: BadValue"));
    }
    keyboard->type_text("still here");
    EXPECT_TRUE(zuvo::test::wait_until([&] { return read_file(typed) == "still here"; }, 10s)) << read_file(typed);
}

TEST_F(X11Test, PointerInTheCornerFailsEveryCallBeforeItActs) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto keyboard = make_x11_keyboard();
    x.move_pointer(0, 0);
    std::function<void()> calls[] = {
        [&] { keyboard->type_text("no"); },
        [&] { keyboard->press_key("enter"); },
        [&] { keyboard->press_combination({"ctrl", "c"}); },
        [&] { keyboard->scroll(600); },
    };
    for (auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "acted with the pointer in the corner";
        } catch (const PlatformError& e) {
            EXPECT_STREQ(e.what(), kFailsafeMessage);
        }
    }
    // With the fail-safe off the same position types; what arrives proves nothing came before.
    keyboard->set_failsafe(false);
    keyboard->type_text("ok");
    EXPECT_TRUE(zuvo::test::wait_until([&] { return read_file(typed) == "ok"; }, 10s)) << read_file(typed);
}

TEST_F(X11Test, XclipClipboardRoundTripsText) {
    auto clipboard = make_xclip_clipboard(std::make_shared<PosixRunner>());
    EXPECT_EQ(clipboard->get_text(), "");
    const std::string text = "-o line one\nline 'two' $(echo three) €";
    clipboard->set_text(text);
    EXPECT_EQ(clipboard->get_text(), text);
}

// A request the server refuses is caught and named, and the process goes on: Xlib's own handler
// would end it.
TEST_F(X11Test, ErrorTrapCatchesRefusedRequestsAndLeavesNoneBehind) {
    Display* holder = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(holder && other);
    const KeyCode key = XKeysymToKeycode(holder, XK_F12);
    XGrabKey(holder, key, ControlMask | Mod1Mask, DefaultRootWindow(holder), True, GrabModeAsync, GrabModeAsync);
    XSync(holder, False);
    {
        X11ErrorTrap trap(other);
        XGrabKey(other, key, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
        auto error = trap.check();
        ASSERT_TRUE(error.has_value());
        EXPECT_THAT(*error, ::testing::HasSubstr("BadAccess"));
        EXPECT_FALSE(trap.check().has_value()) << "an error is reported once";

        KeySym sym = XK_a;
        XChangeKeyboardMapping(other, 7, 1, &sym, 1);  // keycode below the server's minimum
        auto bad_value = trap.check();
        ASSERT_TRUE(bad_value.has_value());
        EXPECT_THAT(*bad_value, ::testing::HasSubstr("BadValue"));
    }
    {
        X11ErrorTrap trap(holder);
        XUngrabKey(holder, key, ControlMask | Mod1Mask, DefaultRootWindow(holder));
        EXPECT_FALSE(trap.check().has_value());
    }
    XCloseDisplay(other);
    XCloseDisplay(holder);
}

// Counts the actions of one listener; actions run on the listener's thread.
struct Fired {
    std::mutex mutex;
    std::vector<std::string> names;
    std::function<void()> action(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            names.push_back(name);
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return names.size();
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return names;
    }
};

// Another client's grab of Ctrl+Alt+`key` on the root window; true when the server granted it.
bool grab_elsewhere(Display* client, KeySym key) {
    X11ErrorTrap trap(client);
    XGrabKey(client, XKeysymToKeycode(client, key), ControlMask | Mod1Mask, DefaultRootWindow(client), True,
             GrabModeAsync, GrabModeAsync);
    return !trap.check().has_value();
}

TEST_F(X11Test, ShortcutsReachTheListenerWhateverLockKeysAreOnAndNotTheFocusedWindow) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    Fired fired;
    auto listener = make_x11_hotkey_listener();
    listener->start({{"ctrl+alt+s", fired.action("s")}, {"ctrl+alt+m", fired.action("m")}});

    x.run({"xdotool", "key", "ctrl+alt+s"});
    ASSERT_TRUE(zuvo::test::wait_until([&] { return fired.count() == 1; }, 10s));
    x.run({"xdotool", "key", "Num_Lock"});
    x.run({"xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(zuvo::test::wait_until([&] { return fired.count() == 2; }, 10s)) << "missed with Num Lock on";
    x.run({"xdotool", "key", "Num_Lock", "Caps_Lock"});
    x.run({"xdotool", "key", "ctrl+alt+s"});
    ASSERT_TRUE(zuvo::test::wait_until([&] { return fired.count() == 3; }, 10s)) << "missed with Caps Lock on";
    x.run({"xdotool", "key", "Caps_Lock"});
    // A key held down repeats after a moment; one press is still one action. Holding it is the test.
    x.run({"xdotool", "keydown", "ctrl+alt+s", "sleep", "1.5", "keyup", "s", "alt", "ctrl"});
    // Plain typing is not a shortcut, and proves the terminal got nothing before it.
    x.run({"xdotool", "type", "ok"});
    ASSERT_TRUE(zuvo::test::wait_until([&] { return read_file(typed) == "ok"; }, 10s)) << "'" << read_file(typed) << "'";
    EXPECT_EQ(fired.all(), (std::vector<std::string>{"s", "m", "s", "s"}));

    listener->stop();
    listener->stop();  // twice is harmless
    // Given back: another client can take the combination now.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    EXPECT_TRUE(grab_elsewhere(other, XK_s));
    XCloseDisplay(other);
}

TEST_F(X11Test, ACombinationHeldByAnotherClientFailsTheStartAndNoneStaysTaken) {
    Display* holder = XOpenDisplay(nullptr);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(grab_elsewhere(holder, XK_s));

    Fired fired;
    auto listener = make_x11_hotkey_listener();
    try {
        listener->start({{"ctrl+alt+x", fired.action("x")}, {"ctrl+alt+s", fired.action("s")}});
        FAIL() << "started although another client holds Ctrl+Alt+S";
    } catch (const PlatformError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Ctrl+Alt+S is taken by another program (BadAccess"));
    }
    // Ctrl+Alt+X, taken before the failure, was given back.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    EXPECT_TRUE(grab_elsewhere(other, XK_x));
    XCloseDisplay(other);
    XCloseDisplay(holder);

    // Once the holder has gone the same listener can start.
    listener->start({{"ctrl+alt+s", fired.action("s")}});
    x.run({"xdotool", "key", "ctrl+alt+s"});
    EXPECT_TRUE(zuvo::test::wait_until([&] { return fired.count() == 1; }, 10s));
}

TEST(X11HotkeysWithoutDisplay, StartSaysTheDisplayCannotBeOpened) {
    const char* saved = std::getenv("DISPLAY");
    std::string restore = saved ? saved : "";
    setenv("DISPLAY", ":999", 1);
    auto listener = make_x11_hotkey_listener();
    try {
        listener->start({{"ctrl+alt+s", [] {}}});
        ADD_FAILURE() << "started without a display";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "cannot open the X display :999.");
    }
    if (saved) setenv("DISPLAY", restore.c_str(), 1); else unsetenv("DISPLAY");
}

}  // namespace
}  // namespace zuvo
