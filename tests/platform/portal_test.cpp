// The desktop portal paths against a stand-in portal on a private bus, which checks each call
// against the portal's documented interface; and ydotool through a recording stand-in on PATH.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/factories.h"
#include "platform/fake.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/portal.h"
#include "platform/posix.h"
#include "platform/session.h"
#include "portal_stand_in.h"

namespace zuvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::PortalStandIn;
using fs_path = std::filesystem::path;

constexpr auto kDialog = std::chrono::seconds(20);
// X11 keysyms of the left Control, Return and left Shift keys. Printable ASCII needs no constants,
// since its keysyms equal the character codes.
constexpr int kCtrl = 0xffe3, kReturn = 0xff0d, kShift = 0xffe1;

using Keys = std::vector<std::pair<int, int>>;

// Each character becomes a press (1) and a release (0): "a" gives {97, 1}, {97, 0}. For ASCII
// only, as a character of several UTF-8 bytes would give one tap per byte.
Keys taps(const std::string& ascii) {
    Keys k;
    for (unsigned char c : ascii) k.insert(k.end(), {{c, 1}, {c, 0}});
    return k;
}
// Ctrl goes down before V and comes up after it; in any other order the program would see a plain
// "v".
Keys paste_keys() { return {{kCtrl, 1}, {'v', 1}, {'v', 0}, {kCtrl, 0}}; }
// What a new session sends before any text: a key the programs may miss while they take up the
// new keyboard.
Keys first_key() { return {{kShift, 1}, {kShift, 0}}; }
// Joins expected key sequences in the order they are sent; `a` is a copy, so the operands stay as
// they were.
Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The flag of a run says whether it must be pasted (true) or can be typed as keysyms (false).
TEST(TextRuns, AsciiIsTypedAndEverythingElseIsPastedInWholeRuns) {
    EXPECT_THAT(split_for_keysyms("héllo -x"),
                ElementsAre(TextRun{false, "h"}, TextRun{true, "é"}, TextRun{false, "llo -x"}));
    // The space is ASCII, so it parts the two words into runs of their own: three runs, not one
    // paste.
    EXPECT_THAT(split_for_keysyms("привет мир"), ElementsAre(TextRun{true, "привет"}, TextRun{false, " "},
                                                             TextRun{true, "мир"}));
    // Tab and line break count as typeable and do not cut the run.
    EXPECT_THAT(split_for_keysyms("a\tb\n"), ElementsAre(TextRun{false, "a\tb\n"}));
    // Empty text gives no run at all, not one empty run.
    EXPECT_THAT(split_for_keysyms(""), IsEmpty());
}

// One session serves all the calls below: the opening Shift tap and the portal's set-up calls are
// expected once, however much is typed.
TEST(RemoteDesktopPortal, OneKeyboardSessionTypesKeysymsAndPastesTheRestGivingTheClipboardBack) {
    PortalStandIn portal;
    auto clipboard = std::make_shared<FakeClipboard>();
    clipboard->text = "the user's own text";
    {
        // The keyboard lives in a block of its own because the log is expected to end with
        // "Session.Close", which comes only when the keyboard is gone.
        auto keyboard = make_portal_keyboard(start_remote_desktop(portal.address(), kDialog), clipboard);
        keyboard->type_text("hello -x");
        // A phrase with anything to paste is pasted whole: one wait for the program instead of one a run.
        keyboard->type_text("héllo мир -x");
        // A second paste, to show that the clipboard is read and given back anew for each one, not
        // remembered from the first.
        keyboard->type_text("привет");
        keyboard->press_key("enter");
        keyboard->press_combination({"ctrl", "a"});
        // The session asks for a keyboard only, so there is no pointer to scroll with; the call
        // must throw, not pass silently.
        EXPECT_THAT([&] { keyboard->scroll(120); }, ::testing::Throws<PlatformError>());
    }
    EXPECT_THAT(portal.violations(), IsEmpty());
    EXPECT_THAT(portal.calls(), ElementsAre("CreateSession", "SelectDevices.types", "SelectDevices", "Start",
                                            "Session.Close"));
    for (const auto& e : portal.entries())
        if (e.value("call", "") == "SelectDevices.types") {
            // The portal's device types are bits: 1 is the keyboard, 2 the pointer.
            EXPECT_EQ(e["types"], 1) << "keyboard only";
        }
    // "hello -x" is typed, the two texts with other letters show up only as Ctrl+V, and the
    // refused scroll leaves no key.
    EXPECT_THAT(portal.keysyms(), ElementsAreArray(first_key() + taps("hello -x") + paste_keys() + paste_keys() +
                                                   Keys{{kReturn, 1}, {kReturn, 0}} +
                                                   Keys{{kCtrl, 1}, {'a', 1}, {'a', 0}, {kCtrl, 0}}));
    // Each paste is a triple: read the user's text, set the phrase, put the user's text back.
    // Typing "hello -x" touches the clipboard not at all.
    EXPECT_THAT(clipboard->log, ElementsAre("get", "set:héllo мир -x", "set:the user's own text", "get", "set:привет",
                                            "set:the user's own text"));
}

