// How the installed zuvo ends when it is not asked through its window: stop signals, a lost X
// display, and a store another program holds at start-up. Real X server, real speech audio.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <signal.h>

#include <cstring>
#include <thread>

#include "installed_zuvo.h"
#include "secret_service_stand_in.h"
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

    std::unique_ptr<ChildProcess> launch() { return launch_program("zuvo"); }

    // zuvo, or zuvo-dictate without typing, as installed.
    std::unique_ptr<ChildProcess> launch_program(const std::string& program,
                                                 const std::map<std::string, std::string>& extra_env = {}) {
        if (!fs::exists(dir / "speech.wav"))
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
        // A runtime folder of its own: the guard of a Zuvo the user runs is elsewhere.
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        env["XDG_RUNTIME_DIR"] = (dir / "run").string();
        for (const auto& [k, v] : extra_env) env[k] = v;
        std::vector<std::string> argv = {(prefix / "bin" / program).string()};
        if (program == "zuvo-dictate") argv.push_back("--no-typing");
        return std::make_unique<ChildProcess>(argv, env, dir / "out.txt");
    }

    // How long `p` took to end after `since`, in seconds, printed as a figure of the run; absent
    // when it had not ended after a generous minute.
    std::optional<double> seconds_to_end(ChildProcess& p, std::chrono::steady_clock::time_point since,
                                         const std::string& what) {
        auto status = p.wait(60s);
        if (!status) return std::nullopt;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        std::cout << what << ": ended " << took << " s after the signal, status " << *status << "\n";
        return took;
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

// A keyring that does not answer (one stuck at its unlock prompt): a stop signal still ends both
// programs at once. zuvo-dictate used to sit out its 30 s wait; zuvo lost the signal altogether.
TEST_F(QuitE2E, AStopSignalEndsBothProgramsWhileTheKeyringDoesNotAnswer) {
    struct Case {
        const char* program;
        int signal;
        const char* said;
        int status;
    } cases[] = {
        {"zuvo-dictate", SIGINT, "zuvo-dictate: stopped while waiting for the keyring.", 0},
        {"zuvo", SIGTERM, "zuvo: Terminated received, quitting.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // Answers a minute late: the calls it hears show that the wait for it has begun.
        SecretServiceStandIn keyring(SecretServiceStandIn::Mode::answer, 60s, {{"speech_key", "k"}});
        fs::remove(prefix / "bin/app_log.txt");
        fs::remove(dir / "out.txt");
        auto p = launch_program(c.program, {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
        ASSERT_TRUE(wait_until([&] { return !keyring.calls().empty(); }, 90s)) << output();
        const auto sent = std::chrono::steady_clock::now();
        p->signal(c.signal);
        auto took = seconds_to_end(*p, sent, std::string(c.program) + " waiting for the keyring");
        ASSERT_TRUE(took.has_value()) << "still running a minute after the signal";
        EXPECT_EQ(p->wait(0s), c.status);
        EXPECT_THAT(log() + output(), HasSubstr(c.said));
    }
}

// Another program holds the store at start-up: a stop ends the wait for it at once, while the
// store is still held (SQLite's own wait of 5 s used to run to its end first).
TEST_F(QuitE2E, AStopSignalEndsTheWaitForAHeldStore) {
    struct Case {
        const char* program;
        const char* said;
    } cases[] = {
        {"zuvo-dictate", "zuvo-dictate: stopped while waiting for the store."},
        {"zuvo", "Quit while waiting for the store."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        fs::remove(prefix / "bin/app_log.txt");
        fs::remove(dir / "out.txt");
        auto holder = std::make_unique<SQLite::Database>(store().string(), SQLite::OPEN_READWRITE);
        holder->exec("PRAGMA locking_mode = EXCLUSIVE");
        holder->exec("BEGIN EXCLUSIVE");
        holder->exec("UPDATE speech_log SET application_name = application_name");
        auto p = launch_program(c.program);
        ASSERT_TRUE(wait_until([&] { return output().find("waits until it is free") != std::string::npos; }, 90s));
        // Into the next attempt's wait for the lock, not the pause between attempts.
        std::this_thread::sleep_for(1s);
        const auto sent = std::chrono::steady_clock::now();
        p->signal(SIGINT);
        // The store is let go a while after the signal: a wait that did not end at the signal would
        // find it free and start up.
        const bool ended_while_held = p->wait(3s).has_value();
        holder.reset();
        auto took = seconds_to_end(*p, sent, std::string(c.program) + " waiting for a held store");
        ASSERT_TRUE(took.has_value());
        EXPECT_TRUE(ended_while_held);
        EXPECT_EQ(p->wait(0s), 0);
        EXPECT_THAT(log() + output(), HasSubstr(c.said));
        EXPECT_THAT(output(), Not(HasSubstr("is free again")));
    }
}

}  // namespace
}  // namespace zuvo::test
