// The X11 keyboard and the xclip clipboard against a real X server.
#include <gmock/gmock.h>

#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "platform/posix.h"
#include "platform/x11.h"
#include "test_util.h"
#include "x_session.h"

// libxdo asks Xkb for the keyboard map on every typed text, and for key names, and frees neither.
extern "C" const char* __lsan_default_suppressions() { return "leak:XkbGetMap\nleak:XKeysymToString\n"; }

namespace zuvo::platform {
namespace {

using namespace std::chrono_literals;
using zuvo::test::read_file;

class X11Test : public ::testing::Test {
protected:
    zuvo::test::TempDir dir;
    zuvo::test::XSession x;  // sets DISPLAY for this process
};

TEST_F(X11Test, TypesUnicodeTextAndKeysIntoTheFocusedWindow) {
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto keyboard = make_x11_keyboard();
    keyboard->type_text("Grüße, naïve €5");
    keyboard->press_key("space");
    keyboard->type_text("done");
    keyboard->press_key("enter");
    EXPECT_TRUE(zuvo::test::wait_until([&] { return read_file(typed) == "Grüße, naïve €5 done\n"; }, 10s))
        << "'" << read_file(typed) << "'";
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

}  // namespace
}  // namespace zuvo::platform
