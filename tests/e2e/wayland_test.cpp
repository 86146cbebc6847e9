// Zuvo in a Wayland session: a headless sway with foot as the receiving terminal. Typing goes
// through wtype, the open applications come from sway's IPC, commands reach a running zuvo
// through its per-user socket.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <signal.h>

#include <thread>

#include "base/text.h"
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/posix.h"
#include "speech_audio.h"
#include "store_helpers.h"
#include "sway_session.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class WaylandE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "--- program output ---\n" << output() << "\n--- sway ---\n"
                      << read_file(sway.dir() / "sway.log") << "\n";
        }
    }

    // A copy of the program in the session user's folder: a development run keeps its store and
    // log beside the executable.
    fs::path install(const std::string& program) {
        fs::path target = sway.dir() / program;
        if (!fs::exists(target)) fs::copy_file(fs::path(ZUVO_PROGRAM_DIR) / program, target);
        sway.hand_over(target);
        return target;
    }

    std::unique_ptr<ChildProcess> launch(const std::string& program, std::map<std::string, std::string> env) {
        env["LSAN_OPTIONS"] = "suppressions=" ZUVO_LSAN_SUPPRESSIONS;
        return sway.start({install(program).string()}, env, sway.dir() / "out.txt");
    }

    std::string output() { return read_file(sway.dir() / "out.txt"); }
    bool usage_reported(int times) { return count_occurrences(output(), "\n----------------------") >= size_t(times); }

    fs::path speech(const std::string& text) {
        fs::path wav = sway.dir() / "speech.wav";
        make_speech_wav(text, wav);
        sway.hand_over(wav);
        return wav;
    }

    SwaySession sway;
    fs::path typed = sway.dir() / "typed.txt";
};

// What the portal and ydotool keyboards do with characters they cannot send as keys, against the
// compositor's real clipboard: the text is offered for one paste, the program fetches it, and the
// user's own clipboard text is back afterwards.
TEST_F(WaylandE2E, APastedRunReachesTheProgramAndTheUsersClipboardComesBack) {
    auto user = unprivileged_user();
    ASSERT_TRUE(user);
    const auto env = sway.env();
    const int status = run_as(*user, [&] {
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        auto runner = std::make_shared<PosixRunner>();
        auto clipboard = make_wl_clipboard(runner);
        clipboard->set_text("the user's words");
        std::string pasted;
        std::thread program;
        // The focused program fetches the paste in its own time after the paste keys arrive.
        clipboard->paste_once(
            "привет -x",
            [&] { program = std::thread([&] { pasted = runner->run({"wl-paste", "--no-newline"}).out; }); },
            std::chrono::milliseconds(1500));
        program.join();
        if (pasted != "привет -x") return 2;
        if (clipboard->get_text() != "the user's words") return 3;
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: the program did not get the text; 3: the user's clipboard did not come back";
}

TEST_F(WaylandE2E, SpeechIsTypedIntoFootAndStoredWithFootAmongTheApplications) {
    sway.open_foot_writing_to(typed);
    auto wav = speech("hello world this is a test of dictation");
    auto p = launch("zuvo-dictate", {{"ZUVO_SPEECH_ENGINE", "local"}, {"ZUVO_AUDIO_INPUT", wav.string()}});
    ASSERT_TRUE(wait_until([&] { return usage_reported(1); }, 120s)) << output();
    std::string out = output();
    auto at = out.find("Recognized: ");
    ASSERT_NE(at, std::string::npos);
    std::string phrase = out.substr(at + 12, out.find('\n', at) - at - 12);
    // The offline model hears the synthetic voice's first word wrong as often as not; a capital
    // starts the sentence.
    EXPECT_THAT(to_lower(phrase), HasSubstr("world"));
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == phrase; }, 10s)) << "typed: '" << read_file(typed) << "'";
    sway.screenshot(fs::path(ZUVO_ARTEFACT_DIR) / "wayland" / "sway-foot.png");
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);

    EXPECT_THAT(out, HasSubstr("Session: Wayland (sway, without XWayland). Typing through: wtype (virtual-keyboard "
                               "protocol). Shortcuts through: none of Zuvo's own"));
    EXPECT_THAT(out, HasSubstr("Open applications through: the compositor's IPC (get_tree)"));
    auto [rows, total] = test::stored_phrases(sway.dir() / "zuvo.db");
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, phrase);
    ASSERT_TRUE(rows[0].application_name.has_value());
    EXPECT_THAT(*rows[0].application_name, HasSubstr("foot"));
}