// Actions up to a line break are gathered into one text; if anything in it needs pasting, the
// whole line is pasted, spaces included.
TEST(RemoteDesktopPortal, APhraseWithWordsToPasteIsOnePastePerLine) {
    PortalStandIn portal;
    auto clipboard = std::make_shared<FakeClipboard>();
    clipboard->text = "the user's own text";
    const auto word_pause = KeyAction::wait(std::chrono::milliseconds(1));
    {
        // Both phrases go through the same keyboard, so the second is typed without another
        // opening Shift tap.
        auto keyboard = make_portal_keyboard(start_remote_desktop(portal.address(), kDialog), clipboard);
        // As a phrase comes from the recognizer: the space before it, words, spaces, pauses, a line break.
        keyboard->type_actions({KeyAction::press("space"), KeyAction::type("Grüße"), KeyAction::press("space"),
                                word_pause, KeyAction::type("Привет"), KeyAction::press("space"), word_pause,
                                KeyAction::type("你好"), KeyAction::press("enter"), KeyAction::type("ok")});
        // Keysyms alone: typed key by key, no paste.
        keyboard->type_actions({KeyAction::press("space"), KeyAction::type("ab"), word_pause, KeyAction::press("space"),
                                KeyAction::type("c")});
    }
    EXPECT_THAT(portal.violations(), IsEmpty());
    // The line after the break has nothing to paste: its keys are typed.
    EXPECT_THAT(clipboard->log, ElementsAre("get", "set: Grüße Привет 你好", "set:the user's own text"));
    // The enter stays a real key between the pasted line and "ok" instead of becoming part of the
    // paste. Pauses leave no trace in the keys: " ab c" comes out as five plain taps.
    EXPECT_THAT(portal.keysyms(), ElementsAreArray(first_key() + paste_keys() + Keys{{kReturn, 1}, {kReturn, 0}} +
                                                   taps("ok") + taps(" ab c")));
}

