/*
 * Checks how the program finds its means of typing, shortcuts, clipboard access and window listing
 * in a Wayland session, with no compositor and no real tools involved. Environment maps and tool
 * flags go through detect_session and then choose_means, and describe turns the result into the
 * log line that is compared. The keyboard and clipboard tests hand a fake program runner to a
 * factory, call the object it returns, and then read back the command lines and standard input the
 * runner kept. Fake answers are looked up by command line, so a test sets them before the call
 * that needs them and may change them between calls.
 */
#include <gmock/gmock.h>

#include <map>

#include "platform/application_list.h"
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/fake.h"
#include "platform/keyboard.h"
#include "platform/session.h"
#include "test_util.h"

namespace zuvo {
namespace {

using ::testing::HasSubstr;

using test::env_of;

TEST(Session, TheSessionAndItsMeansFollowFromTheEnvironmentAndTheTools) {
    // Only wtype and wl_clipboard are switched on. The portal and ydotool stay at their defaults,
    // which is why the GNOME and KDE rows expect no typing means although wtype is there.
    WaylandTools all;
    all.wtype = all.wl_clipboard = true;
    // A const object without an initializer compiles only while WaylandTools gives its members
    // defaults. Here those defaults stand for a system with no tools installed.
    const WaylandTools none;
    // One environment with the tools found in it, and the decisions expected from them. SWAYSOCK
    // leads to the compositor's IPC. The row that names sway as its desktop but has no socket
    // falls back to listing XWayland windows.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        WaylandTools tools;
        SessionKind kind;
        TypingMeans typing;
        ShortcutMeans shortcuts;
        ApplicationsMeans applications;
        // Empty leaves the choice to Qt in the X11 rows. In the Wayland rows it is "xcb" when
        // DISPLAY is set, so XWayland can be used, and "wayland" when it is not.
        const char* qt_platform;
    } cases[] = {
        {"X11 desktop", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, all,
         SessionKind::X11, TypingMeans::X11, ShortcutMeans::X11, ApplicationsMeans::X11, ""},
        {"nothing known stays X11", {}, all, SessionKind::Unknown, TypingMeans::X11, ShortcutMeans::X11,
         ApplicationsMeans::X11, ""},
        {"sway with XWayland",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"},
          {"XDG_CURRENT_DESKTOP", "sway"}},
         all, SessionKind::Wayland, TypingMeans::Wtype, ShortcutMeans::Remote, ApplicationsMeans::SwayIpc, "xcb"},
        {"sway without XWayland, no wtype",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/tmp/s.sock"}}, none, SessionKind::Wayland,
         TypingMeans::None, ShortcutMeans::Remote, ApplicationsMeans::SwayIpc, "wayland"},
        {"Hyprland by its desktop name", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, all,
         SessionKind::Wayland, TypingMeans::Wtype, ShortcutMeans::Remote, ApplicationsMeans::None, "wayland"},
        {"GNOME on Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         all, SessionKind::Wayland, TypingMeans::None, ShortcutMeans::Remote, ApplicationsMeans::XWaylandOnly, "xcb"},
        {"KDE on Wayland without XWayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, all,
         SessionKind::Wayland, TypingMeans::None, ShortcutMeans::Remote, ApplicationsMeans::None, "wayland"},
        {"a terminal that kept x11 from its login, inside a Wayland session",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"},
          {"XDG_CURRENT_DESKTOP", "sway"}},
         all, SessionKind::Wayland, TypingMeans::Wtype, ShortcutMeans::Remote, ApplicationsMeans::XWaylandOnly, "xcb"},
        {"wayland session type with no display at all", {{"XDG_SESSION_TYPE", "wayland"}}, all, SessionKind::Wayland,
         TypingMeans::None, ShortcutMeans::Remote, ApplicationsMeans::None, "wayland"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session comes from the environment alone and the tools enter in the second step, so
        // one session can be judged against several sets of tools, as further down.
        SessionInfo session = detect_session(env_of(c.env));
        SessionMeans means = choose_means(session, c.tools);
        EXPECT_EQ(session.kind, c.kind);
        EXPECT_EQ(means.typing, c.typing);
        EXPECT_EQ(means.shortcuts, c.shortcuts);
        EXPECT_EQ(means.applications, c.applications);
        EXPECT_EQ(means.qt_platform, c.qt_platform);
        std::string line = describe(session, means);
        EXPECT_THAT(line, HasSubstr("Typing through: "));
        // Compares two conditions and so checks both directions: a missing typing means must come
        // with a reason, and a working one must not carry a leftover reason.
        EXPECT_EQ(means.typing == TypingMeans::None, !means.typing_missing.empty());
    }
    // What the log says names the means and what to install.
    auto sway = detect_session(env_of({{"WAYLAND_DISPLAY", "w"}, {"SWAYSOCK", "/s"}, {"XDG_CURRENT_DESKTOP", "sway"}}));
    // The one place where the whole sentence is pinned. DISPLAY is absent from this environment,
    // hence "without XWayland" and "Windows through: Wayland". A change of wording in describe has
    // to be repeated here.
    EXPECT_EQ(describe(sway, choose_means(sway, all)),
              "Session: Wayland (sway, without XWayland). Typing through: wtype (virtual-keyboard protocol). "
              "Shortcuts through: none of Zuvo's own; bind `zuvo --toggle` in the desktop's keyboard settings. "
              "Open applications through: the compositor's IPC (get_tree). Scrolling: not available. "
              "Windows through: Wayland.");
    // The same session without tools: the log must tell the user what to install, not just that
    // typing is impossible.
    EXPECT_THAT(describe(sway, choose_means(sway, none)), HasSubstr("Typing through: nothing: install wtype"));
}

// The order of preference for typing, where a later means is taken only when the earlier ones
// fail. On GNOME it is portal, ydotool, nothing; on sway wtype comes ahead of the portal even when
// both are available.
TEST(Session, GnomeAndKdeFallFromThePortalToYdotoolToNothingAndTheLogSaysWhy) {
    auto gnome = detect_session(env_of({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}));
    // SWAYSOCK is enough to be treated as sway; no desktop name is given.
    auto sway = detect_session(env_of({{"WAYLAND_DISPLAY", "w"}, {"SWAYSOCK", "/s"}}));
    // Goes in as the reason the portal is missing and must come out again in the log line, both
    // when ydotool takes over and when nothing is left.
    const std::string declined = "the user declined the desktop's remote-control request";
    // Built by a call rather than in place: GCC 12 warns falsely (-Wmaybe-uninitialized) on the
    // array's clean-up otherwise.
    auto tools = [](bool wtype, bool wl_clipboard, bool remote_desktop, const std::string& missing, bool ydotool,
                    bool global_shortcuts) {
        // The arguments are positional and mostly bool, so their order matters. For example,
        // tools(false, true, false, declined, true, false) means no wtype, wl-clipboard present,
        // portal refused with its reason, ydotool usable, and no global-shortcuts portal.
        WaylandTools t;
        t.wtype = wtype;
        t.wl_clipboard = wl_clipboard;
        t.remote_desktop = remote_desktop;
        t.remote_desktop_missing = missing;
        t.ydotool = ydotool;
        t.global_shortcuts = global_shortcuts;
        return t;
    };
    struct Case {
        const char* name;
        SessionInfo session;
        WaylandTools tools;
        TypingMeans typing;
        // Depends on the global_shortcuts flag and not on how typing is done: the fourth row types
        // through wtype and still gets its shortcuts from the portal.
        ShortcutMeans shortcuts;
        std::vector<std::string> said;  // in the log line
    };
    const std::vector<Case> cases = {
        {"portal granted, shortcuts offered", gnome, tools(false, true, true, "", false, true), TypingMeans::Portal,
         ShortcutMeans::Portal,
         {"Typing through: the remote-desktop portal", "Shortcuts through: the global-shortcuts portal"}},
        {"portal declined, ydotool's daemon answers", gnome, tools(false, true, false, declined, true, false),
         TypingMeans::Ydotool, ShortcutMeans::Remote,
         {"Typing through: ydotool (kernel uinput), because the remote-desktop portal: " + declined,
          "bind `zuvo --toggle`"}},
        {"portal declined, no ydotool", gnome, tools(false, true, false, declined, false, false), TypingMeans::None,
         ShortcutMeans::Remote, {"Typing through: nothing: allow Zuvo's remote-control request", "ydotoold", declined}},
        {"wtype still comes first on wlroots", sway, tools(true, true, true, "", true, true), TypingMeans::Wtype,
         ShortcutMeans::Portal, {"Typing through: wtype"}},
        {"wlroots without wtype takes the portal", sway, tools(false, true, true, "", false, false),
         TypingMeans::Portal, ShortcutMeans::Remote, {"Typing through: the remote-desktop portal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionMeans means = choose_means(c.session, c.tools);
        EXPECT_EQ(means.typing, c.typing);
        EXPECT_EQ(means.shortcuts, c.shortcuts);
        const std::string line = describe(c.session, means);
        // Fragments are compared here so that a row fails only for the part it is about; the full
        // sentence is checked in the test above.
        for (const auto& part : c.said) EXPECT_THAT(line, HasSubstr(part));
    }
}

// Text goes to "wtype -", which reads standard input, so words that look like options are typed
// and not obeyed. Key names are translated on the way: "enter" becomes Return.
TEST(WtypeKeyboard, TextTravelsOnStandardInputAndKeysByTheirXkbNames) {
    auto runner = std::make_shared<FakeRunner>();
    runner->answers["wtype -"] = {0, false, "", ""};
    runner->answers["wtype -k Return"] = {0, false, "", ""};
    // Modifiers are pressed in the given order and released in reverse around the key: ctrl down,
    // shift down, v, shift up, ctrl up. A missing release would leave a modifier held in the
    // session.
    runner->answers["wtype -M ctrl -M shift -k v -m shift -m ctrl"] = {0, false, "", ""};
    auto keyboard = make_wtype_keyboard(runner);
    // The first two texts would be options if they were arguments; the third mixes accents,
    // Cyrillic, Chinese and the euro sign to show that the bytes pass unchanged.
    for (const std::string text : {"-k Return", "--help", "Grüße, Привет, 你好 €5"}) keyboard->type_text(text);
    keyboard->press_key("enter");
    keyboard->press_combination({"ctrl", "shift", "v"});
    // Three texts, one key and one combination make five runs. It is an ASSERT because the lines
    // below index into the list.
    ASSERT_EQ(runner->runs.size(), 5u);
    EXPECT_EQ(runner->runs[0].second.input, "-k Return");
    EXPECT_EQ(runner->runs[1].second.input, "--help");
    EXPECT_EQ(runner->runs[2].second.input, "Grüße, Привет, 你好 €5");
    EXPECT_EQ(runner->runs[3].first, "wtype -k Return");
    EXPECT_EQ(runner->runs[4].first, "wtype -M ctrl -M shift -k v -m shift -m ctrl");
    EXPECT_FALSE(keyboard->unavailable());

    // A failure says why; the wheel is refused rather than imitated with keys.
    runner->answers["wtype -"] = {1, false, "", "Compositor does not support the virtual keyboard protocol\n"};
    // The first line of the tool's error output goes into the message in parentheses, without its
    // line break, so that the message stays one sentence.
    try {
        keyboard->type_text("x");
        ADD_FAILURE() << "no failure";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "wtype could not type (Compositor does not support the virtual keyboard protocol).");
    }
    EXPECT_THROW(keyboard->scroll(120), PlatformError);
    // Five runs from before plus the failed text make six, so the refused scroll started no
    // program.
    EXPECT_EQ(runner->runs.size(), 6u);
}

// Every program run succeeds and is kept as its arguments.
struct RecordingRunner : ProgramRunner {
    // The options are dropped, so text sent on standard input would not be seen here. The tests
    // using this runner expect text among the arguments.
    RunResult run(const std::vector<std::string>& argv, const RunOptions&) override {
        // Kept as a list, not as one joined string, so that the boundaries between arguments can
        // be compared.
        runs.push_back(argv);
        return {0, false, "", ""};
    }
    std::vector<std::vector<std::string>> runs;
};

// A phrase goes in one wtype run: keys of separate runs race each other in the compositor.
TEST(WtypeKeyboard, APhrasesActionsGoInOneRunWithItsPausesAndNoTextReadAsAnOption) {
    using K = KeyAction;
    // Shared by all rows together with the keyboard, so the recorded runs have to be cleared
    // before each row.
    auto runner = std::make_shared<RecordingRunner>();
    auto keyboard = make_wtype_keyboard(runner);
    struct Case {
        const char* what;
        KeyActions actions;
        // In the row with leading dashes, "-k" becomes the key minus and then "k". After the
        // space, "--help", "-x" and "-" join to "--help-x-": its two leading dashes become two
        // minus keys and "help-x-" follows as text, its inner dashes untouched. A pause is given
        // in milliseconds after "-s", and a pause of zero is left out.
        std::vector<std::string> argv;
    } cases[] = {
        {"words, spaces, pauses and Enter",
         {K::press("space"), K::type("He"), K::press("space"), K::wait(std::chrono::milliseconds(50)), K::type("was"),
          K::press("enter")},
         {"wtype", "-k", "space", "He", "-k", "space", "-s", "50", "was", "-k", "Return"}},
        // wtype puts a space between two texts in a row: they are one argument.
        {"texts in a row", {K::type("Grüße"), K::type(", Привет")}, {"wtype", "Grüße, Привет"}},
        // An argument that starts with a dash would be an option.
        {"leading dashes", {K::type("-k"), K::press("space"), K::type("--help"), K::type("-x"), K::type("-")},
         {"wtype", "-k", "minus", "k", "-k", "space", "-k", "minus", "-k", "minus", "help-x-"}},
        {"nothing to pause", {K::wait(std::chrono::milliseconds(0)), K::type("a-b")}, {"wtype", "a-b"}},
    };
    for (const auto& c : cases) {
        runner->runs.clear();
        keyboard->type_actions(c.actions);
        // Stops the test before runs[0] is read, and is the point of the test: however many
        // actions a phrase has, they share one run.
        ASSERT_EQ(runner->runs.size(), 1u) << c.what;
        EXPECT_EQ(runner->runs[0], c.argv) << c.what;
    }
    // Nothing to do runs nothing.
    runner->runs.clear();
    keyboard->type_actions({});
    EXPECT_TRUE(runner->runs.empty());
}

// A phrase far longer than one command line may be goes in several runs, cut between whole
// characters, and every character arrives once.
TEST(WtypeKeyboard, AHugePhraseIsCutIntoRunsTheSystemAccepts) {
    // Real programs are not started, so the size limit has to be kept by the keyboard's own
    // cutting and not by a failing system call.
    auto runner = std::make_shared<RecordingRunner>();
    auto keyboard = make_wtype_keyboard(runner);
    // One repeat is 20 bytes in UTF-8: 12 for the first word, 6 for the second and 2 spaces. The
    // loop ends at 307200 bytes, which needs at least five runs of 64 KiB.
    std::string text;
    while (text.size() < 300 * 1024) text += "Привет мир ";
    keyboard->type_actions({KeyAction::type(text)});
    ASSERT_GT(runner->runs.size(), 1u);
    std::string typed;
    for (const auto& argv : runner->runs) {
        // The program name and one piece of text: the pieces carry no option and no pause.
        ASSERT_EQ(argv.size(), 2u);
        EXPECT_EQ(argv[0], "wtype");
        // Linux accepts 128 KiB in a single argument with 4 KiB pages, so 64 KiB leaves a wide
        // margin.
        EXPECT_LE(argv[1].size(), 64u * 1024u);
        typed += argv[1];
    }
    // Joining the pieces in run order shows up a lost, doubled or reordered piece.
    EXPECT_EQ(typed, text);
}

TEST(UnavailableKeyboard, EveryCallFailsWithTheReasonAndNothingRuns) {
    // The factory takes only the reason and no runner. The reason comes back unchanged from
    // unavailable(), so callers can show it before they try to type.
    auto keyboard = make_unavailable_keyboard("Nothing can type in this Wayland session: install wtype.");
    EXPECT_EQ(keyboard->unavailable(), "Nothing can type in this Wayland session: install wtype.");
    EXPECT_THROW(keyboard->type_text("hello"), PlatformError);
    EXPECT_THROW(keyboard->press_key("enter"), PlatformError);
}

TEST(WlClipboard, TheSelectionIsReadFromPrimaryAndTextTravelsOnStandardInput) {
    auto runner = std::make_shared<FakeRunner>();
    // A selection is read in two steps: the offered types are listed first and the text is fetched
    // after that. Both commands need "--primary", or they would read the ordinary clipboard.
    runner->answers["wl-paste --list-types --primary"] = {0, false, "text/plain;charset=utf-8\n", ""};
    runner->answers["wl-paste --no-newline --primary"] = {0, false, "selected words", ""};
    runner->answers["wl-copy"] = {0, false, "", ""};
    auto clipboard = make_wl_clipboard(runner);
    EXPECT_EQ(clipboard->get_selection(), "selected words");
    clipboard->set_text("$(rm -rf ~)");
    EXPECT_EQ(runner->runs.back().first, "wl-copy");
    // Shell syntax arrives as plain text, because it travels on standard input and is not part of
    // the command line checked above.
    EXPECT_EQ(runner->runs.back().second.input, "$(rm -rf ~)");
    // Nothing selected: wl-paste fails, and that is an empty selection.
    runner->answers["wl-paste --list-types --primary"] = {1, false, "", "No selection\n"};
    EXPECT_EQ(clipboard->get_selection(), "");
}

// One paste is a fixed sequence: look at the user's clipboard, read its text if there is any,
// offer the new text for a single paste, press the paste keys in the callback, look until the
// offer is gone, then restore.
TEST(WlClipboard, APasteOffersTheTextOnceAndPutsTheUsersClipboardBackAfterItWasTaken) {
    using Commands = std::vector<std::string>;
    struct Case {
        const char* name;
        RunResult types;  // wl-paste --list-types of the user's clipboard
        Commands before;  // what is run before the offer
        // Plain wl-copy writes the saved text back. "--clear" is for a clipboard that held
        // nothing, since copying an empty text would still leave an offer behind.
        const char* restore;
    } cases[] = {
        {"text on the clipboard comes back", {0, false, "text/plain;charset=utf-8\n", ""},
         {"wl-paste --list-types", "wl-paste --no-newline"}, "wl-copy"},
        {"an empty clipboard is emptied again", {1, false, "", "Nothing is copied\n"}, {"wl-paste --list-types"},
         "wl-copy --clear"},
        // KWin 5.27 names no selection to a new client while the clipboard is empty: wl-paste
        // waits for ever, and a short wait is the answer.
        {"a clipboard the compositor never names counts as empty", {-1, true, "", ""}, {"wl-paste --list-types"},
         "wl-copy --clear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each row, because the callback below replaces the answer for the list
        // of types.
        auto runner = std::make_shared<FakeRunner>();
        runner->answers["wl-paste --list-types"] = c.types;
        runner->answers["wl-paste --no-newline"] = {0, false, "the user's words", ""};
        runner->answers["wl-copy --paste-once"] = {0, false, "", ""};
        runner->answers[c.restore] = {0, false, "", ""};
        size_t runs_at_paste = 0;
        make_wl_clipboard(runner)->paste_once("привет",
                                              [&] {
                                                  // Taken inside the callback, this count shows which
                                                  // commands had already run when the paste keys would
                                                  // be pressed.
                                                  runs_at_paste = runner->runs.size();
                                                  // The paste took it.
                                                  runner->answers["wl-paste --list-types"] = {1, false, "", "No selection\n"};
                                              },
                                              std::chrono::milliseconds(500));
        Commands commands;
        for (const auto& [command, options] : runner->runs) commands.push_back(command);
        Commands expected = c.before;
        // For the text row this makes five commands, two before the offer and three from the offer
        // on; the other rows make four. Restoring before the types were looked at again could
        // replace the offer before the target had read it.
        expected.insert(expected.end(), {"wl-copy --paste-once", "wl-paste --list-types", c.restore});
        EXPECT_THAT(commands, ::testing::ElementsAreArray(expected));
        EXPECT_EQ(runs_at_paste, c.before.size() + 1) << "the paste keys come after the offer and before the wait";
        // The offer follows directly on the commands in before, so their number is its index.
        EXPECT_EQ(runner->runs[c.before.size()].second.input, "привет");
        if (std::string(c.restore) == "wl-copy") {
            EXPECT_EQ(runner->runs.back().second.input, "the user's words");
        }
        for (const auto& [command, options] : runner->runs) {
            if (command == "wl-paste --list-types") {
                // A run without a time limit counts as one hour and fails. The limit matters
                // because wl-paste may wait without end on an empty clipboard, both before the
                // offer and after it.
                EXPECT_LE(options.timeout.value_or(std::chrono::hours(1)), std::chrono::seconds(1)) << "a stall per paste";
            }
        }
    }
}

TEST(SwayTree, WindowsAreNamedByAppIdOrTheirX11Class) {
    // A trimmed get_tree reply: an output, a workspace, a tiled Wayland window, a tabbed container
    // with an XWayland window, and a floating window.
    const std::string tree = R"({"id":1,"type":"root","name":"root","nodes":[
      {"id":2,"type":"output","name":"HEADLESS-1","nodes":[
        {"id":3,"type":"workspace","name":"1","nodes":[
          {"id":4,"type":"con","app_id":"foot","pid":100,"nodes":[]},
          {"id":5,"type":"con","app_id":null,"layout":"tabbed","nodes":[
            {"id":6,"type":"con","app_id":null,"pid":101,"window_properties":{"class":"XTerm","instance":"xterm"},"nodes":[]}
          ]}],
         "floating_nodes":[{"id":7,"type":"floating_con","app_id":"org.gnome.Calculator","nodes":[]}]}]}]})";
    // The tabbed container has a null app_id and no window class, so it adds no name of its own,
    // yet the window inside it is found. Tiled windows come before floating ones, in tree order.
    EXPECT_EQ(parse_sway_tree(tree), (std::vector<std::string>{"foot", "XTerm", "org.gnome.Calculator"}));
    // A tree without windows is a valid answer and gives an empty list.
    EXPECT_TRUE(parse_sway_tree(R"({"id":1,"type":"root","nodes":[]})").empty());
    // A reply cut short must surface as the platform's own error type, not as an exception of the
    // JSON parser.
    EXPECT_THROW(parse_sway_tree("[1,2"), PlatformError);
}

}  // namespace
}  // namespace zuvo
