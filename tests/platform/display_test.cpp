// Whether the toolkit could show a window, decided before it starts: every way of having no
// usable display is one sentence, never an abort.
#include <gmock/gmock.h>

#include <map>
#include <set>

#include "platform/session.h"
#include "test_util.h"

namespace zuvo {
namespace {

using ::testing::HasSubstr;

using test::env_of;

// Each case is an environment and the sentence expected for it. For example, WAYLAND_DISPLAY
// "wayland-1" in XDG_RUNTIME_DIR "/run/user/1000" gives the path "/run/user/1000/wayland-1", which
// is in wayland_up, so there is no problem; "wayland-7" gives a path that is not there and is
// reported by name.
TEST(DisplayProblem, EveryWayOfHavingNoDisplayIsNamedAndAReachableOneIsNot) {
    // What answers on this imaginary machine.
    const std::set<std::string> x_up = {":0"};
    const std::set<std::string> wayland_up = {"/run/user/1000/wayland-1"};
    // The probes replace real connection attempts, so the result does not depend on the display of
    // the machine running the test. They hold references to the two sets, which must outlive them.
    const DisplayProbes probes{[&](const std::string& d) { return x_up.count(d) > 0; },
                               [&](const std::string& s) { return wayland_up.count(s) > 0; }};
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> problem;  // a part of the sentence; absent: no problem
    } cases[] = {
        {"X11 display up", {{"DISPLAY", ":0"}}, std::nullopt},
        {"no DISPLAY", {}, "no X display is set (DISPLAY is empty)"},
        {"DISPLAY pointing nowhere", {{"DISPLAY", ":99"}}, "the X display ':99' cannot be opened"},
        {"wayland without any display",
         {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         "no Wayland display is set (WAYLAND_DISPLAY is empty and there is no compositor at "
         "'/run/user/1000/wayland-0')"},
        {"wayland without a runtime folder", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}},
         "no Wayland display can be found (XDG_RUNTIME_DIR is not set)"},
        {"wayland socket gone",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         "the Wayland display 'wayland-7' cannot be reached"},
        {"wayland up",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         std::nullopt},
        {"wayland up at an absolute path", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "/run/user/1000/wayland-1"}},
         std::nullopt},
        {"list falls back to X11", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, std::nullopt},
        {"list with neither", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":5"}},
         "no Wayland display can be found (XDG_RUNTIME_DIR is not set); the X display ':5' cannot be opened"},
        {"platform options are not part of the name", {{"QT_QPA_PLATFORM", "xcb:foo=1"}, {"DISPLAY", ":0"}}, std::nullopt},
        {"a platform without a display server", {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
    };
    // A platform list is a problem only if every entry fails. "wayland;xcb" with DISPLAY ":0"
    // passes through its second entry, while with ":5" both reasons appear, in list order and
    // joined by "; ".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = display_problem(env_of(c.env), probes);
        if (!c.problem) {
            // The message dereferences the optional, which is sound because it is built only when
            // a problem is present.
            EXPECT_FALSE(problem) << *problem;
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_THAT(*problem, HasSubstr(*c.problem));
        // A search for the last match limited to position 0 succeeds only if the sentence starts
        // with this text.
        EXPECT_EQ(problem->rfind("Zuvo cannot show its window: ", 0), 0u) << *problem;
        EXPECT_EQ(problem->find('\n'), std::string::npos);
    }
}

// The session picks the toolkit's platform; with no display at all, whichever it picks is refused.
TEST(DisplayProblem, AWaylandSessionWithoutADisplayIsRefusedWhateverThePlatformPicked) {
    // Both probes refuse everything, so no case can pass by way of a display that happens to be
    // running.
    const DisplayProbes nothing_up{[](const std::string&) { return false; }, [](const std::string&) { return false; }};
    for (const auto& env : std::vector<std::map<std::string, std::string>>{
             {{"XDG_SESSION_TYPE", "wayland"}},
             {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "/tmp/none"}},
             {{"XDG_SESSION_TYPE", "x11"}}}) {
        auto lookup = env_of(env);
        // The same two steps decide the platform from the session, here with no Wayland tools at
        // all.
        const auto means = choose_means(detect_session(lookup), WaylandTools{});
        auto with_platform = env;
        // An empty choice means the toolkit's default is left alone, so the variable is not set to
        // an empty string. The x11 case is then refused for its missing DISPLAY.
        if (!means.qt_platform.empty()) with_platform["QT_QPA_PLATFORM"] = means.qt_platform;
        EXPECT_TRUE(display_problem(env_of(with_platform), nothing_up));
    }
}

}  // namespace
}  // namespace zuvo
