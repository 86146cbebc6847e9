// The installed zuvo program on a real X display with a window manager: real windows, real key
// events from xdotool, real speech audio through the offline engine.
#include <gmock/gmock.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <regex>
#include <thread>

#include "base/text.h"
#include "installed_zuvo.h"
#include "platform/posix.h"
#include "platform/x11_error_trap.h"
#include "speech_audio.h"
#include "store_helpers.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class MainWindowE2E : public ::testing::Test {
protected:
    MainWindowE2E() : prefix(fs::path(ZUVO_BUILD_DIR) / "e2e-installs" / test_name()) {
        fs::remove_all(prefix);
        exe = install_zuvo_into(prefix);
        fs::create_directories(dir / "home");
    }

    ~MainWindowE2E() override {
        if (HasFailure()) std::cerr << "--- log ---\n" << log() << "\n--- output ---\n" << read_file(dir / "out.txt") << "\n";
    }

    static std::string test_name() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name();
    }

    std::unique_ptr<ChildProcess> launch(const fs::path& speech, const std::map<std::string, std::string>& more = {}) {
        auto env = x.env();
        for (const auto& [k, v] : more) env[k] = v;
        env["HOME"] = (dir / "home").string();
        env["ZUVO_SPEECH_ENGINE"] = "local";
        env["ZUVO_AUDIO_INPUT"] = speech.string();
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        // The leak check at exit stops every thread with a tracer that now and then crashes on
        // the toolkit's threads ("Tracer caught signal 11") and turns a clean exit into status 1.
        // Leaks are checked by the unit and widget tests; here the exit status must be the program's.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        env.erase("QT_QPA_PLATFORM");
        env["QT_QPA_PLATFORM"] = "xcb";
        return std::make_unique<ChildProcess>(std::vector<std::string>{exe.string()}, env, dir / "out.txt");
    }

    // The window's id once it is mapped.
    std::string wait_for_window() {
        std::string id = x.run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vocette$"}, 90s);
        return id.substr(0, id.find('\n'));
    }

    Geometry geometry(const std::string& id) {
        std::string out = x.run({"xdotool", "getwindowgeometry", "--shell", id});
        Geometry g;
        std::smatch m;
        auto value = [&](const char* key) {
            std::regex re(std::string(key) + "=(-?[0-9]+)");
            return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
        };
        g.x = value("X");
        g.y = value("Y");
        g.width = value("WIDTH");
        g.height = value("HEIGHT");
        return g;
    }

    std::string log() { return read_file(prefix / "bin/app_log.txt"); }
    bool log_has(const std::string& text) { return log().find(text) != std::string::npos; }

    std::vector<SpeechLogRow> stored() { return test::stored_phrases(dir / "home/.zuvo/zuvo.db").first; }

    void quit_with_ctrl_alt_x(ChildProcess& zuvo) {
        x.run({"xdotool", "key", "ctrl+alt+x"});
        EXPECT_EQ(zuvo.wait(60s), 0);
    }

    fs::path prefix;
    fs::path exe;
    TempDir dir;
    XSession x;
};

TEST_F(MainWindowE2E, TheWindowIsFramelessAboveOthersAndCanBeMinimisedAndRestoredWithCtrlAltM) {
    make_speech_wav("hello", dir / "speech.wav", 30);
    auto terminal = x.open_xterm_writing_to(dir / "typed.txt");
    auto zuvo = launch(dir / "speech.wav");
    std::string id = wait_for_window();
    ASSERT_TRUE(wait_until([&] { return log_has("Writing mode enabled"); }, 60s)) << log();

    Geometry g = geometry(id);
    EXPECT_EQ(g.x, 20);
    EXPECT_EQ(g.y, (800 - 650) / 2);
    EXPECT_EQ(g.width, 400);
    EXPECT_LT(g.height, 650);
    EXPECT_GE(g.height, 200);

    std::string props = x.run({"xprop", "-id", id});
    EXPECT_THAT(props, HasSubstr("_NET_WM_STATE_ABOVE"));
    // Motif hints: the decorations flag set and no decorations.
    EXPECT_THAT(props, ::testing::ContainsRegex("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = 0x[0-9a-f]*[2367abef], 0x[0-9a-f]+, 0x0,"));
    EXPECT_THAT(props, HasSubstr("Client accepts input or input focus: False"));
    // The terminal had the focus and keeps it; the window is stacked above it all the same.
    EXPECT_EQ(x.run({"xdotool", "getwindowfocus"}).substr(0, terminal.size()), terminal);
    x.run({"xdotool", "windowraise", terminal});
    std::string stacking = x.run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    auto hex = [](const std::string& decimal) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%lx", std::stoul(decimal));
        return std::string(buffer);
    };
    ASSERT_THAT(stacking, HasSubstr(hex(id)));
    EXPECT_GT(stacking.find(hex(id)), stacking.find(hex(terminal))) << stacking;

    fs::create_directories(ZUVO_ARTEFACT_DIR);
    x.run({"import", "-window", "root", std::string(ZUVO_ARTEFACT_DIR) + "/main_window.png"}, 30s);

    auto map_state = [&] { return x.run({"xwininfo", "-id", id}); };
    x.run({"xdotool", "key", "ctrl+alt+m"});
    EXPECT_TRUE(wait_until([&] { return map_state().find("IsUnMapped") != std::string::npos; }, 20s)) << map_state();
    x.run({"xdotool", "key", "ctrl+alt+m"});
    EXPECT_TRUE(wait_until([&] { return map_state().find("IsViewable") != std::string::npos; }, 20s)) << map_state();

    quit_with_ctrl_alt_x(*zuvo);
}

