// The settings window: its decisions as tables (fields per engine, what a save writes where), and
// the window itself on the offscreen platform with a real settings file and a keyring in memory.
#include <gmock/gmock.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <map>

#include "ai_mock_server.h"
#include "azure_mock.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "fake_keyring.h"
#include "gui/settings/settings_form.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/shortcut_capture.h"
#include "gui/widgets.h"
#include "hub_stand_in.h"
#include "speech/audio.h"
#include "speech/azure_protocol.h"
#include "test_util.h"
#include "transcription_mock.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using test::HubFaults;
using test::HubStandIn;


// The fields expected for an engine are compared as a list, so their order counts as well as their
// names, because it is the order the window shows them in.
TEST(SettingsForm, EachEngineShowsTheFieldsItUses) {
    const std::vector<std::string> azure = {"speech_key", "speech_region"};
    const std::vector<std::string> openai = {"transcription_base_url", "transcription_api_key", "transcription_model",
                                             "transcription_language"};
    // transcription_language belongs to both whisper and openai. In the list for auto it therefore
    // stands second, where whisper brings it in, and is not repeated after transcription_model.
    const std::vector<std::string> whisper = {"whisper_model", "transcription_language"};
    // Auto shows what decides it, in the engines' order, a shared field once.
    const std::vector<std::string> every = {"whisper_model",         "transcription_language", "speech_key",
                                            "speech_region",         "transcription_base_url", "transcription_api_key",
                                            "transcription_model"};
    // The engine local needs no setting of its own, so its list is empty. It still needs a row
    // here, because the loop below looks up each engine the program offers.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"local", {}}, {"whisper", whisper}, {"azure", azure}, {"openai", openai}, {"auto", every}};
    // The loop runs over the program's own list and not over the table, so an engine added to the
    // program without a row here makes the test fail.
    for (const auto& engine : speech_engine_choices()) {
        // This has to stop the test, since at() on the next line would throw for an engine without
        // a row.
        ASSERT_TRUE(expected.count(engine)) << engine;
        EXPECT_EQ(speech_fields_for_engine(engine), expected.at(engine)) << engine;
    }
}

// plan_save gets the settings before and after the edit, the text of the file and whether a
// keyring answers, and returns a plan. The table checks that plan alone: the file's text is passed
// in as a string and no window, file or keyring is involved.
TEST(SettingsForm, SavePlanSendsEachValueWhereItBelongs) {
    // One edit and the plan expected from it. The last three members are compared exactly, so an
    // empty list says that nothing may be planned for that place.
    struct Case {
        const char* name;
        // Edits a copy of the starting settings. What it leaves alone counts as unchanged.
        std::function<void(Settings& after)> change;
        std::string file_text;
        bool keyring = true;
        // Asks for the keys already in the file to be moved, which is a request of its own and
        // needs no edited value.
        bool move = false;
        std::map<std::string, std::string> env;
        // A change with a value sets that line in the file, and one with nullopt takes the line
        // out.
        std::vector<SettingsChange> file;
        std::vector<std::pair<std::string, std::string>> writes;
        std::vector<std::string> removes;
    };
    // Where a key goes depends on three things: whether it changed, whether the keyring answers
    // and whether the file holds it. For example, speech_key changed from "old" to "new" with a
    // keyring gives a keyring write of "new" and removes the file's line. Emptied without a
    // keyring, it gives the same removal but no keyring step, because there is no keyring to
    // remove it from.
    const std::vector<Case> cases = {
        {"only changed plain values reach the file", [](Settings& a) { a.ai_model = "gpt-x"; }, "", true, false, {},
         {{"ai_model", "gpt-x"}}, {}, {}},
        {"a changed key goes to the keyring, the file keeps none",
         [](Settings& a) { a.speech_key = "new"; }, "speech_key=old\n", true, false, {},
         {{"speech_key", std::nullopt}}, {{"speech_key", "new"}}, {}},
        {"a key not in the file leaves the file alone", [](Settings& a) { a.ai_api_key = "sk"; }, "", true, false, {},
         {}, {{"ai_api_key", "sk"}}, {}},
        {"without a keyring the key is written to the file", [](Settings& a) { a.ai_api_key = "sk"; }, "", false,
         false, {}, {{"ai_api_key", "sk"}}, {}, {}},
        {"an emptied key is removed from the keyring and the file",
         [](Settings& a) { a.speech_key = ""; }, "speech_key=old\n", true, false, {},
         {{"speech_key", std::nullopt}}, {}, {"speech_key"}},
        {"an emptied key without keyring leaves the file", [](Settings& a) { a.speech_key = ""; },
         "speech_key=old\n", false, false, {}, {{"speech_key", std::nullopt}}, {}, {}},
        {"a value the environment sets is not written",
         [](Settings& a) {
             // A plain value and a key are both changed while the environment sets both, so
             // neither the file nor the keyring may get a step. The variable's name is ZUVO_ and
             // the setting's name in capitals.
             a.ai_model = "m2";
             a.ai_api_key = "k2";
         },
         "", true, false, {{"ZUVO_AI_MODEL", "m"}, {"ZUVO_AI_API_KEY", "k"}}, {}, {}, {}},
        {"moving takes the file's keys into the keyring", [](Settings&) {},
         "# mine\nspeech_key=old\nai_model=x\n", true, true, {}, {{"speech_key", std::nullopt}},
         {{"speech_key", "old"}}, {}},
    };
    for (const auto& c : cases) {
        SaveRequest r;
        // The old key stands on both sides of the edit, so only what change() does can count as a
        // difference. In the case that moves keys nothing is edited, and its keyring write comes
        // from move_file_secrets alone.
        r.before.speech_key = "old";
        r.after = r.before;
        c.change(r.after);
        r.file_text = c.file_text;
        r.keyring_reachable = c.keyring;
        r.move_file_secrets = c.move;
        SavePlan plan = plan_save(r, env_of(c.env));
        EXPECT_THAT(plan.problems, IsEmpty()) << c.name;
        EXPECT_EQ(plan.file, c.file) << c.name;
        EXPECT_EQ(plan.keyring_writes, c.writes) << c.name;
        EXPECT_EQ(plan.keyring_removes, c.removes) << c.name;
    }
}

// One refused value holds back the whole save. The AI key is valid and would have gone to the
// keyring, yet the plan stays empty, so a save can't be left half done.
TEST(SettingsForm, AnInvalidValuePlansNothing) {
    SaveRequest r;
    r.after.speech_region = "east.us";
    r.after.ai_api_key = "sk";
    r.keyring_reachable = true;
    SavePlan plan = plan_save(r, env_of({}));
    // Exactly one problem is expected: the valid key next to the bad region must not add a second.
    EXPECT_THAT(plan.problems, ElementsAre(HasSubstr("speech_region")));
    EXPECT_FALSE(plan.touches_anything());
}

// ------------------------------------------------------------------------------------ the window