// Each case stops the start at a different step. The error must carry the reason, and a session
// that was already created must be closed again.
TEST(RemoteDesktopPortal, ARefusedOrMissingPortalSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        // When false, the bus runs with no portal on it, so the bus itself answers with
        // ServiceUnknown.
        bool run_portal;
        const char* reason;
        // True where CreateSession had succeeded before the failure; when it fails itself, there
        // is no session to close.
        bool session_closed;
    } cases[] = {
        {{"--refuse", "Start:1"}, true, "the user declined", true},
        {{"--refuse", "SelectDevices:2"}, true, "ended the request at SelectDevices", true},
        {{"--refuse", "CreateSession:2"}, true, "ended the request at CreateSession", false},
        {{"--without", "RemoteDesktop"}, true, "UnknownMethod", false},
        {{}, false, "ServiceUnknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        PortalStandIn portal(c.args, c.run_portal);
        try {
            start_remote_desktop(portal.address(), kDialog);
            ADD_FAILURE() << "started";
        } catch (const PlatformError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
        EXPECT_THAT(portal.violations(), IsEmpty());
        const auto calls = portal.calls();
        // Exactly one close is wanted: none would leave the session open on the desktop, two would
        // close it twice.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Session.Close"), c.session_closed ? 1 : 0);
    }
}

// The desktop may end a session at any time. Typing must then throw, so that the caller learns the
// text was not typed.
TEST(RemoteDesktopPortal, ASessionTheDesktopEndedRefusesToTypeAndSaysSo) {
    PortalStandIn portal;
    auto keyboard = make_portal_keyboard(start_remote_desktop(portal.address(), kDialog), std::make_shared<FakeClipboard>());
    // Typing once first shows that the session worked, so the later failure can only come from its
    // end.
    keyboard->type_text("a");
    portal.control("CloseSessions");
    try {
        keyboard->type_text("b");
        ADD_FAILURE() << "typed into an ended session";
    } catch (const PlatformError& e) {
        EXPECT_THAT(e.what(), HasSubstr("ended Zuvo's remote-desktop session"));
    }
    // Nothing of "b" may have reached the portal, not even a press without its release.
    EXPECT_THAT(portal.keysyms(), ElementsAreArray(first_key() + taps("a")));
}

// A held shortcut (push-to-talk): Activated calls its action, Deactivated its release; a shortcut
// without a release takes no notice of Deactivated.
TEST(GlobalShortcutsPortal, AHeldShortcutHearsItsPressAtActivatedAndItsReleaseAtDeactivated) {
    PortalStandIn portal;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ran;
    // Makes an action that notes its name. `what` is captured by copy because the parameter is
    // gone when the action runs; the mutex, condition and list are captured by reference and must
    // outlive the listener's callbacks.
    auto record = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            ran.push_back(what);
            changed.notify_all();
        };
    };
    Hotkey held("F9", record("press"), "push-to-talk", "Hold to dictate, let go to type");
    // The release is set apart from the constructor's arguments; the toggle shortcut below is
    // given none.
    held.release = record("release");
    auto listener = make_portal_hotkey_listener(portal.address());
    listener->start({{"ctrl+alt+s", record("toggle"), "toggle-listening", "Start or stop listening"}, held});
    portal.control("Press", "push-to-talk");
    portal.control("Release", "push-to-talk");
    portal.control("Activate", "toggle-listening");
    {
        std::unique_lock lock(mutex);
        // The condition is checked before waiting, so actions that ran earlier are not missed.
        // Three are expected: press, release and toggle.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() >= 3; }));
    }
    // `ran` is read without the lock from here on, which relies on no action running after stop().
    listener->stop();
    EXPECT_THAT(ran, ElementsAre("press", "release", "toggle"));
    EXPECT_THAT(portal.violations(), IsEmpty());
}

TEST(GlobalShortcutsPortal, BindsTheShortcutsWithDescriptionsAndActivationRunsTheAction) {
    PortalStandIn portal;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ran;
    auto record = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            ran.push_back(what);
            changed.notify_all();
        };
    };
    auto listener = make_portal_hotkey_listener(portal.address());
    // Each entry holds the keys, the action, the id the portal knows the shortcut by and the
    // description shown to the user.
    listener->start({{"ctrl+alt+s", record("toggle"), "toggle-listening", "Start or stop listening"},
                     {"ctrl+alt+m", record("window"), "toggle-window", "Minimise or restore Zuvo's window"},
                     {"ctrl+alt+x", record("quit"), "quit", "Quit Zuvo"}});
    // Only two of the three are activated; "window" must therefore be missing from `ran`, which
    // shows that the id picks the action.
    portal.control("Activate", "toggle-listening");
    portal.control("Activate", "quit");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() >= 2; }));
    }
    // The log names the keys the desktop answered with.
    EXPECT_THAT(listener->facility(), HasSubstr("which bound Start or stop listening on CTRL+ALT+s, Minimise or "
                                                "restore Zuvo's window on CTRL+ALT+m, Quit Zuvo on CTRL+ALT+x"));
    listener->stop();
    EXPECT_THAT(ran, ElementsAre("toggle", "quit"));
    EXPECT_THAT(portal.violations(), IsEmpty());
    nlohmann::json bound;
    // The shortcuts are logged as an object keyed by id; if there were several such entries, the
    // last would count.
    for (const auto& e : portal.entries())
        if (e.value("call", "") == "BindShortcuts.shortcuts") bound = e["shortcuts"];
    EXPECT_EQ(bound["toggle-listening"]["description"], "Start or stop listening");
    // The keys are rewritten for the portal: modifiers in capitals, the key itself unchanged, so
    // "ctrl+alt+s" becomes "CTRL+ALT+s".
    EXPECT_EQ(bound["toggle-listening"]["preferred_trigger"], "CTRL+ALT+s");
    EXPECT_EQ(bound["quit"]["description"], "Quit Zuvo");
    EXPECT_EQ(bound.size(), 3u);
    // The shortcuts go in CreateSession as well, under a session token that stays the same from run
    // to run: KDE keeps each token's shortcuts apart.
    std::vector<std::string> sessions;
    // Only entries that name a session are gathered; exactly one is expected, so listening uses a
    // single session.
    for (const auto& e : portal.entries())
        if (e.contains("session")) sessions.push_back(e["session"]);
    ASSERT_EQ(sessions.size(), 1u);
    // Only the end is compared: a portal session path also holds the caller's bus name, which
    // differs between connections, before the token.
    EXPECT_THAT(sessions[0], ::testing::EndsWith("/zuvo_shortcuts"));
    for (const auto& e : portal.entries())
        EXPECT_FALSE(e.contains("dropped")) << e.dump();
}