TEST_F(MainWindowE2E, CtrlAltSWithATerminalFocusedTypesThePhraseThereAndStoresIt) {
    make_speech_wav("hello world this is a test of dictation", dir / "speech.wav", 30);
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto zuvo = launch(dir / "speech.wav");
    wait_for_window();
    ASSERT_TRUE(wait_until([&] { return log_has("Ctrl+Alt+X: Exit"); }, 60s)) << log();

    x.run({"xdotool", "key", "ctrl+alt+s"});
    ASSERT_TRUE(wait_until([&] { return !stored().empty(); }, 120s)) << log();
    const std::string phrase = stored().front().speech_text;
    // The offline model hears the synthetic voice's first word wrong as often as not; a capital
    // starts the sentence.
    EXPECT_THAT(to_lower(phrase), HasSubstr("world"));
    EXPECT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 20s)) << "typed '" << read_file(typed) << "'";
    // The report follows the typing, so it may come a moment after the text.
    EXPECT_TRUE(wait_until([&] { return log_has("INFO - Recognized: " + phrase); }, 20s)) << log();

    quit_with_ctrl_alt_x(*zuvo);
    EXPECT_EQ(stored().size(), 1u);
}

// Push-to-talk on F9: xdotool holds the key (pressed again meanwhile, as auto-repeat does) over the
// speech and well past its end; nothing is typed until the key is let go, then the phrase is, once.
TEST_F(MainWindowE2E, HoldingThePushToTalkKeyTypesThePhraseRightAfterTheReleaseAndNotBefore) {
    make_speech_wav("hello world this is a test of dictation", dir / "speech.wav", 0);
    const double spoken = static_cast<double>(read_wav_samples(dir / "speech.wav").size()) / 16000.0;
    // The input opens with the shortcuts; the speech starts 8 s later, well after the press.
    x.run({"sox", (dir / "speech.wav").string(), (dir / "padded.wav").string(), "pad", "8", "30"});
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    auto zuvo = launch(dir / "padded.wav", {{"ZUVO_SHORTCUT_PUSH_TO_TALK", "F9"}});
    wait_for_window();
    ASSERT_TRUE(wait_until([&] { return log_has("F9: Push to talk (hold)"); }, 60s)) << log();
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return log_has("Writing mode enabled"); }, 60s)) << log();

    std::this_thread::sleep_until(opened + 6s);
    x.run({"xdotool", "keydown", "F9"});
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(300ms);
        x.run({"xdotool", "keydown", "F9"});
    }
    // Over the speech and 1.5 s of silence after it, which would have ended a phrase by now.
    std::this_thread::sleep_until(opened + 8s + std::chrono::milliseconds(static_cast<int>(spoken * 1000)) + 1500ms);
    EXPECT_EQ(read_file(typed), "") << "typed while the key was held";
    EXPECT_TRUE(stored().empty());
    x.run({"xdotool", "keyup", "F9"});
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return !read_file(typed).empty(); }, 30s)) << log();
    std::cerr << "release to first key typed: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released).count()
              << " ms (a poll every few ms, under the sanitizers)\n";
    ASSERT_TRUE(wait_until([&] { return !stored().empty(); }, 30s)) << log();
    const std::string phrase = stored().front().speech_text;
    EXPECT_THAT(to_lower(phrase), HasSubstr("world"));
    EXPECT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 20s)) << "typed '" << read_file(typed) << "'";

    // The repeats made no second utterance.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(read_file(typed), phrase);
    quit_with_ctrl_alt_x(*zuvo);
}