class SettingsWindowTest : public ::testing::Test {
protected:
    // Declared before ini, which is built from it: members are initialised in the order of their
    // declaration.
    TempDir dir;
    fs::path ini = dir / "settings.ini";
    // Set when the window calls make_keyring, so it can be used after open(). It dangles once that
    // window is deleted, until the next open() sets it again.
    FakeKeyring* keyring = nullptr;  // owned by the window
    // Read at the moment the keyring is made, so a test sets it before open(). To change the
    // answer later, a test changes the fake through the keyring pointer.
    bool keyring_reachable = true;
    // Copied into the fake when it is made. What the window writes lands in keyring->entries and
    // not here.
    std::map<std::string, std::string> keyring_entries;
    // The variables the window sees in place of the real environment. They have to be filled in
    // before open().
    std::map<std::string, std::string> env;
    // The settings handed to on_saved, in order. A refused save adds nothing, which is how the
    // tests tell that the rest of the program wasn't told of it.
    std::vector<Settings> saved;
    // Becomes null by itself when the window is deleted elsewhere, so a second delete does no
    // harm. Assigning a new window doesn't delete the one before: a test that opens several has to
    // delete each first.
    QPointer<SettingsWindow> window;

    // Runs before the members are destroyed, which matters because the window holds callbacks that
    // use this fixture.
    ~SettingsWindowTest() override { delete window.data(); }

    // Builds a window from the state of the fixture at this moment and shows it. The settings in
    // current are what the window takes as loaded; a test that also writes ini gives the same
    // values in both places, as the program would have after reading the file.
    SettingsWindow& open(Settings current = {}) {
        SettingsWindowContext c;
        c.settings_file = ini;
        c.env = env_of(env);
        c.current = current;
        c.make_keyring = [this]() -> std::unique_ptr<SecretStore> {
            auto k = std::make_unique<FakeKeyring>();
            k->reachable = keyring_reachable;
            k->entries = keyring_entries;
            // The plain pointer has to be taken before the return, which hands the ownership to
            // the window.
            keyring = k.get();
            return k;
        };
        c.on_saved = [this](const Settings& s) { saved.push_back(s); };
        window = new SettingsWindow(std::move(c));
        window->show();
        return *window;
    }

