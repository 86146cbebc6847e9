// Shortcut texts, and the fake listener the window tests drive.
#include <gmock/gmock.h>

#include <thread>

#include "platform/fake.h"
#include "platform/hotkeys.h"

namespace zuvo {
namespace {

// The flags are Ctrl and Alt, then Shift and Super. The shown form has a fixed modifier order
// whatever was typed, so "Alt+Control+X" becomes "Ctrl+Alt+X"; a single letter is kept in lower
// case and shown in upper case.
TEST(KeyCombinationTest, ParsesModifiersInAnyOrderAndCase) {
    struct Case {
        const char* text;
        KeyCombination expected;
        const char* shown;
    };
    const Case cases[] = {
        {"ctrl+alt+s", {true, true, false, false, "s"}, "Ctrl+Alt+S"},
        {"Alt+Control+X", {true, true, false, false, "x"}, "Ctrl+Alt+X"},
        {"shift+super+F5", {false, false, true, true, "F5"}, "Shift+Super+F5"},
        {"m", {false, false, false, false, "m"}, "M"},
        {"ctrl+space", {true, false, false, false, "space"}, "Ctrl+space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KeyCombination parsed = parse_combination(c.text);
        EXPECT_EQ(parsed, c.expected);
        EXPECT_EQ(display_name(parsed), c.shown);
    }
}

TEST(KeyCombinationTest, RefusesTextThatIsNotOneKeyWithModifiers) {
    // In turn: nothing, modifiers without a key, two keys, an empty part in the middle, at the end
    // and at the start.
    for (const char* text : {"", "ctrl+alt", "ctrl+a+b", "ctrl++s", "ctrl+alt+", "+s"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_combination(text), PlatformError);
    }
}

TEST(FakeHotkeyListenerTest, FiresRegisteredCombinationsOnAnotherThreadUntilStopped) {
    FakeHotkeyListener listener;
    std::thread::id fired_on;
    int fired = 0;
    // The action writes both variables without a lock, so the checks below depend on fire()
    // returning after the action has finished.
    listener.start({{"ctrl+alt+s", [&] {
                         fired_on = std::this_thread::get_id();
                         ++fired;
                     }}});
    // Order and case differ from the registered text, so the match is on the parsed combination.
    EXPECT_TRUE(listener.fire("Alt+Ctrl+S"));
    EXPECT_EQ(fired, 1);
    EXPECT_NE(fired_on, std::this_thread::get_id());
    EXPECT_FALSE(listener.fire("ctrl+alt+m"));
    listener.stop();
    EXPECT_FALSE(listener.fire("ctrl+alt+s"));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(listener.stops(), 1);
}

}  // namespace
}  // namespace zuvo