TEST_F(MainWindowE2E, AClickOnStartLeavesTheFocusWithTheTerminalWhereTheDictationLands) {
    make_speech_wav("hello world this is a test of dictation", dir / "speech.wav", 30);
    auto typed = dir / "typed.txt";
    std::string terminal = x.open_xterm_writing_to(typed);
    auto zuvo = launch(dir / "speech.wav");
    std::string id = wait_for_window();
    ASSERT_TRUE(wait_until([&] { return log_has("Writing mode enabled"); }, 60s)) << log();

    Geometry g = geometry(id);
    // The Start control: centred in the header row, 8 pixels in and 10 down from the window's corner.
    const int start_x = g.x + 8 + 192, start_y = g.y + 10 + 18;
    x.run({"xdotool", "mousemove", std::to_string(start_x), std::to_string(start_y), "click", "1"});
    ASSERT_TRUE(wait_until([&] { return log_has("Ready to recognize speech"); }, 60s)) << log();
    EXPECT_EQ(x.run({"xdotool", "getwindowfocus"}).substr(0, terminal.size()), terminal);
    // Away from the window, so that no press lands on it by chance.
    x.move_pointer(700, 500);

    ASSERT_TRUE(wait_until([&] { return !stored().empty(); }, 120s)) << log();
    const std::string phrase = stored().front().speech_text;
    EXPECT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 20s)) << "typed '" << read_file(typed) << "'";
    // Listening went on: the blank typed between two words pressed nothing in the window.
    EXPECT_EQ(count_occurrences(log(), "Starting offline speech recognition..."), 1u) << log();
    EXPECT_FALSE(log_has("Writing mode disabled"));
    quit_with_ctrl_alt_x(*zuvo);
}

TEST_F(MainWindowE2E, ShortcutsHeldByAnotherClientAreReportedAndTheProgramRunsOn) {
    Display* holder = XOpenDisplay(x.display().c_str());
    ASSERT_NE(holder, nullptr);
    {
        X11ErrorTrap trap(holder);
        XGrabKey(holder, XKeysymToKeycode(holder, XK_s), ControlMask | Mod1Mask, DefaultRootWindow(holder), True,
                 GrabModeAsync, GrabModeAsync);
        ASSERT_FALSE(trap.check().has_value());
    }
    make_speech_wav("hello", dir / "speech.wav", 30);
    auto zuvo = launch(dir / "speech.wav");
    std::string id = wait_for_window();
    ASSERT_TRUE(wait_until([&] { return log_has("Writing mode enabled"); }, 60s)) << log();
    EXPECT_TRUE(log_has("INFO - Could not register shortcuts: Ctrl+Alt+S is taken by another program (BadAccess"))
        << log();
    EXPECT_FALSE(log_has("Keyboard shortcuts enabled"));
    EXPECT_FALSE(zuvo->wait(0ms).has_value()) << "the program ended";

    // Without shortcuts the window's own close request still quits cleanly.
    x.run({"wmctrl", "-i", "-c", id});
    EXPECT_EQ(zuvo->wait(60s), 0);
    XCloseDisplay(holder);
}

TEST_F(MainWindowE2E, TheNotesWindowLeavesTheFocusWithTheTerminalAndSettingsOpenAboveIt) {
    make_speech_wav("hello", dir / "speech.wav", 30);
    auto terminal = x.open_xterm_writing_to(dir / "typed.txt");
    auto zuvo = launch(dir / "speech.wav");
    std::string id = wait_for_window();
    ASSERT_TRUE(wait_until([&] { return log_has("Writing mode enabled"); }, 60s)) << log();
    const Geometry g = geometry(id);
    // "Open AI Notes": the notes row's button, 20 pixels into the frame, under the header and status card.
    x.run({"xdotool", "mousemove", std::to_string(g.x + 8 + 20 + 172), std::to_string(g.y + 10 + 168 + 18), "click", "1"});
    std::string notes = x.run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Speech Records$"}, 30s);
    notes = notes.substr(0, notes.find('\n'));
    ASSERT_FALSE(notes.empty());
    x.move_pointer(700, 700);
    EXPECT_TRUE(wait_until([&] { return x.run({"xprop", "-id", notes}).find("_NET_WM_STATE_ABOVE") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(500ms);  // the window manager's answer to the map, if it were to focus it
    EXPECT_EQ(x.run({"xdotool", "getwindowfocus"}).substr(0, terminal.size()), terminal);

    // The gear sits left of the minimise control; its exact place follows the font's widths.
    std::string settings;
    for (int dx : {320, 316, 324, 312, 328}) {
        x.run({"xdotool", "mousemove", std::to_string(g.x + dx), std::to_string(g.y + 10 + 18), "click", "1"});
        if (wait_until([&] { return !x.run({"xdotool", "search", "--onlyvisible", "--name", "^Zuvo Settings$"}).empty(); }, 3s)) {
            settings = x.run({"xdotool", "search", "--onlyvisible", "--name", "^Zuvo Settings$"});
            break;
        }
    }
    settings = settings.substr(0, settings.find('\n'));
    ASSERT_FALSE(settings.empty()) << "no settings window";
    auto hex = [](const std::string& decimal) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%lx", std::stoul(decimal));
        return std::string(buffer);
    };
    std::this_thread::sleep_for(300ms);
    const std::string stacking = x.run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    ASSERT_THAT(stacking, HasSubstr(hex(settings)));
    ASSERT_THAT(stacking, HasSubstr(hex(notes)));
    EXPECT_GT(stacking.find(hex(settings)), stacking.find(hex(notes))) << stacking;
    quit_with_ctrl_alt_x(*zuvo);
}

}  // namespace
}  // namespace zuvo::test