    // Finds a widget by its type and its object name. A missing one is only reported here, because
    // ASSERT can't be used in a function that returns a value. The caller then gets null, and the
    // message with the name comes before any crash on it.
    template <typename T>
    T* child(const char* name) {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Types the text key by key, so that the field takes it as input from a user, which setText()
    // would not do. Typing doesn't emit editingFinished, so a test that depends on that signal has
    // to emit it itself.
    void set_field(const char* key, const QString& text) {
        auto* edit = child<QLineEdit>(key);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // Sends the press without a release. That is enough for the window's labels and buttons, which
    // act on the press, but not for a QCheckBox, which switches on the release.
    void press(const char* name) { QTest::mousePress(child<QWidget>(name), Qt::LeftButton); }
};

// Presses the entry of each section in the list at the side, and compares two separate answers:
// the section the window reports and the page that the stack really shows.
TEST_F(SettingsWindowTest, ListsTheSectionsAndShowsOneCardAtATime) {
    SettingsWindow& w = open();
    EXPECT_EQ(w.windowTitle(), "Zuvo Settings");
    auto* pages = child<QStackedWidget>("settings_pages");
    for (const auto& info : settings_sections()) {
        // The joined name is a temporary string. Its c_str() stays valid because the temporary
        // lives until the end of the whole statement.
        QTest::mousePress(child<QLabel>((std::string("nav_") + info.object_name).c_str()), Qt::LeftButton);
        EXPECT_EQ(w.current_section(), info.section);
        EXPECT_EQ(pages->currentWidget()->objectName(), info.object_name);
    }
}

TEST_F(SettingsWindowTest, TheEngineChoiceShowsOnlyItsFields) {
    open();
    auto* engine = child<QComboBox>("speech_engine");
    // isVisibleTo looks at the row and its parents up to the window, so the answer doesn't depend
    // on whether the window itself is on a screen. The row must be on the page being shown, which
    // here is the one the window opens with.
    auto visible = [&](const char* key) { return child<QWidget>((std::string("row_") + key).c_str())->isVisibleTo(window); };
    // The item is found by its data, the engine's name in the settings, so neither the caption nor
    // the position in the box matters.
    engine->setCurrentIndex(engine->findData("azure"));
    EXPECT_TRUE(visible("speech_key"));
    EXPECT_TRUE(visible("speech_region"));
    EXPECT_FALSE(visible("transcription_base_url"));
    // Going on from azure shows that rows already on screen are taken away again, not just that
    // others are added.
    engine->setCurrentIndex(engine->findData("local"));
    EXPECT_FALSE(visible("speech_key"));
    EXPECT_FALSE(visible("transcription_model"));
    engine->setCurrentIndex(engine->findData("openai"));
    EXPECT_FALSE(visible("speech_region"));
    EXPECT_TRUE(visible("transcription_model"));
}

TEST_F(SettingsWindowTest, SaveKeepsTheUsersLinesAndPutsKeysInTheKeyring) {
    // The file has Windows line ends, a comment and a line that is no setting, which are the
    // things a simple rewrite of the file would lose.
    write_file(ini, "# my settings\r\nai_model=old\r\nmy_own_line\r\n");
    Settings current;
    current.ai_model = "old";
    open(current);
    set_field("ai_model", "gpt-mini");
    set_field("ai_api_key", "sk-new");
    set_field("audio_input", "/tmp/a.wav");
    // By its data: the machine's microphones come before it.
    auto* choice = child<QComboBox>("audio_choice");
    choice->setCurrentIndex(choice->findData("file"));
    press("save_button");

    // The changed value is replaced in its own place, the other lines stay byte for byte, and the
    // new setting is added at the end with the line end the file already uses. The exact
    // comparison also proves that the AI key was not written here.
    EXPECT_EQ(read_file(ini), "# my settings\r\nai_model=gpt-mini\r\nmy_own_line\r\naudio_input=/tmp/a.wav\r\n");
    // The file may hold keys, so after a save its owner alone can read and write it (0600),
    // whatever the permissions were before.
    EXPECT_EQ((fs::status(ini).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(keyring->entries["ai_api_key"], "sk-new");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].ai_model, "gpt-mini");
    // The callback gets the complete settings with the key in them, although the file has none, so
    // the receiver doesn't need to ask the keyring for it.
    EXPECT_EQ(saved[0].ai_api_key, "sk-new");
    EXPECT_EQ(saved[0].audio_input, "/tmp/a.wav");
    EXPECT_THAT(child<QLabel>("save_status")->text().toStdString(), HasSubstr("Saved"));
    EXPECT_THAT(child<QLabel>("keyring_notice")->text().toStdString(), HasSubstr("system keyring"));
}

TEST_F(SettingsWindowTest, WithoutAKeyringKeysStayInTheFileAndTheWindowSaysSo) {
    keyring_reachable = false;
    SettingsWindow& w = open();
    EXPECT_FALSE(w.keyring_reachable());
    EXPECT_THAT(child<QLabel>("keyring_notice")->text().toStdString(), HasSubstr("kept in settings.ini"));
    // The offer to move keys is hidden, because there is no keyring to move them into.
    EXPECT_FALSE(child<QWidget>("move_keys_button")->isVisibleTo(window));
    set_field("ai_api_key", "sk-file");
    press("save_button");
    // There was no settings file before, so this save also creates it. It holds the one changed
    // value and no defaults.
    EXPECT_EQ(read_file(ini), "ai_api_key=sk-file\n");
    // A newly created file gets the same narrow permissions as one that was there before.
    EXPECT_EQ((fs::status(ini).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

// The keyring answers while the window opens, so the save is meant for it, and the refusal comes
// only at the write. The key must then end up in the file and not be lost.
TEST_F(SettingsWindowTest, AKeyringThatRefusesAWriteLeavesTheKeyInTheFile) {
    SettingsWindow& w = open();
    keyring->reachable = false;  // answered at opening, refuses now
    set_field("speech_key", "abc");
    // The save counts as done, since the key was kept. The status line tells the user that it is
    // in the file and not in the keyring.
    EXPECT_TRUE(w.save());
    EXPECT_EQ(read_file(ini), "speech_key=abc\n");
    EXPECT_THAT(child<QLabel>("save_status")->text().toStdString(), HasSubstr("kept in settings.ini"));
}

// Two of the three typed values are bad and the key is good. The file, the keyring and the
// callback must all stay untouched, because the check comes before the first write.
TEST_F(SettingsWindowTest, InvalidValuesAreRefusedBeforeAnythingIsWritten) {
    const std::string before = "# keep\nspeech_region=eastus\n";
    write_file(ini, before);
    SettingsWindow& w = open();
    set_field("speech_region", "east.us");
    set_field("ai_base_url", "http://ai.example/v1");
    set_field("ai_api_key", "sk-secret");
    EXPECT_FALSE(w.save());
    EXPECT_EQ(read_file(ini), before);
    EXPECT_THAT(keyring->entries, IsEmpty());
    EXPECT_THAT(saved, IsEmpty());
    const std::string status = child<QLabel>("save_status")->text().toStdString();
    // Both problems are reported together, so the user doesn't have to save again to learn of the
    // second.
    EXPECT_THAT(status, HasSubstr("use only letters and digits"));
    EXPECT_THAT(status, HasSubstr("must use https unless it is on this machine"));
    // The status line is on screen, so it must not repeat the key that was typed along with the
    // bad values.
    EXPECT_THAT(status, Not(HasSubstr("sk-secret")));
}

TEST_F(SettingsWindowTest, AFileThatCannotTakeTheSaveMakesItFalseAndSaysWhy) {
    // The cases differ in what happens to the file after the window has opened. In the size case
    // the text starts 84 bytes under the limit: the limit less 100 for the x's, plus 2 for "# "
    // and 14 for the ai_model line with its line ends. Replacing "old" by 200 letters adds 197
    // bytes, which puts the result 113 bytes over.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString model;
        const char* said;
        bool keyring_untouched;  // refused before anything was written
    } cases[] = {
        {"write-protected",
         [&] {
             write_file(ini, "ai_model=old\n");
             fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
         },
         "new", "is write-protected, so Save leaves it as it is", true},
        {"would be over 1 MiB",
         [&] { write_file(ini, "# " + std::string(zuvo::kMaxSettingsFileBytes - 100, 'x') + "\nai_model=old\n"); },
         QString(200, 'm'), "would be larger than 1 MiB, and start-up refuses", true},
        {"its folder gone after the window opened", [&] { fs::remove_all(dir / "gone"); }, "new",
         "settings.ini could not be written: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file goes into a folder of its own, so that the last case can remove that folder
        // without touching the rest of the temporary directory. The lambdas above read ini when
        // they are called and so see this path.
        ini = dir / "gone/settings.ini";
        fs::create_directories(dir / "gone");
        saved.clear();
        // The window of the pass before has to go first, since open() only overwrites the pointer.
        // In the first pass the pointer is null and this does nothing.
        delete window.data();
        Settings current;
        current.ai_model = "old";
        SettingsWindow& w = open(current);
        // Comes after open(), so the window can't have seen the trouble when it opened and has to
        // find it at the moment of the save.
        c.prepare();
        // Taken after prepare(). For the removed folder it is empty, so the comparison at the end
        // also shows that the failed save left no new file behind.
        const std::string before = fs::exists(ini) ? read_file(ini) : "";
        set_field("ai_model", c.model);
        set_field("ai_api_key", "sk-new");
        EXPECT_FALSE(w.save());
        EXPECT_THAT(child<QLabel>("save_status")->text().toStdString(), HasSubstr(c.said));
        EXPECT_THAT(saved, IsEmpty());
        // When the write itself fails, the keyring may already have its entry, so nothing is
        // claimed about it in that case.
        if (c.keyring_untouched) {
            EXPECT_THAT(keyring->entries, IsEmpty());
        }
        EXPECT_EQ(fs::exists(ini) ? read_file(ini) : "", before);
    }
}

TEST_F(SettingsWindowTest, AValueTheEnvironmentSetsIsReadOnlyAndNotWritten) {
    env = {{"ZUVO_AI_MODEL", "env-model"}};
    Settings current;
    // The value from the environment is also the current one, as it is after the program has read
    // its settings.
    current.ai_model = "env-model";
    SettingsWindow& w = open(current);
    auto* model = child<QLineEdit>("ai_model");
    EXPECT_TRUE(model->isReadOnly());
    // The label beside the field names the variable, so the user can see why the field can't be
    // edited.
    EXPECT_THAT(child<QLabel>("env_ai_model")->text().toStdString(), HasSubstr("ZUVO_AI_MODEL"));
    set_field("history_days", "30");
    EXPECT_TRUE(w.save());
    // A different setting is changed, so there is a real save, and it must not carry the value
    // from the environment into the file.
    EXPECT_EQ(read_file(ini), "history_days=30\n");
}

TEST_F(SettingsWindowTest, KeysFoundInTheFileAreOfferedAMoveIntoTheKeyring) {
    write_file(ini, "# keys\nspeech_key=old-key\nai_model=m\n");
    Settings current;
    current.speech_key = "old-key";
    current.ai_model = "m";
    open(current);
    EXPECT_THAT(child<QLabel>("keyring_notice")->text().toStdString(), HasSubstr("speech_key"));
    EXPECT_TRUE(child<QWidget>("move_keys_button")->isVisibleTo(window));
    // The move acts at once, without a press on Save and without any edited field.
    press("move_keys_button");
    EXPECT_EQ(keyring->entries["speech_key"], "old-key");
    // Only the key's line is taken out. The comment and the plain setting stay as they were.
    EXPECT_EQ(read_file(ini), "# keys\nai_model=m\n");
    // No key is left in the file, so the offer goes away in the same window.
    EXPECT_FALSE(child<QWidget>("move_keys_button")->isVisibleTo(window));
}

TEST_F(SettingsWindowTest, TheHolderKeepsOneWindow) {
    SettingsWindowHolder holder;
    int made = 0;
    // The holder is given a function and not a finished context, so the context is built only when
    // a window is needed. The counter shows that the second open() didn't build one.
    auto context = [&] {
        ++made;
        SettingsWindowContext c;
        c.settings_file = ini;
        return c;
    };
    SettingsWindow* first = holder.open(context);
    SettingsWindow* second = holder.open(context);
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(first->isVisible());
    // This window isn't the one in the fixture's pointer, so the fixture would not delete it.
    delete first;
}


// ---------------------------------------------------------------------------------- check buttons

class SettingsCheckTest : public SettingsWindowTest {
protected:
    // Presses the check and waits for its answer in the label beside it.
    std::string check(const char* name) {
        // The label with the answer is named after the button: check_azure answers in
        // check_azure_result.
        auto* result = child<QLabel>((std::string(name) + "_result").c_str());
        press(name);
        // The text changes during the press itself, before the event loop runs again. The wait
        // below relies on exactly this text as the sign that no answer has come yet.
        EXPECT_EQ(result->text(), "Checking...");
        // The request runs off the UI thread: the window keeps handling events meanwhile.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result->text() != "Checking..."; }, 60000));
        return result->text().toStdString();
    }
};

// All cases run in one window against servers on this machine, so the checks make real requests
// without reaching the real services.
TEST_F(SettingsCheckTest, EachServiceCheckAnswersInWordsAgainstTheStandIns) {
    AzureSpeechMock azure("azure-key-1");
    TranscriptionMock transcription("tr-key-1");
    ChatCompletionsServer ai("sk-ai-1");
    ai.set_default_reply(ChatReply::text("OK"));
    Settings current;
    // The address of the speech service is given when the window opens, while the other two
    // addresses are typed into their fields by the cases.
    current.speech_endpoint = azure.base_url();
    open(current);
    struct Case {
        const char* check;
        // The keys are pointers and are ordered by address, so the fields of a case are filled in
        // no fixed order. No case may depend on one field being typed before another.
        std::map<const char*, std::string> fields;
        std::string expected;
    };
    // A port on this machine where no server is expected to listen, so the connection is refused
    // quickly and no time limit has to run out.
    const std::string closed = "http://127.0.0.1:1";
    // The order of the cases matters, because a field keeps its text from one case to the next.
    // The case with a wrong transcription key types only the key and uses the address typed by the
    // case before it. The AI cases build on each other in the same way.
    const std::vector<Case> cases = {
        {"check_azure", {{"speech_key", "azure-key-1"}}, "Key accepted"},
        {"check_azure", {{"speech_key", "wrong"}}, "The service refused the key (401)"},
        {"check_transcription",
         {{"transcription_base_url", transcription.base_url()}, {"transcription_api_key", "tr-key-1"}},
         "Key accepted"},
        {"check_transcription", {{"transcription_api_key", "wrong"}}, "The service refused the key (401)"},
        {"check_transcription", {{"transcription_base_url", closed + "/v1"}}, "Could not reach http://127.0.0.1:1"},
        {"check_ai", {{"ai_base_url", ai.base_url()}, {"ai_api_key", "sk-ai-1"}}, "Key accepted"},
        {"check_ai", {{"ai_api_key", "sk-wrong"}}, "The service refused the key (401)"},
        {"check_ai", {{"ai_base_url", closed + "/v1"}}, "Could not reach http://127.0.0.1:1"},
        {"check_ai", {{"ai_base_url", "http://ai.example/v1"}}, "must use https unless it is on this machine"},
    };
    for (const auto& c : cases) {
        for (const auto& [key, value] : c.fields) set_field(key, QString::fromStdString(value));
        const std::string answer = check(c.check);
        EXPECT_THAT(answer, HasSubstr(c.expected)) << c.check;
        // Each bad key contains "wrong", so this catches an answer that repeats the key on screen.
        EXPECT_THAT(answer, Not(HasSubstr("wrong"))) << c.check;
    }
    // The servers must have been asked: an answer made up inside the window would also pass the
    // comparisons above.
    EXPECT_FALSE(transcription.requests().empty());
    EXPECT_THAT(ai.requests(), Not(IsEmpty()));
}

// ------------------------------------------------------------------------------- privacy and data

TEST(SettingsForm, PrivacyTellsWhyEachServiceIsOnOrOffAndNeverTheToken) {
    // The three lines come in a fixed order, Mixpanel, GA4 and location, and the checks below use
    // them by position.
    struct Case {
        std::string mixpanel, ga4;
        bool mixpanel_on, ga4_on;
        std::string mixpanel_why;
    };
    const std::vector<Case> cases = {
        {"", "", false, false, "MIXPANEL_TOKEN is not set"},
        {"YOUR_MIXPANEL_TOKEN", "G-XXXXXXXXXX", false, false, "placeholder"},
        {"tok-9f8e7d", "G-ABC123", true, true, "usage events go to https://api.mixpanel.com"},
    };
    for (const auto& c : cases) {
        Settings s;
        s.MIXPANEL_TOKEN = c.mixpanel;
        s.GA4_MEASUREMENT_ID = c.ga4;
        // The secret is set in all cases, also where GA4 is expected to be off, so a secret
        // without a usable measurement ID must not switch the service on.
        s.GA4_API_SECRET = "ga-secret-1";
        const auto lines = privacy_lines(s);
        // Has to stop the test, because the lines are read by index below.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].on, c.mixpanel_on) << c.mixpanel;
        EXPECT_EQ(lines[1].on, c.ga4_on) << c.ga4;
        EXPECT_EQ(lines[2].on, c.mixpanel_on || c.ga4_on) << "the location goes only with events";
        EXPECT_THAT(lines[0].why, HasSubstr(c.mixpanel_why));
        // Each line is searched for all the values, so a token that turns up in the text about
        // another service is found too.
        for (const auto& l : lines) {
            EXPECT_THAT(l.why, Not(HasSubstr("tok-9f8e7d")));
            EXPECT_THAT(l.why, Not(HasSubstr("G-ABC123")));
            EXPECT_THAT(l.why, Not(HasSubstr("ga-secret-1")));
        }
    }
}

TEST(SettingsForm, SizesReadAsAPersonWouldSayThem) {
    // The units are steps of 1024. Small numbers get one decimal and large ones none: 812 * 1024
    // reads "812 KB", while 3565158 / 1048576 is 3.4 and 1288490189 / 1073741824 is 1.2. One byte
    // has its own singular form.
    const std::vector<std::pair<std::uintmax_t, std::string>> cases = {
        {0, "0 bytes"}, {1, "1 byte"}, {1023, "1023 bytes"}, {1024, "1.0 KB"},
        {812 * 1024, "812 KB"}, {3565158, "3.4 MB"}, {1288490189, "1.2 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST_F(SettingsWindowTest, DataShowsWhereThingsLiveAndOpensTheFolder) {
    std::vector<QUrl> opened;
    // The context is filled by hand, because open() sets neither the facts nor the function that
    // opens a folder. Fixed facts keep the texts the same on any machine.
    SettingsWindowContext c;
    c.settings_file = ini;
    c.data_facts = [] {
        DataFacts f;
        f.store_path = "/data/zuvo/zuvo.db";
        f.log_path = "/data/zuvo/app_log.txt";
        f.store_bytes = 3565158;
        f.phrases = 42;
        f.summaries = 5;
        f.actions = 7;
        return f;
    };
    // Records the address, so the test starts no file manager.
    c.open_url = [&](const QUrl& u) { opened.push_back(u); };
    window = new SettingsWindow(std::move(c));
    // The window isn't shown here: the labels have their texts as soon as the section is chosen.
    window->show_section(SettingsSection::Data);
    EXPECT_EQ(child<QLabel>("data_store_path")->text(), "/data/zuvo/zuvo.db");
    EXPECT_EQ(child<QLabel>("data_log_path")->text(), "/data/zuvo/app_log.txt");
    EXPECT_EQ(child<QLabel>("data_store_size")->text(), "3.4 MB");
    EXPECT_EQ(child<QLabel>("data_rows")->text(), "42 phrases, 5 summaries, 7 action items");
    press("open_folder_button");
    ASSERT_EQ(opened.size(), 1u);
    // The folder is that of the store, the path without zuvo.db, given as a file URL.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/data/zuvo"));
}

// ----------------------------------------------------------------------------------- microphone

TEST(SettingsForm, AnInputSettingNamesADeviceOrNot) {
    // Only "device:" at the very start marks a device. The path two lines below has the same word
    // in its file name and must still be read as a path.
    EXPECT_EQ(input_device_setting("device:USB Mic"), std::optional<std::string>("USB Mic"));
    EXPECT_EQ(input_device_setting("default"), std::nullopt);
    EXPECT_EQ(input_device_setting("/home/ann/device:x.wav"), std::nullopt);
    const std::vector<InputDevice> devices = {{"Built-in", true, 0}, {"USB Mic", false, 3}};
    // The result is the device's own index, 3, and not its place in the list, which is 1. The two
    // differ as soon as the system has other devices in between.
    EXPECT_EQ(find_input_device(devices, "USB Mic")->index, 3);
    EXPECT_FALSE(find_input_device(devices, "Unplugged headset")) << "the caller falls back to the default";
}

TEST_F(SettingsWindowTest, MicrophonesAreListedWithTheDefaultMarkedAndAnAbsentOneKept) {
    SettingsWindowContext c;
    c.settings_file = ini;
    // A device that isn't in the list below, as when a headset has been unplugged since the last
    // save.
    c.current.audio_input = "device:Headset";
    c.list_devices = [] { return std::vector<InputDevice>{{"Built-in", true, 0}, {"USB Mic", false, 3}}; };
    // The function may return no keyring at all, and the window has to work without one.
    c.make_keyring = [] { return std::unique_ptr<SecretStore>(); };
    window = new SettingsWindow(std::move(c));
    auto* choice = child<QComboBox>("audio_choice");
    QStringList items;
    for (int i = 0; i < choice->count(); ++i) items << choice->itemText(i);
    // The absent device comes straight after the default entry, then the devices found, and the
    // WAV file last. The default entry and the device marked as default are separate: the first
    // follows the system's choice and the second fixes that device by name.
    EXPECT_EQ(items, QStringList({"Default microphone", "Headset (not connected)", "Built-in (default)", "USB Mic",
                                  "A WAV file (16 kHz mono 16-bit)"}));
    // The absent headset stays selected, so opening the window and saving something else doesn't
    // silently change the microphone.
    EXPECT_EQ(choice->currentIndex(), 1);
    choice->setCurrentIndex(choice->findData("device:USB Mic"));
    EXPECT_TRUE(window->save());
    // The data of the item is the value for the file, with "device:" in front of the name.
    EXPECT_EQ(read_file(ini), "audio_input=device:USB Mic\n");
}

TEST_F(SettingsWindowTest, TheLevelMeterFollowsTheChosenInputWhileTheSectionShows) {
    // Half a second of silence, then a loud tone: the meter rises once the tone plays.
    std::vector<int16_t> samples(kInputSampleRate / 2, 0);
    // A square wave of 8 samples up and 8 down, 1000 Hz at 16 kHz. At 20000 out of 32767 it is
    // about 61 percent of full scale, well above the 50 the meter is expected to reach. With the
    // silence the recording lasts three and a half seconds.
    for (int i = 0; i < kInputSampleRate * 3; ++i) samples.push_back(i % 16 < 8 ? 20000 : -20000);
    const fs::path wav = dir / "tone.wav";
    write_file(wav, azure::encode_wav(samples, kInputSampleRate));
    SettingsWindow& w = open();
    auto* meter = child<QProgressBar>("level_meter");
    child<QComboBox>("audio_choice")->setCurrentIndex(child<QComboBox>("audio_choice")->findData("file"));
    set_field("audio_input", QString::fromStdString(wav.string()));
    // Sent by hand, because typing alone doesn't tell the window that the path is complete.
    child<QLineEdit>("audio_input")->editingFinished();
    // The input is chosen and readable at this point, so the zero comes from the section not being
    // shown.
    EXPECT_EQ(meter->value(), 0) << "nothing is heard while another section shows";
    w.show_section(SettingsSection::Microphone);
    // The level arrives through the event loop, so the test waits for it. On a timeout the macro
    // leaves the test.
    QTRY_VERIFY_WITH_TIMEOUT(meter->value() >= 50, 20000);
    w.show_section(SettingsSection::Speech);
    // Leaving the section must also bring the bar back to zero, and not leave it at the last level
    // heard.
    QTRY_COMPARE_WITH_TIMEOUT(meter->value(), 0, 20000);
    // A file that cannot be read is said on screen.
    set_field("audio_input", QString::fromStdString((dir / "missing.wav").string()));
    child<QLineEdit>("audio_input")->editingFinished();
    w.show_section(SettingsSection::Microphone);
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("level_status")->text().contains("Cannot read the audio file"), 20000);
}

// ------------------------------------------------------------------------------------ shortcuts

TEST(SettingsForm, AKeyPressBecomesAShortcutOnlyWithCtrlAltOrSuper) {
    // A key press has three possible results: a combination, a refusal in words, or neither, when
    // only a modifier is down and the window goes on waiting.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        std::optional<std::string> combination;
        std::string refusal;  // a part of it
    };
    // The combination has its own fixed order and spelling, whatever the order of the flags: Meta
    // with Shift and 5 gives "shift+super+5". Letters are written small and function keys with a
    // capital F. Shift alone isn't enough, since Shift and K is just a typed letter.
    const std::vector<Case> cases = {
        {Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, "ctrl+alt+k", ""},
        {Qt::Key_5, Qt::MetaModifier | Qt::ShiftModifier, "shift+super+5", ""},
        {Qt::Key_F9, Qt::ControlModifier, "ctrl+F9", ""},
        {Qt::Key_Control, Qt::ControlModifier, std::nullopt, ""},  // still waiting for the key
        {Qt::Key_K, Qt::NoModifier, std::nullopt, "needs Ctrl, Alt or Super"},
        {Qt::Key_K, Qt::ShiftModifier, std::nullopt, "needs Ctrl, Alt or Super"},
        {Qt::Key_Return, Qt::ControlModifier, std::nullopt, "cannot be part of a shortcut"},
    };
    for (const auto& c : cases) {
        const CapturedShortcut got = capture_shortcut(c.key, c.mods);
        EXPECT_EQ(got.combination, c.combination) << c.key;
        // An empty refusal needs its own comparison, because HasSubstr("") accepts any text.
        if (c.refusal.empty())
            EXPECT_EQ(got.refusal, "") << c.key;
        else
            EXPECT_THAT(got.refusal, HasSubstr(c.refusal)) << c.key;
    }
}

TEST_F(SettingsWindowTest, AShortcutIsChangedByPressingItAndARefusalKeepsTheOldOne) {
    std::vector<std::array<std::string, 4>> asked;
    SettingsWindowContext c;
    c.settings_file = ini;
    c.list_devices = [] { return std::vector<InputDevice>{}; };
    // Stands in for the part that registers the shortcuts. It gets the whole set and answers with
    // a sentence when it refuses, or with nullopt when the new set is in force.
    c.change_shortcuts = [&](const std::array<std::string, 4>& next) -> std::optional<std::string> {
        asked.push_back(next);
        if (next[0] == "ctrl+alt+k") return "Ctrl+Alt+K is taken by another program (BadAccess).";
        return std::nullopt;
    };
    c.on_saved = [this](const Settings& s) { saved.push_back(s); };
    window = new SettingsWindow(std::move(c));
    window->show();
    window->show_section(SettingsSection::Shortcuts);
    auto* toggle = child<QLabel>("shortcut_toggle");
    auto* status = child<QLabel>("shortcut_status");
    EXPECT_EQ(toggle->text(), "Ctrl+Alt+S");

    press("change_shortcut_toggle");
    EXPECT_EQ(toggle->text(), "Press keys...");
    // The key goes to the window and not to the button, since the window catches the keys while it
    // waits for a combination.
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_THAT(status->text().toStdString(), HasSubstr("taken by another program"));
    // After a refusal the label shows the old combination again and no longer asks for keys, so
    // the next attempt needs a new press on the button.
    EXPECT_EQ(toggle->text(), "Ctrl+Alt+S");
    EXPECT_FALSE(fs::exists(ini));

    press("change_shortcut_toggle");
    QTest::keyClick(window, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(toggle->text(), "Ctrl+Alt+J");
    // An accepted shortcut is saved at once, without the Save button. The file has the small
    // spelling, and the label shows the same combination with capitals.
    EXPECT_EQ(read_file(ini), "shortcut_toggle=ctrl+alt+j\n");
    ASSERT_EQ(asked.size(), 2u);
    // The whole set is passed on with the toggle alone replaced. The fourth entry is left out here
    // and so compares as an empty string.
    EXPECT_EQ(asked[1], (std::array<std::string, 4>{"ctrl+alt+j", "ctrl+alt+m", "ctrl+alt+x"}));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].shortcut_toggle, "ctrl+alt+j");

    // A plain key, and another action's combination, are refused without asking anyone.
    press("change_shortcut_quit");
    QTest::keyClick(window, Qt::Key_Q);
    EXPECT_THAT(status->text().toStdString(), HasSubstr("needs Ctrl, Alt or Super"));
    press("change_shortcut_quit");
    // Ctrl+Alt+M is the second entry of the set above, so the window can refuse it by itself.
    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_THAT(status->text().toStdString(), HasSubstr("already the shortcut for another action"));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(child<QLabel>("shortcut_quit")->text(), "Ctrl+Alt+X");
}

// The box shows spoken punctuation as dictation reads the setting; saved unchanged, the user's
// own spelling stays, and a change is written as on or off.
TEST_F(SettingsWindowTest, SpokenPunctuationShowsWhatDictationDoesAndKeepsTheUsersSpelling) {
    // The words are read without regard to capitals, as "No" shows, and several spellings mean
    // off.
    const std::pair<const char*, bool> cases[] = {{"on", true}, {"yes", true}, {"off", false}, {"No", false},
                                                  {"false", false}, {"0", false}};
    for (const auto& [value, on] : cases) {
        Settings current;
        current.spoken_punctuation = value;
        open(current);
        auto* box = child<QCheckBox>("spoken_punctuation");
        EXPECT_EQ(box->isChecked(), on) << value;
        // As long as the box isn't touched, the window gives back the text it was given, for
        // example "yes" and not "on". Opening and saving therefore doesn't rewrite the user's
        // line.
        EXPECT_EQ(window->edited().spoken_punctuation, value);
        box->setChecked(!on);
        // Once the box is changed the spelling is the window's own: "yes" becomes "off", and "No"
        // becomes "on".
        EXPECT_EQ(window->edited().spoken_punctuation, on ? "off" : "on") << value;
        delete window.data();
    }
}

TEST(SettingsForm, RefusalsNameTheFieldAsTheWindowShowsIt) {
    struct Case {
        const char* key;
        const char* value;
        const char* lead;  // how the sentence starts
    } cases[] = {
        {"speech_region", "east.us", "Speech \u203a Azure region (speech_region): "},
        {"ai_api_key", "sk-\xc3\xa4", "AI notes \u203a Key (ai_api_key): The AI key contains"},
        {"ai_base_url", "ftp://ai.example", "AI notes \u203a Service address (ai_base_url): "},
        {"history_days", "forever", "Data \u203a "},
    };
    for (const auto& c : cases) {
        Settings s;
        // set() accepts the text for a known name even if the value is bad. Judging the value is
        // left to window_problems().
        ASSERT_TRUE(s.set(c.key, c.value));
        const auto problems = window_problems(s);
        // The other settings keep their defaults, which must cause no problem of their own, so
        // exactly one sentence is expected.
        ASSERT_EQ(problems.size(), 1u) << c.key;
        EXPECT_THAT(problems[0], StartsWith(c.lead)) << problems[0];
        // The key stands once, in the brackets after the caption.
        EXPECT_EQ(count_occurrences(problems[0], std::string("(") + c.key + ")"), 1u) << problems[0];
    }
}

TEST_F(SettingsWindowTest, BrowseFillsTheWavFieldWithTheChosenFile) {
    std::vector<std::string> asked;
    SettingsWindowContext c;
    c.settings_file = ini;
    c.env = env_of(env);
    c.list_devices = [] { return std::vector<InputDevice>{}; };
    // The function gets the path to start from and returns the chosen file, or an empty string
    // when the user cancels. Here the first call chooses a file and the second cancels.
    c.choose_wav_file = [&](const QString& start) {
        asked.push_back(start.toStdString());
        return asked.size() == 1 ? QString("/speech/first.wav") : QString();
    };
    window = new SettingsWindow(std::move(c));
    window->show();
    window->show_section(SettingsSection::Microphone);
    auto* choice = child<QComboBox>("audio_choice");
    choice->setCurrentIndex(choice->findData("file"));
    auto* browse = child<QWidget>("audio_input_browse");
    ASSERT_TRUE(browse->isVisibleTo(window));
    // Beside the field, on its row.
    auto* field = child<QLineEdit>("audio_input");
    // The two must have the same parent for the comparison of their positions below to mean
    // anything, since x() is counted from the parent.
    EXPECT_EQ(browse->parentWidget(), field->parentWidget());
    EXPECT_GT(browse->x(), field->x() + field->width() - 1);
    press("audio_input_browse");
    EXPECT_EQ(field->text(), "/speech/first.wav");
    EXPECT_EQ(window->edited().audio_input, "/speech/first.wav");
    press("audio_input_browse");  // cancelled: the field keeps its file
    // The first dialog starts from an empty field and the second from the file chosen before, so
    // the user gets back to the same folder.
    EXPECT_THAT(asked, ElementsAre("", "/speech/first.wav"));
    EXPECT_EQ(field->text(), "/speech/first.wav");
}

TEST_F(SettingsWindowTest, ClosingWithUnsavedChangesAsksOnceAndDoesWhatTheAnswerSays) {
    struct Case {
        UnsavedAnswer answer;
        bool closed;
        bool written;
    } cases[] = {{UnsavedAnswer::keep_open, false, false},
                 {UnsavedAnswer::discard, true, false},
                 {UnsavedAnswer::save, true, true}};
    for (const auto& c : cases) {
        write_file(ini, "");
        std::vector<std::string> questions;
        SettingsWindowContext context;
        context.settings_file = ini;
        context.env = env_of(env);
        context.ask_unsaved = [&](const QString& q) {
            questions.push_back(q.toStdString());
            return c.answer;
        };
        window = new SettingsWindow(std::move(context));
        window->show();
        // The first window has no edits, so it closes without asking. This also shows that merely
        // filling the fields when opening doesn't count as a change.
        EXPECT_TRUE(window->close()) << "nothing changed: no question";
        EXPECT_THAT(questions, IsEmpty());
        // A second window is needed, since the first one is closed. Its context is built anew in
        // place, because the earlier one was moved away.
        window = new SettingsWindow([&] {
            SettingsWindowContext again;
            again.settings_file = ini;
            again.env = env_of(env);
            again.ask_unsaved = [&](const QString& q) {
                questions.push_back(q.toStdString());
                // A second close while the question is open is not asked again.
                window->close();
                return c.answer;
            };
            return again;
        }());
        window->show();
        set_field("ai_model", "gpt-other");
        // close() returns false when the window refuses to close, which is the case when the user
        // wants to keep it open.
        EXPECT_EQ(window->close(), c.closed);
        // One question, although the callback itself called close() again while it was running.
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_THAT(questions[0], HasSubstr("Model (ai_model)"));
        EXPECT_EQ(read_file(ini).find("ai_model=gpt-other") != std::string::npos, c.written);
        // The window that stayed open has to be deleted here, before the next pass puts another
        // one in the pointer.
        if (!c.closed) delete window.data();
        // Carries out now any deletion that closing has put off until the event loop runs. The
        // callbacks refer to variables of this pass, so no window may be left when it ends.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SettingsWindowTest, StartAtLoginWritesAndRemovesTheSessionsAutostartEntry) {
    const fs::path config = dir / "config";
    // Points the window to a folder inside the temporary directory, so the autostart entry of the
    // person running the tests isn't touched.
    env = {{"XDG_CONFIG_HOME", config.string()}};
    open();
    window->show_section(SettingsSection::Data);
    auto* box = child<QCheckBox>("start_at_login");
    EXPECT_FALSE(box->isChecked());
    // A point on the square at the left end. The box can be wider than its text, and a click in
    // the middle might land where it doesn't react.
    const QPoint on_box(8, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, {}, on_box);
    const fs::path entry = config / "autostart/zuvo.desktop";
    // The entry is written by the click itself, without a save.
    ASSERT_TRUE(fs::exists(entry));
    // The entry must start the program that is running now. The line end in front makes sure that
    // Exec stands at the start of its line.
    EXPECT_THAT(read_file(entry), HasSubstr("\nExec=" + executable_path().string() + "\n"));
    delete window.data();
    open();
    window->show_section(SettingsSection::Data);
    EXPECT_TRUE(child<QCheckBox>("start_at_login")->isChecked()) << "read back from the file";
    QTest::mouseClick(child<QCheckBox>("start_at_login"), Qt::LeftButton, {}, on_box);
    EXPECT_FALSE(fs::exists(entry));

    // A folder that cannot be made: the switch goes back and says why.
    write_file(config / "blocker", "");
    delete window.data();
    env = {{"XDG_CONFIG_HOME", (config / "blocker").string()}};
    open();
    window->show_section(SettingsSection::Data);
    // The earlier pointer belonged to the window that has been deleted, so the box is looked up
    // again.
    box = child<QCheckBox>("start_at_login");
    QTest::mouseClick(box, Qt::LeftButton, {}, on_box);
    EXPECT_FALSE(box->isChecked());
    auto* why = child<QLabel>("start_at_login_status");
    EXPECT_TRUE(why->isVisibleTo(window));
    EXPECT_THAT(why->text().toStdString(), HasSubstr((config / "blocker" / "autostart").string()));
}

TEST_F(SettingsWindowTest, KeepInTheTrayIsASettingThatKeepsTheUsersSpelling) {
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{{"", false}, {"off", false}, {"Yes", true}}) {
        Settings current;
        // The empty value in the table stands for the program's default and is not itself put into
        // the setting. The first row thus checks that the default is off.
        current.close_to_tray = value.empty() ? current.close_to_tray : value;
        open(current);
        auto* box = child<QCheckBox>("close_to_tray");
        EXPECT_EQ(box->isChecked(), on) << value;
        EXPECT_EQ(window->edited().close_to_tray, current.close_to_tray);
        box->setChecked(!on);
        EXPECT_EQ(window->edited().close_to_tray, on ? "off" : "on");
        delete window.data();
    }
}

// ---------------------------------------------------------------------------------- screenshots

// ------------------------------------------------------------------------------ offline model

// The Whisper model downloaded from a loopback stand-in of the hub: the bar moves, Cancel keeps
// the partial download, a second Download finishes it, Remove takes it away.
TEST_F(SettingsWindowTest, TheOfflineModelIsDownloadedWithProgressCancelledAndRemoved) {
    HubStandIn hub;
    const size_t weights = 2 * 1024 * 1024;
    hub.add_whisper_repo("openai/whisper-test", weights);
    HubFaults slow;
    slow.trickle_bytes = 16 * 1024;  // about 0.8 MB/s: long enough to watch
    hub.set_faults(slow);
    // The address of the hub and the folder of the cache both come from the environment, so the
    // download neither leaves this machine nor touches a real cache.
    env = {{"HF_ENDPOINT", hub.endpoint()}, {"HF_HUB_CACHE", (dir / "hub").string()}};
    Settings s;
    s.speech_engine = "whisper";
    s.whisper_model = "openai/whisper-test";
    open(s);
    // Where the main window's log line leads.
    window->show_section(SettingsSection::Data);
    window->show_model_download();
    EXPECT_EQ(window->current_section(), SettingsSection::Speech);
    auto* state = child<QLabel>("whisper_model_state");
    EXPECT_THAT(state->text().toStdString(), HasSubstr("Not on this machine"));
    ASSERT_TRUE(child<QWidget>("whisper_download")->isVisibleTo(window));
    EXPECT_FALSE(child<QWidget>("whisper_remove")->isVisibleTo(window));

    press("whisper_download");
    auto* bar = child<QProgressBar>("whisper_progress");
    auto* text = child<QLabel>("whisper_progress_text");
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 20000);
    // Two rising values are needed: one above zero could also come from a bar that jumps once and
    // then stands still.
    const int first = bar->value();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > first, 20000);
    // The text has the size, the percentage, the speed and the time left. The dash among the
    // time's characters allows for a time that isn't known yet.
    EXPECT_THAT(text->text().toStdString(), ::testing::ContainsRegex(R"(of 2 MB \([0-9]+%\), .*/s, [0-9:-]+ left)"));
    EXPECT_TRUE(child<QWidget>("whisper_cancel")->isVisibleTo(window));

    press("whisper_cancel");
    QTRY_VERIFY_WITH_TIMEOUT(text->text().contains("Cancelled"), 5000);
    EXPECT_FALSE(bar->isVisibleTo(window));
    bool part = false;
    // Looks through the whole cache for a file ending in .incomplete, so the test doesn't depend
    // on where in the cache the partial file lies.
    for (const auto& e : fs::recursive_directory_iterator(dir / "hub")) part = part || e.path().extension() == ".incomplete";
    EXPECT_TRUE(part);

    // Without the slow rate the second download ends quickly, and the wait below covers the check
    // of the files as well.
    hub.set_faults({});
    press("whisper_download");
    QTRY_VERIFY_WITH_TIMEOUT(text->text().contains("downloaded and verified"), 20000);
    EXPECT_THAT(state->text().toStdString(), HasSubstr("On this machine (2 MB)"));
    ASSERT_TRUE(child<QWidget>("whisper_remove")->isVisibleTo(window));
    EXPECT_FALSE(child<QWidget>("whisper_download")->isVisibleTo(window));

    press("whisper_remove");
    EXPECT_THAT(state->text().toStdString(), HasSubstr("Not on this machine"));
    // The cache names the folder after the model, with "models--" in front and "--" for the slash.
    // The whole folder must be gone, not just the weights.
    EXPECT_FALSE(fs::exists(dir / "hub" / "models--openai--whisper-test"));
}

// Closing the window during a download stops it at once.
TEST_F(SettingsWindowTest, ClosingTheWindowStopsADownload) {
    HubStandIn hub;
    hub.add_whisper_repo("openai/whisper-test", 2 * 1024 * 1024);
    HubFaults slow;
    // At the rate given above for 16 KiB pieces, pieces of 1 KiB would need about 40 seconds for
    // the 2 MiB. A window that waited for the end of the download would be far over the limit of
    // two seconds.
    slow.trickle_bytes = 1024;
    hub.set_faults(slow);
    env = {{"HF_ENDPOINT", hub.endpoint()}, {"HF_HUB_CACHE", (dir / "hub").string()}};
    Settings s;
    s.speech_engine = "auto";
    s.whisper_model = "openai/whisper-test";
    open(s);
    press("whisper_download");
    auto* bar = child<QProgressBar>("whisper_progress");
    // At this speed the bar may still read 0 after the first pieces, so bytes sent by the hub also
    // count as a sign that the transfer is running.
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0 || hub.bytes_sent() > 0, 20000);
    const auto start = std::chrono::steady_clock::now();
    // Deleting the window has to end the work in the background before it returns, and the time
    // taken is what the test measures.
    delete window.data();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// ---------------------------------------------------------------------------------- screenshots

// Pictures of every section, and of the Speech section for each engine, with fixed data: kept in
// test-artefacts/screens to compare two versions pixel by pixel (compare -metric AE a.png b.png null:).
TEST_F(SettingsWindowTest, PicturesOfEverySectionAndEngine) {
    const fs::path folder = fs::path(ZUVO_ARTEFACT_DIR) / "screens";
    fs::create_directories(folder);
    // A key in the file and a model set by the environment bring the notices about both into the
    // pictures.
    write_file(ini, "ai_api_key=sk-in-file\n");
    env = {{"ZUVO_AI_MODEL", "gpt-test"}};
    SettingsWindowContext c;
    c.settings_file = ini;
    c.env = env_of(env);
    c.current.ai_api_key = "sk-in-file";
    c.current.ai_model = "gpt-test";
    c.current.MIXPANEL_TOKEN = "mp-token";
    c.current.audio_input = "/nonexistent/zuvo/missing.wav";  // the same answer of the level meter at every run
    // Fixed devices, facts and writing mode keep the pictures free of anything that belongs to the
    // machine.
    c.list_devices = [] { return std::vector<InputDevice>{{"Built-in", true, 0}, {"USB Mic", false, 3}}; };
    c.make_keyring = [] {
        auto k = std::make_unique<FakeKeyring>();
        return std::unique_ptr<SecretStore>(std::move(k));
    };
    c.writing_mode = [] { return false; };
    c.data_facts = [] {
        DataFacts f;
        f.store_path = "/data/zuvo/zuvo.db";
        f.log_path = "/data/zuvo/app_log.txt";
        f.store_bytes = 3565158;
        f.phrases = 42;
        f.summaries = 5;
        f.actions = 7;
        return f;
    };
    window = new SettingsWindow(std::move(c));
    window->show();
    // A failed ASSERT leaves only this lambda, so one picture that can't be saved doesn't keep the
    // others from being taken.
    auto shot = [&](const std::string& name) {
        // Lets pending layout and paint work finish before the picture is taken.
        QApplication::processEvents();
        ASSERT_TRUE(window->grab().save(QString::fromStdString((folder / ("settings_" + name + ".png")).string())));
    };
    for (const auto& info : settings_sections()) {
        window->show_section(info.section);
        // The answer about the missing file comes a moment after the section opens. Without the
        // wait the picture would sometimes show it and sometimes not.
        if (info.section == SettingsSection::Microphone)
            QTRY_VERIFY_WITH_TIMEOUT(!child<QLabel>("level_status")->text().isEmpty(), 20000);
        shot(info.object_name);
    }
    window->show_section(SettingsSection::Speech);
    auto* engine = child<QComboBox>("speech_engine");
    // Goes through the items of the box itself, so an engine added later gets its picture too. The
    // file is named after the item's data, for example settings_engine_azure.png.
    for (int i = 0; i < engine->count(); ++i) {
        engine->setCurrentIndex(i);
        shot("engine_" + engine->itemData(i).toString().toStdString());
    }
}

}  // namespace
}  // namespace zuvo::test
