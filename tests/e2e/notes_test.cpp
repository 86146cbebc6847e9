// The AI Notes window of the installed zuvo on a real display with a window manager: opened with a
// real click on the main window's "Open AI Notes" control over a seeded store, driven by real pointer
// clicks and wheel turns. Screenshots of each tab are kept in the build folder (test-artefacts/notes).
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "installed_zuvo.h"
#include "core/clock.h"
#include "platform/posix.h"
#include "speech_audio.h"
#include "store/database.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class NotesE2E : public ::testing::Test {
protected:
    NotesE2E() : prefix(fs::path(ZUVO_BUILD_DIR) / "e2e-installs" / "NotesE2E") {
        artefacts = fs::path(std::getenv("ZUVO_TEST_BINARY_DIR")) / "test-artefacts" / "notes";
        fs::create_directories(artefacts);
        fs::remove_all(prefix);
        exe = install_zuvo_into(prefix);
        fs::create_directories(store.parent_path());
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- log ---\n" << log() << "\n--- program output ---\n" << output() << "\n";
    }

    std::unique_ptr<ChildProcess> launch() {
        make_speech_wav("hello", dir / "speech.wav", 30);
        auto env = x.env();
        env["HOME"] = (dir / "home").string();
        env["ZUVO_SPEECH_ENGINE"] = "local";
        env["ZUVO_AUDIO_INPUT"] = (dir / "speech.wav").string();
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        // The leak check at exit stops every thread with a tracer that now and then crashes on the
        // toolkit's threads; leaks are checked by the widget tests, here the exit status must be the program's.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        env["QT_QPA_PLATFORM"] = "xcb";  // the test programs themselves run offscreen
        return std::make_unique<ChildProcess>(std::vector<std::string>{exe.string()}, env, dir / "out.txt");
    }

    std::string log() { return read_file(prefix / "bin/app_log.txt"); }

    // Summaries, action items and phrases of the last hours; action i belongs to the run of
    // summary i, whose priorities go high, medium, low.
    void seed() {
        Database schema(store);
        SQLite::Database c(store.string(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(c);
        const auto now = std::chrono::system_clock::now();
        const char* priorities[] = {"high", "medium", "low"};
        const char* statuses[] = {"todo", "done", "snoozed"};
        for (int i = 1; i <= 12; ++i) {
            const std::string at = format_local_seconds(now - std::chrono::minutes(7 * i));
            SQLite::Statement t(c, "INSERT INTO tasks (speech_log_id, title, description, priority, category, created_at) "
                                   "VALUES (?, ?, ?, ?, 'Work', ?)");
            t.bind(1, i);
            t.bind(2, "Summary number " + std::to_string(i));
            t.bind(3, "What was said in run " + std::to_string(i) + ", in a few words.");
            t.bind(4, priorities[i % 3]);
            t.bind(5, at);
            t.exec();
            SQLite::Statement a(c, "INSERT INTO actions (speech_log_id, title, status, completed, created_at) "
                                   "VALUES (?, ?, ?, ?, ?)");
            a.bind(1, i);
            a.bind(2, "Action " + std::to_string(i));
            a.bind(3, statuses[i % 3]);
            a.bind(4, i % 3 == 1 ? 1 : 0);
            a.bind(5, at);
            a.exec();
            SQLite::Statement p(c, "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES (?, ?, ?)");
            p.bind(1, "Dictated phrase " + std::to_string(i) + " about the plans for the week and the next steps");
            p.bind(2, "Notes, Terminal, Browser");
            p.bind(3, format_store_timestamp(now - std::chrono::minutes(5 * i)));
            p.exec();
        }
        tx.commit();
    }

    std::string output() { return read_file(dir / "out.txt"); }

    std::optional<Geometry> window_geometry(const std::string& name) {
        std::string ids;
        try {
            ids = x.run({"xdotool", "search", "--onlyvisible", "--name", name});
        } catch (const std::exception& e) {
            last_error = e.what();
            return std::nullopt;
        }
        std::istringstream in(ids);
        std::string id;
        if (!(in >> id)) return std::nullopt;
        // The client area's origin on the screen and its size.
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

    void click(int sx, int sy, const char* button = "1") {
        x.run({"xdotool", "mousemove", "--sync", std::to_string(sx), std::to_string(sy)});
        x.run({"xdotool", "click", button});
    }

    // The colour of one screen pixel as "#RRGGBB".
    std::string pixel(int sx, int sy) {
        const std::string out = x.run({"import", "-window", "root", "-crop", "1x1+" + std::to_string(sx) + "+" +
                                                                         std::to_string(sy), "-depth", "8", "txt:-"});
        auto at = out.find('#', out.find('\n'));  // past the "# ImageMagick" heading
        return at == std::string::npos ? out : out.substr(at, 7);
    }
    // A checksum of a screen region, to see whether it changed.
    std::string region(int sx, int sy, int w, int h) {
        return x.run({"sh", "-c", "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                      std::to_string(sx) + "+" + std::to_string(sy) + " rgb:- | md5sum"});
    }
    void screenshot(const std::string& name) { x.run({"import", "-window", "root", (artefacts / name).string()}); }

    // Waits out a moment's lock as the program's own connections do: the program writes and
    // closes its connections while this polls.
    std::string query(const std::string& sql) {
        SQLite::Database c(store.string(), SQLite::OPEN_READONLY, 5000);
        return c.execAndGet(sql).getString();
    }

    std::string last_error;
    fs::path prefix;
    fs::path exe;
    TempDir dir;
    fs::path store = dir / "home/.zuvo/zuvo.db";
    fs::path artefacts;
    XSession x;
};

TEST_F(NotesE2E, OpensBesideTheMainWindowAndItsClicksReachTheStore) {
    seed();
    auto zuvo = launch();
    ASSERT_TRUE(wait_until([&] { return window_geometry("^Vocette$").has_value(); }, 90s)) << last_error;
    ASSERT_TRUE(wait_until([&] { return log().find("Writing mode enabled") != std::string::npos; }, 60s));
    const Geometry main = *window_geometry("^Vocette$");
    // "Open AI Notes": a 344 x 36 control 20 pixels into the notes row, which lies 168 pixels down
    // the main frame (itself 8 pixels in and 10 down from the window's corner).
    const int open_x = main.x + 8 + 20 + 344 / 2, open_y = main.y + 10 + 168 + 36 / 2;

    click(open_x, open_y);
    ASSERT_TRUE(wait_until([&] { return window_geometry("Speech Records").has_value(); }, 30s)) << log();
    std::optional<Geometry> notes;
    // Placed beside the main one once its position is applied again (10 and 50 ms after opening).
    ASSERT_TRUE(wait_until([&] {
        notes = window_geometry("Speech Records");
        return notes && notes->x == main.x + main.width + 20;
    }, 10s)) << (notes ? notes->x : -1) << " vs " << main.x + main.width + 20;
    EXPECT_EQ(notes->y, main.y);
    EXPECT_EQ(notes->width, 600);
    EXPECT_EQ(notes->height, 640);  // 0.8 of the 800-pixel screen
    const int nx = notes->x, ny = notes->y;
    // The tab bar's middle row, a row of the tab faces above their texts, and the centre of each
    // of the three cells.
    const int tab_y = ny + 8 + 8 + 50 + 12 + 18;
    const int face_y = tab_y - 12;
    const int cell = (600 - 2 * 20 - 4 * 2) / 3;
    const auto tab_x = [&](int i) { return nx + 20 + 2 + i * (cell + 2) + cell / 2; };
    ASSERT_TRUE(wait_until([&] { return pixel(tab_x(0), face_y) == "#00FF9D"; }, 10s)) << pixel(tab_x(0), face_y);
    screenshot("summary.png");

    // The TASK tab.
    click(tab_x(1), tab_y);
    ASSERT_TRUE(wait_until([&] { return pixel(tab_x(1), face_y) == "#00FF9D"; }, 10s));
    EXPECT_EQ(pixel(tab_x(0), face_y), "#111111");
    screenshot("task.png");

    // The tick box of the newest action item (a to-do item): it is stored as done.
    ASSERT_EQ(query("SELECT status || ',' || completed FROM actions WHERE title = 'Action 1'"), "done,1");
    ASSERT_EQ(query("SELECT status || ',' || completed FROM actions WHERE title = 'Action 3'"), "todo,0");
    const int content_top = ny + 8 + 8 + 50 + 12 + 36 + 8 + 1 + 8;
    // First card: "Action 1" is the newest; the box sits 16 pixels into the card, centred on its row.
    click(nx + 20 + 16 + 7, content_top + 6 + 35);
    ASSERT_TRUE(wait_until([&] {
        return query("SELECT status || ',' || completed FROM actions WHERE title = 'Action 1'") == "todo,0";
    }, 10s)) << "the tick box click did not reach the store";
    // The list is read again after the write: wait until the first card's picture stops changing.
    std::string last;
    wait_until([&] {
        const std::string now = region(nx + 20, content_top, 560, 80);
        const bool same = now == last;
        last = now;
        return same;
    }, 5s);
    screenshot("task_after_untick.png");

    // The DICTATION tab, and a wheel turn over one of its cards.
    click(tab_x(2), tab_y);
    ASSERT_TRUE(wait_until([&] { return pixel(tab_x(2), face_y) == "#00FF9D"; }, 10s));
    screenshot("dictation.png");
    const std::string before = region(nx + 20, content_top, 560, 300);
    x.run({"xdotool", "mousemove", "--sync", std::to_string(nx + 300), std::to_string(content_top + 40)});
    x.run({"xdotool", "click", "5"});
    ASSERT_TRUE(wait_until([&] { return region(nx + 20, content_top, 560, 300) != before; }, 10s))
        << "a wheel turn over a card did not scroll the list";

    // A second press on "Open AI Notes" brings back the one window (minimised here) rather than
    // opening another.
    const std::string notes_id = x.run({"xdotool", "search", "--onlyvisible", "--name", "Speech Records"});
    x.run({"xdotool", "windowminimize", "--sync", notes_id.substr(0, notes_id.find('\n'))});
    ASSERT_FALSE(window_geometry("Speech Records").has_value());
    click(open_x, open_y);
    ASSERT_TRUE(wait_until([&] { return window_geometry("Speech Records").has_value(); }, 10s)) << log();
    EXPECT_EQ(count_occurrences(x.run({"xdotool", "search", "--onlyvisible", "--name", "Speech Records"}), "\n"), 1u);

    x.run({"xdotool", "key", "ctrl+alt+x"});
    EXPECT_EQ(zuvo->wait(60s), 0);
}

}  // namespace
}  // namespace zuvo::test