// Consecutive phrases arrive whole and one space apart, each word and space in its place.
TEST_F(WaylandE2E, PhrasesOptionLikeAndNonLatinWordsArriveUnchangedAndPressEnterEndsTheLine) {
    sway.open_foot_writing_to(typed);
    auto p = launch("zuvo-dictate-scripted",
                    {{"ZUVO_TEST_SCRIPT", "He was not|An illness|of the mind, but|-k Return --help Grüße Привет 你好|"
                                          "zuvo, press enter|A fresh start|and one more|zuvo, scroll up"}});
    ASSERT_TRUE(wait_until([&] { return output().find("Error executing command 'scroll") != std::string::npos; }, 60s))
        << output();
    const std::string expected =
        "He was not An illness of the mind, but -k Return --help Grüße Привет 你好\nA fresh start and one more";
    ASSERT_TRUE(wait_until([&] { return read_file(typed) == expected; }, 10s)) << "typed: '" << read_file(typed) << "'";
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);
    std::string out = output();
    EXPECT_THAT(out, HasSubstr("Command: Enter pressed"));
    // No substitute keys for the wheel: the log says why.
    EXPECT_THAT(out, HasSubstr("Scrolling is not available in this Wayland session"));
}

TEST_F(WaylandE2E, ARunningZuvoStartedByToggleTypesIntoFootAndQuitEndsIt) {
    sway.open_foot_writing_to(typed);
    auto wav = speech("hello world this is a test of dictation");
    // The window is not what is tried here: the offscreen platform keeps it from taking the focus.
    std::map<std::string, std::string> env = {{"ZUVO_SPEECH_ENGINE", "local"},
                                              {"ZUVO_AUDIO_INPUT", wav.string()},
                                              {"QT_QPA_PLATFORM", "offscreen"}};
    auto zuvo = launch("zuvo", env);
    fs::path log = sway.dir() / "app_log.txt";
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("Writing mode enabled") != std::string::npos; }, 60s))
        << read_file(log);
    auto exe = install("zuvo");
    EXPECT_EQ(sway.run({exe.string(), "--toggle"}, env, sway.dir() / "toggle.txt"), 0)
        << read_file(sway.dir() / "toggle.txt");
    ASSERT_TRUE(wait_until([&] { return to_lower(read_file(typed)).find("world") != std::string::npos; }, 120s))
        << read_file(log);
    EXPECT_EQ(sway.run({exe.string(), "--quit"}, env, sway.dir() / "quit.txt"), 0) << read_file(sway.dir() / "quit.txt");
    EXPECT_EQ(zuvo->wait(30s), 0) << read_file(log);
    EXPECT_THAT(read_file(log), HasSubstr("Could not register shortcuts: this Wayland session lets no program take "
                                          "global shortcuts. Bind the commands `zuvo --toggle`"));
    // With none running, a command says so.
    EXPECT_EQ(sway.run({exe.string(), "--toggle"}, env, sway.dir() / "none.txt"), 1);
    EXPECT_EQ(read_file(sway.dir() / "none.txt"), "zuvo --toggle: Zuvo is not running.\n");
}

TEST_F(WaylandE2E, WithNothingToTypeWithTheStartSaysWhatToInstallAndPhrasesAreStored) {
    sway.open_foot_writing_to(typed);
    // A PATH without wtype.
    fs::path bin = sway.dir() / "bin";
    fs::create_directory(bin);
    sway.hand_over(bin);
    auto p = launch("zuvo-dictate-scripted", {{"ZUVO_TEST_SCRIPT", "kept all the same"}, {"PATH", bin.string()}});
    ASSERT_TRUE(wait_until([&] { return usage_reported(1); }, 60s)) << output();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);
    std::string out = output();
    const std::string said =
        "Nothing can type in this Wayland session: install wtype (apt install wtype). Phrases are stored but not typed.";
    EXPECT_THAT(out, HasSubstr("Starting offline speech recognition...\n" + said + "\n"));
    EXPECT_THAT(out, HasSubstr("Typing through: nothing: install wtype"));
    EXPECT_THAT(out, HasSubstr("Recognized: kept all the same\n"));
    EXPECT_THAT(out, Not(HasSubstr("Error")));
    EXPECT_EQ(read_file(typed), "");
    auto [rows, total] = test::stored_phrases(sway.dir() / "zuvo.db");
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, "kept all the same");
}

}  // namespace
}  // namespace zuvo::test
