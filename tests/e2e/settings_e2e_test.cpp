// The settings window of the installed zuvo on a real display with a window manager: opened with a
// real click on the gear, gone through with real key presses, the WAV-file input chosen and saved;
// zuvo started again dictates from that file. A screenshot of each section is kept in the build
// folder (test-artefacts/settings).
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "installed_zuvo.h"
#include "platform/posix.h"
#include "speech_audio.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class SettingsE2E : public ::testing::Test {
protected:
    SettingsE2E() : prefix(fs::path(ZUVO_BUILD_DIR) / "e2e-installs" / "SettingsE2E") {
        artefacts = fs::path(std::getenv("ZUVO_TEST_BINARY_DIR")) / "test-artefacts" / "settings";
        fs::create_directories(artefacts);
        fs::remove_all(prefix);
        exe = install_zuvo_into(prefix);
        fs::create_directories(data);
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- log ---\n" << log() << "\n--- program output ---\n" << read_file(dir / "out.txt") << "\n";
    }

    std::map<std::string, std::string> env() {
        auto env = x.env();
        env["HOME"] = (dir / "home").string();
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        // As in the other installed-program tests: the exit status must be the program's.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        env["QT_QPA_PLATFORM"] = "xcb";
        return env;
    }
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> args = {}) {
        args.insert(args.begin(), exe.string());
        return std::make_unique<ChildProcess>(args, env(), dir / "out.txt");
    }
    std::string log() { return fs::exists(prefix / "bin/app_log.txt") ? read_file(prefix / "bin/app_log.txt") : ""; }

    std::optional<Geometry> window_geometry(const std::string& name) {
        std::string ids;
        try {
            ids = x.run({"xdotool", "search", "--onlyvisible", "--name", name});
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::istringstream in(ids);
        std::string id;
        if (!(in >> id)) return std::nullopt;
        std::istringstream info(x.run({"xwininfo", "-id", id}));
        Geometry g;
        for (std::string line; std::getline(info, line);) {
            auto value = [&](const char* key) { return std::stoi(line.substr(line.find(key) + std::string(key).size())); };
            if (line.find("Absolute upper-left X:") != std::string::npos) g.x = value("X:");
            if (line.find("Absolute upper-left Y:") != std::string::npos) g.y = value("Y:");
            if (line.find("Width:") != std::string::npos) g.width = value("Width:");
            if (line.find("Height:") != std::string::npos) g.height = value("Height:");
        }
        return g;
    }
    void click(int sx, int sy) {
        x.run({"xdotool", "mousemove", "--sync", std::to_string(sx), std::to_string(sy)});
        x.run({"xdotool", "click", "1"});
    }
    void keys(std::vector<std::string> k) {
        k.insert(k.begin(), {"xdotool", "key", "--delay", "80"});
        x.run(k);
    }
    void screenshot(const std::string& name) { x.run({"import", "-window", "root", (artefacts / name).string()}); }

    // Phrases in the store; absent while zuvo holds it for a write.
    std::optional<int64_t> stored_phrases() {
        if (!fs::exists(data / "zuvo.db")) return 0;
        try {
            SQLite::Database c((data / "zuvo.db").string(), SQLite::OPEN_READONLY);
            return c.execAndGet("SELECT COUNT(*) FROM speech_log").getInt64();
        } catch (const SQLite::Exception&) {
            return std::nullopt;
        }
    }

    fs::path prefix, exe, artefacts;
    TempDir dir;
    fs::path data = dir / "home/.zuvo";
    XSession x;
};

TEST_F(SettingsE2E, OpenedFromTheGearItSavesTheWavInputThatTheNextStartListensTo) {
    make_speech_wav("hello", dir / "speech.wav", 30);
    write_file(data / "settings.ini", "# mine\nspeech_engine=local\n");
    {
        auto zuvo = launch();
        ASSERT_TRUE(wait_until([&] { return window_geometry("^Vocette$").has_value(); }, 90s));
        ASSERT_TRUE(wait_until([&] { return log().find("Writing mode enabled") != std::string::npos; }, 60s));
        const Geometry main = *window_geometry("^Vocette$");
        // The gear sits in the header row (10 pixels down the window, 36 high) left of the minimise
        // control, which ends 38 pixels before the frame's right edge.
        std::optional<Geometry> settings;
        for (int from_right : {64, 58, 70, 52, 76}) {
            click(main.x + 8 + 384 - from_right, main.y + 10 + 18);
            if (wait_until([&] { return (settings = window_geometry("^Zuvo Settings$")).has_value(); }, 5s)) break;
        }
        ASSERT_TRUE(settings) << "no settings window after clicks on the gear";
        // The window manager gives it the keyboard once it is up.
        x.run({"xdotool", "search", "--onlyvisible", "--name", "^Zuvo Settings$", "windowactivate", "--sync"});
        const char* names[] = {"speech", "microphone", "typing", "shortcuts", "ai-notes", "privacy", "data"};
        for (int i = 0; i < 7; ++i) {
            std::this_thread::sleep_for(300ms);  // the page is painted; nothing to wait on from outside
            screenshot(std::string(names[i]) + ".png");
            if (i < 6) keys({"ctrl+Next"});
        }
        // Back to the microphone: its choice has the keyboard; the WAV file is the last choice.
        for (int i = 0; i < 5; ++i) keys({"ctrl+Prior"});
        keys({"End", "Tab"});
        x.run({"xdotool", "type", "--delay", "20", (dir / "speech.wav").string()});
        keys({"ctrl+s"});
        ASSERT_TRUE(wait_until([&] {
            return read_file(data / "settings.ini").find("audio_input=" + (dir / "speech.wav").string()) !=
                   std::string::npos;
        }, 20s)) << read_file(data / "settings.ini");
        EXPECT_THAT(read_file(data / "settings.ini"), ::testing::StartsWith("# mine\nspeech_engine=local\n"));
        EXPECT_EQ(fs::status(data / "settings.ini").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        screenshot("saved.png");
        ASSERT_EQ(launch({"--quit"})->wait(30s), 0);
        ASSERT_EQ(zuvo->wait(60s), 0);
    }
    // Started again: Start listens to the saved WAV file, and its phrase is stored.
    auto zuvo = launch();
    ASSERT_TRUE(wait_until([&] { return window_geometry("^Vocette$").has_value(); }, 90s));
    ASSERT_TRUE(wait_until([&] { return log().find("Writing mode enabled") != std::string::npos; }, 60s));
    std::optional<int64_t> before;
    ASSERT_TRUE(wait_until([&] { return (before = stored_phrases()).has_value(); }, 30s));
    ASSERT_EQ(launch({"--start"})->wait(30s), 0);
    ASSERT_TRUE(wait_until([&] { return stored_phrases().value_or(-1) > *before; }, 120s)) << log();
    EXPECT_THAT(log(), ::testing::Not(::testing::HasSubstr("No audio input device found")));
    ASSERT_EQ(launch({"--quit"})->wait(30s), 0);
    EXPECT_EQ(zuvo->wait(60s), 0);
}

}  // namespace
}  // namespace zuvo::test
