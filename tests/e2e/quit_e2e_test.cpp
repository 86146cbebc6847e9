// How the installed zuvo ends when it is not asked through its window: stop signals, a lost X
// display, and a store another program holds at start-up. Real X server, real speech audio.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <signal.h>

#include <cstring>

#include "installed_zuvo.h"
#include "speech_audio.h"
#include "store/database.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class QuitE2E : public ::testing::Test {
protected:
    QuitE2E() : prefix(fs::path(ZUVO_BUILD_DIR) / "e2e-installs" / test_name()) {
        fs::remove_all(prefix);
        exe = install_zuvo_into(prefix);
        fs::create_directories(store().parent_path());
        Database{store()};
    }
    ~QuitE2E() override {
        if (HasFailure()) std::cerr << "--- log ---\n" << log() << "\n--- output ---\n" << output() << "\n";
    }

    static std::string test_name() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name();
    }

    std::unique_ptr<ChildProcess> launch() {
        make_speech_wav("hello world this is a test of dictation", dir / "speech.wav", 60);
        auto env = x.env();
        env["HOME"] = (dir / "home").string();
        env["ZUVO_SPEECH_ENGINE"] = "local";
        env["ZUVO_AUDIO_INPUT"] = (dir / "speech.wav").string();
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        // Leaks are checked by the unit tests; the tracer of the leak check may crash on the
        // toolkit's threads at exit, and here the exit status must be the program's.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        env["QT_QPA_PLATFORM"] = "xcb";
        return std::make_unique<ChildProcess>(std::vector<std::string>{exe.string()}, env, dir / "out.txt");
    }

    // Starts listening once the shortcuts are up and waits for the phrase to be recognised, while
    // another program holds the store so that it stays unsaved.
    std::string dictate_one_phrase_into_a_held_store() {
        EXPECT_TRUE(wait_until([&] { return log_has("Ctrl+Alt+X: Exit"); }, 90s));
        x.run({"xdotool", "key", "ctrl+alt+s"});
        EXPECT_TRUE(wait_until([&] { return log_has("INFO - Recognized: "); }, 120s));
        const std::string l = log();
        const auto at = l.find("INFO - Recognized: ") + std::strlen("INFO - Recognized: ");
        return l.substr(at, l.find('\n', at) - at);
    }

    void hold_store() {
        other = std::make_unique<SQLite::Database>(store().string(), SQLite::OPEN_READWRITE);
        other->exec("BEGIN IMMEDIATE");
    }

    fs::path store() const { return dir / "home/.zuvo/zuvo.db"; }
    fs::path unsaved() const { return dir / "home/.zuvo/unsaved_phrases.txt"; }
    std::string log() { return read_file(prefix / "bin/app_log.txt"); }
    std::string output() { return read_file(dir / "out.txt"); }
    bool log_has(const std::string& text) { return log().find(text) != std::string::npos; }

    fs::path prefix;
    fs::path exe;
    TempDir dir;
    XSession x;
    std::unique_ptr<SQLite::Database> other;
};

TEST_F(QuitE2E, SigtermWhileDictatingIntoAHeldStoreEndsLikeAQuitAndKeepsThePhrase) {
    hold_store();
    auto zuvo = launch();
    const std::string phrase = dictate_one_phrase_into_a_held_store();
    ASSERT_FALSE(phrase.empty());
    zuvo->signal(SIGTERM);
    EXPECT_EQ(zuvo->wait(60s), 0);
    other->exec("ROLLBACK");

    EXPECT_TRUE(log_has("zuvo: Terminated received, quitting."));
    auto lines = read_lines(unsaved());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::EndsWith("\t" + phrase));
    EXPECT_TRUE(log_has("1 phrase could not be stored in " + store().string()));
}

TEST_F(QuitE2E, HangupAndInterruptEndItLikeAQuit) {
    for (int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        auto zuvo = launch();
        ASSERT_TRUE(wait_until([&] { return log_has("Ctrl+Alt+X: Exit"); }, 90s));
        zuvo->signal(signal);
        EXPECT_EQ(zuvo->wait(60s), 0);
        EXPECT_TRUE(log_has(std::string("zuvo: ") + strsignal(signal) + " received, quitting."));
        fs::remove(prefix / "bin/app_log.txt");
    }
}

TEST_F(QuitE2E, ALostDisplayEndsItOnceWithTheReasonAndKeepsThePhrase) {
    hold_store();
    auto zuvo = launch();
    const std::string phrase = dictate_one_phrase_into_a_held_store();
    ASSERT_FALSE(phrase.empty());
    x.kill_server();
    EXPECT_EQ(zuvo->wait(60s), 1);
    other->exec("ROLLBACK");

    EXPECT_EQ(count_occurrences(log(), "The connection to the X display was lost"), 1u);
    EXPECT_THAT(output(), Not(HasSubstr("AddressSanitizer")));
    auto lines = read_lines(unsaved());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::EndsWith("\t" + phrase));
}

TEST_F(QuitE2E, AStoreHeldAtStartUpIsWaitedForAndNeverCalledDamaged) {
    // Another program keeps the whole file to itself: not even a reader gets in.
    auto holder = std::make_unique<SQLite::Database>(store().string(), SQLite::OPEN_READWRITE);
    holder->exec("PRAGMA locking_mode = EXCLUSIVE");
    holder->exec("BEGIN EXCLUSIVE");
    holder->exec("UPDATE speech_log SET application_name = application_name");
    auto zuvo = launch();
    ASSERT_TRUE(wait_until([&] { return output().find("Zuvo waits until it is free") != std::string::npos; }, 90s));
    EXPECT_THAT(output(), HasSubstr("The store file '" + store().string() + "' is locked by another program"));
    EXPECT_THAT(output(), Not(HasSubstr("move it aside")));
    EXPECT_FALSE(zuvo->wait(1s)) << "gave up on a busy store";
    holder.reset();

    ASSERT_TRUE(wait_until([&] { return log_has("Ctrl+Alt+X: Exit"); }, 90s));
    EXPECT_THAT(output(), HasSubstr("is free again"));
    x.run({"xdotool", "key", "ctrl+alt+x"});
    EXPECT_EQ(zuvo->wait(60s), 0);
}

}  // namespace
}  // namespace zuvo::test