// Two ways to go without shortcuts: the portal lacks the interface, or the binding is refused.
// Both messages must name the command the user can bind by hand instead.
TEST(GlobalShortcutsPortal, WithoutThePortalStartSaysHowToBindZuvoToggle) {
    for (bool declined : {false, true}) {
        PortalStandIn portal(declined ? std::vector<std::string>{"--refuse", "BindShortcuts:1"}
                                      : std::vector<std::string>{"--without", "GlobalShortcuts"});
        auto listener = make_portal_hotkey_listener(portal.address());
        try {
            // The action is empty because start() must throw before any shortcut could run it.
            listener->start({{"ctrl+alt+s", [] {}, "toggle-listening", "Start or stop listening"}});
            ADD_FAILURE() << "bound";
        } catch (const PlatformError& e) {
            EXPECT_THAT(e.what(), HasSubstr(declined ? "declined" : "offers no global shortcuts"));
            EXPECT_THAT(e.what(), HasSubstr("zuvo --toggle"));
        }
        // Called after a start() that threw, so the listener must accept a stop in that state too.
        listener->stop();
        EXPECT_THAT(portal.violations(), IsEmpty());
    }
}

// Which back end serves an interface, as xdg-desktop-portal's *.portal files say: only one made for
// this desktop counts, since 1.16 hands any desktop any installed back end.
TEST(PortalBackends, GlobalShortcutsCountOnlyFromTheDesktopsOwnBackEnd) {
    test::TempDir dir;
    const fs_path kde = dir / "kde", gnome = dir / "gnome", both = dir / "both", none = dir / "none";
    for (const auto& d : {kde, gnome, both, none}) std::filesystem::create_directory(d);
    const std::string kde_portal =
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
        "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=KDE\n";
    // Unlike the KDE file, this one has CRLF line ends and a lower-case UseIn. GNOME cases that
    // include it still expect a definite false, not "unknown".
    const std::string gnome_portal = "[portal]\r\nDBusName=org.freedesktop.impl.portal.desktop.gnome\r\n"
                                     "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;\r\nUseIn=gnome\r\n";
    test::write_file(kde / "kde.portal", kde_portal);
    test::write_file(gnome / "gnome.portal", gnome_portal);
    test::write_file(both / "kde.portal", kde_portal);
    test::write_file(both / "gnome.portal", gnome_portal);
    // A folder with files but no *.portal file must give the same answer as a missing folder.
    test::write_file(none / "README", "no portal files");
    const std::string gs = "org.freedesktop.impl.portal.GlobalShortcuts";
    struct Case {
        // In the form of XDG_CURRENT_DESKTOP: one name or several parted by colons, as in
        // "ubuntu:GNOME". Case does not matter: "kde" matches UseIn=KDE.
        std::string desktop;
        std::vector<fs_path> dirs;
        // Three answers: true or false when the portal files settle it, nullopt when there are
        // none to go by.
        std::optional<bool> offered;
    } cases[] = {
        {"KDE", {kde}, true},
        {"GNOME", {both}, false},  // KDE's back end is installed, but not GNOME's own
        {"ubuntu:GNOME", {gnome}, false},
        {"kde", {gnome, kde}, true},
        {"GNOME", {none}, std::nullopt},  // no portal files: nobody can tell
        {"GNOME", {dir / "missing"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace names the first folder only, so each case needs at least one.
        SCOPED_TRACE(c.desktop + " " + c.dirs[0].filename().string());
        EXPECT_EQ(desktop_backend_offers(gs, c.desktop, c.dirs), c.offered);
    }
    // The variable replaces the default folders; it is not put in front of them.
    EXPECT_EQ(portal_backend_dirs(test::env_of({{"XDG_DESKTOP_PORTAL_DIR", kde.string()}})), std::vector<fs_path>{kde});
    EXPECT_EQ(portal_backend_dirs(test::env_of({})),
              (std::vector<fs_path>{"/usr/local/share/xdg-desktop-portal/portals", "/usr/share/xdg-desktop-portal/portals"}));
}

// ydotool itself needs /dev/uinput and its daemon, which this machine lacks: a stand-in on PATH
// records each command line and what came on standard input.
class YdotoolStandIn {
public:
    // Puts the script's folder first on PATH for the whole process, so it must be made before the
    // keyboard under test runs a command.
    YdotoolStandIn() {
        const auto script = dir_ / "ydotool";
        // Writes one line per call: each argument in brackets, then, if the second is --file, the
        // standard input between < and >. Typing "ab" thus gives "[type][--file][-] <ab>".
        test::write_file(script, "#!/bin/sh\n"
                                 "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                                 "  if [ \"$2\" = --file ]; then printf ' <'; cat; printf '>'; fi; echo; } >> " +
                                     (dir_ / "calls").string() + "\n");
        ::chmod(script.c_str(), 0755);
        // The old PATH is kept to be put back later, and stays behind the new folder because the
        // script itself needs `cat`.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    // PATH belongs to the process, so it is put back for the tests that follow.
    ~YdotoolStandIn() { ::setenv("PATH", old_path_.c_str(), 1); }
    std::vector<std::string> calls() const { return test::read_lines(dir_ / "calls"); }

private:
    test::TempDir dir_;
    std::string old_path_;
};

// Unlike the portal keyboard, this one goes run by run: the typeable parts are typed and only "é"
// is pasted.
TEST(YdotoolKeyboard, TextGoesOnStandardInputAndWhatItCannotTypeIsPasted) {
    YdotoolStandIn ydotool;
    auto clipboard = std::make_shared<FakeClipboard>();
    clipboard->text = "kept";
    auto keyboard = make_ydotool_keyboard(std::make_shared<PosixRunner>(), clipboard);
    // The leading "-x" would look like an option on the command line; on standard input it is just
    // text.
    keyboard->type_text("-x héllo");
    keyboard->press_key("enter");
    keyboard->press_combination({"ctrl", "shift", "v"});
    // The paste is a key call between two type calls, which keeps the letters in order: "-x h",
    // "é", "llo".
    EXPECT_THAT(ydotool.calls(), ElementsAre("[type][--file][-] <-x h>", "[key][ctrl+v]", "[type][--file][-] <llo>",
                                             "[key][Enter]", "[key][ctrl+shift+v]"));
    // One paste, for "é" alone, and the user's text is back afterwards.
    EXPECT_THAT(clipboard->log, ElementsAre("get", "set:é", "set:kept"));
}

// Goes through the three states of a socket path: no file, a listening program, and a file whose
// program is gone.
TEST(YdotoolKeyboard, TheDaemonCountsAsReachableOnlyWhenItsSocketAnswers) {
    test::TempDir dir;
    const std::string path = (dir / "ydotool.sock").string();
    EXPECT_FALSE(socket_answers(path));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long and always ends it with a zero byte; the temporary
    // path has to fit in sun_path whole.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // No accept() is needed: once the socket listens, the kernel completes a connection by itself
    // and keeps it in the queue.
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(socket_answers(path));
    ::close(fd);
    // Closing a Unix socket does not remove its file, so a check that the file exists would
    // wrongly say yes here.
    EXPECT_FALSE(socket_answers(path)) << "a socket file left behind by a daemon that ended";

    // With no variable set, the default path is used; a set YDOTOOL_SOCKET is taken as it stands.
    EXPECT_EQ(ydotool_socket_path([](const std::string&) { return std::nullopt; }), "/tmp/.ydotool_socket");
    EXPECT_EQ(ydotool_socket_path([&](const std::string& n) -> std::optional<std::string> {
                  if (n == "YDOTOOL_SOCKET") return path;
                  return std::nullopt;
              }),
              path);
}

}  // namespace
}  // namespace zuvo
