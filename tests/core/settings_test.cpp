/*
 * Checks how the program finds its folders and how it builds, reads and judges its settings. Most
 * tests pass in what the code would otherwise take from the machine: an environment lookup built
 * from a map, an operating system name, a temporary folder, a fake keyring. Settings start from
 * table defaults, then Settings::load lays the file and the environment over them, and a separate
 * later call fills secrets from the keyring. Values stay as text throughout; the typed readers and
 * settings_problems interpret that text afterwards. Tables of cases drive most tests, so a new
 * rule usually means a new row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include <map>

#include "core/paths.h"
#include "core/home.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "fake_keyring.h"
#include "test_util.h"

namespace fs = std::filesystem;
using zuvo::EnvLookup;
using zuvo::Settings;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using zuvo::test::env_of;

// The system name and the home folder are arguments, so the rules for each system can be checked
// on one host. LOCALAPPDATA counts on Windows alone, and an empty value is treated like an unset
// one: both give the home folder plus Zuvo.
TEST(UserDataDir, FollowsTheOperatingSystem) {
    struct Case {
        std::string os;
        std::map<std::string, std::string> env;
        fs::path expected;
    } cases[] = {
        {"Windows", {{"LOCALAPPDATA", "C:/Users/ann/AppData/Local"}}, "C:/Users/ann/AppData/Local/Zuvo"},
        {"Windows", {}, "/home/ann/Zuvo"},                         // no LOCALAPPDATA: the home folder
        {"Windows", {{"LOCALAPPDATA", ""}}, "/home/ann/Zuvo"},
        {"Darwin", {{"LOCALAPPDATA", "/ignored"}}, "/home/ann/Library/Application Support/Zuvo"},
        {"Linux", {}, "/home/ann/.zuvo"},
        {"FreeBSD", {}, "/home/ann/.zuvo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zuvo::user_data_dir(c.os, env_of(c.env), "/home/ann"), c.expected) << c.os;
    }
}

// Without a usable home the store would go into the folder the program was started from, or into
// a made-up path: such homes are refused with the reason; an unset HOME takes the system's entry.
TEST(HomeFolder, OnlyAnExistingAbsoluteFolderIsAHome) {
    // The accepted rows need a folder that really exists, because resolve_home looks at the disk
    // and not just at the shape of the path.
    zuvo::test::TempDir dir;
    const std::string home = dir.path().string();
    // Two levels that do not exist, so that creating even the parent would show up in the check on
    // "gone" after the loop.
    const std::string missing = (dir / "gone/away").string();
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        // What the system's user entry gives, or nothing when there is none. The rows with a bad
        // HOME pass a good folder here, which proves that a HOME that is set but unusable is
        // refused and not quietly replaced by the entry.
        std::optional<std::string> account;
        std::optional<std::string> home;  // absent: refused
        // Part of the exception text, searched for with find, so a row may leave out the end of
        // the sentence, as "HOME dot" does with the quoted path.
        std::string message;
    } cases[] = {
        {"HOME set", {{"HOME", home}}, "/ignored", home, ""},
        {"HOME unset: the user database", {}, home, home, ""},
        {"HOME unset, no entry", {}, std::nullopt, std::nullopt, "HOME is not set and the system names no home"},
        {"HOME unset, entry missing", {}, missing, std::nullopt, "the home folder the system gives for this user names a folder that does not exist"},
        {"HOME empty", {{"HOME", ""}}, home, std::nullopt, "HOME is empty"},
        {"HOME relative", {{"HOME", "some/where"}}, home, std::nullopt, "HOME is not an absolute path ('some/where')"},
        {"HOME dot", {{"HOME", "."}}, home, std::nullopt, "HOME is not an absolute path"},
        {"HOME missing", {{"HOME", missing}}, home, std::nullopt, "HOME names a folder that does not exist"},
        {"HOME a file", {{"HOME", "/etc/passwd"}}, home, std::nullopt, "HOME names a folder that does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.home) {
            EXPECT_EQ(zuvo::resolve_home(env_of(c.env), c.account), fs::path(*c.home));
            continue;
        }
        try {
            zuvo::resolve_home(env_of(c.env), c.account);
            // Reached only when resolve_home returns instead of throwing; it records a failure and
            // the loop goes on to the next row.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Refusing a home must leave the disk as it was: the path from the refused rows has not been
    // created.
    EXPECT_FALSE(fs::exists(dir / "gone"));
    // This process's user has an entry (the tests run as a real user).
    ASSERT_TRUE(zuvo::account_home());
    EXPECT_TRUE(fs::path(*zuvo::account_home()).is_absolute());
}

// The argument is the folder holding the program, and the resource folder is found beside it:
// prefix/bin leads to prefix/share/zuvo. The first check has to run before that folder is created,
// since its existence is what turns the answer to true.
TEST(RunMode, PackagedExactlyWhenTheInstalledResourceFolderExists) {
    zuvo::test::TempDir dir;
    fs::create_directories(dir / "prefix/bin");
    EXPECT_FALSE(zuvo::is_packaged_at(dir / "prefix/bin"));
    fs::create_directories(dir / "prefix/share/zuvo");
    EXPECT_TRUE(zuvo::is_packaged_at(dir / "prefix/bin"));
    EXPECT_EQ(zuvo::installed_resource_dir(dir / "prefix/bin"), dir / "prefix/share/zuvo");
    // A build tree is never packaged, whatever lies next to it.
    fs::create_directories(dir / "build/share/zuvo");
    // share/zuvo lies beside this folder just as it does beside prefix/bin, so the false answer
    // cannot come from the resource folder being absent.
    fs::create_directories(dir / "build/tests");
    EXPECT_FALSE(zuvo::is_packaged_at(dir / "build/tests"));
}

TEST(Settings, DefaultsWhenNothingIsSet) {
    // No file and an empty environment: what remains is the defaults, whatever variables the
    // machine running the test has set.
    Settings s = Settings::load(std::nullopt, env_of({}));
    EXPECT_EQ(s.speech_key, "");
    EXPECT_EQ(s.speech_region, "eastus");
    EXPECT_EQ(s.speech_engine, "auto");
    EXPECT_EQ(s.audio_input, "default");
    EXPECT_EQ(s.ai_base_url, "https://api.openai.com/v1");
    EXPECT_EQ(s.mixpanel_api_url, "https://api.mixpanel.com");
    EXPECT_EQ(s.ga4_endpoint, "https://www.google-analytics.com");
    EXPECT_EQ(s.geo_api_url, "http://ip-api.com");
    EXPECT_EQ(s.ai_model, "gpt-4o");
    // Neither address is set, so both are built from the region: "eastus" becomes the first part
    // of the host name.
    EXPECT_EQ(s.effective_speech_endpoint(), "https://eastus.stt.speech.microsoft.com");
    EXPECT_EQ(s.effective_tts_endpoint(), "https://eastus.tts.speech.microsoft.com");
}

TEST(Settings, FileThenEnvironmentWhichWins) {
    zuvo::test::TempDir dir;
    // The last line ends in CRLF, and the check on ai_base_url below proves that the carriage
    // return does not become part of the value.
    zuvo::test::write_file(dir / "settings.ini",
                           "# comment\n"
                           "speech_key = filekey\n"
                           "speech_region=westeurope\n"
                           "MIXPANEL_TOKEN=0123456789abcdef0123456789abcdef\n"
                           "\n"
                           "ai_base_url=http://127.0.0.1:8080/v1\r\n");
    // Variables count only with the ZUVO_ prefix, so the plain SPEECH_KEY is ignored. The GA4
    // secret is not in the file at all, which shows that the environment can supply a key by
    // itself as well as override one.
    Settings s = Settings::load(dir / "settings.ini",
                                env_of({{"ZUVO_SPEECH_KEY", "envkey"}, {"ZUVO_GA4_API_SECRET", "secret-1"},
                                        {"SPEECH_KEY", "not ours"}}));
    EXPECT_EQ(s.speech_key, "envkey");
    EXPECT_EQ(s.speech_region, "westeurope");
    EXPECT_EQ(s.MIXPANEL_TOKEN, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(s.GA4_API_SECRET, "secret-1");
    EXPECT_EQ(s.ai_base_url, "http://127.0.0.1:8080/v1");
    // The address follows the region read from the file, so it is worked out from the loaded value
    // and not fixed at the default.
    EXPECT_EQ(s.effective_speech_endpoint(), "https://westeurope.stt.speech.microsoft.com");
}

TEST(Settings, MalformedLinesAreReportedByNameOnlyAndSkipped) {
    zuvo::test::TempDir dir;
    zuvo::test::write_file(dir / "settings.ini",
                           "speech_key\n"                        // no '=': the whole line may be a secret
                           "ai_api_key=sk-very-secret\n"
                           "aii_api_key=sk-typo-secret\n");      // unknown key
    std::vector<std::string> problems;
    Settings s = Settings::load(dir / "settings.ini", env_of({}), &problems);
    EXPECT_EQ(s.ai_api_key, "sk-very-secret");
    EXPECT_EQ(s.speech_key, "");
    // ASSERT rather than EXPECT, because the next lines index into the list and must not run when
    // it is shorter.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("line 1"), std::string::npos);
    EXPECT_NE(problems[1].find("aii_api_key"), std::string::npos);
    for (const auto& p : problems) {
        EXPECT_EQ(p.find("secret"), std::string::npos) << p;
        EXPECT_EQ(p.find("speech_key"), std::string::npos) << p;
    }
}

// An unknown name is quoted only if it is short and made of letters, digits and underscores; 65
// characters are already too many. The two padded rows are the subtle ones: cut at the first '=',
// they leave a name of letters and digits below that length, followed by "=" or nothing, and still
// must not be quoted.
TEST(Settings, UnknownKeysAreNamedOnlyWhenTheyLookLikeKeys) {
    struct Case {
        const char* name;
        std::string line;
        std::string warning;  // after "Warning: settings.ini line 1 "
    } cases[] = {
        {"a typo", "ai_api_kye=sk-abc", "names an unknown setting 'ai_api_kye' and was skipped"},
        {"upper case and digits", "GA4_ID_2=x", "names an unknown setting 'GA4_ID_2' and was skipped"},
        {"terminal escape sequence", "\x1b]0;owned\x07\x1b[2J=1", "names an unknown setting and was skipped"},
        {"a key of most of a megabyte", std::string(1000 * 1000, 'k') + "=1", "names an unknown setting and was skipped"},
        {"65 characters", std::string(65, 'a') + "=1", "names an unknown setting and was skipped"},
        {"a base64 secret pasted alone", "c2ldrOr0WH2pPYCsBPLibmIlqCKsKBRbVTL8Huu6NH==",
         "names an unknown setting and was skipped"},
        {"a base64 secret with one pad", "c2vfrGb0YT8uCFRpIQRjwhKtrZWaTBPxPRS1Lkx1=",
         "names an unknown setting and was skipped"},
        {"spaces inside", "my secret phrase=1", "names an unknown setting and was skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zuvo::test::TempDir dir;
        zuvo::test::write_file(dir / "settings.ini", c.line + "\n");
        std::vector<std::string> problems;
        Settings::load(dir / "settings.ini", env_of({}), &problems);
        ASSERT_EQ(problems.size(), 1u);
        // The whole sentence is compared, so any piece of the refused name that slipped into it
        // would fail the row.
        EXPECT_EQ(problems[0], "Warning: settings.ini line 1 " + c.warning);
    }
}

// Thousands of bad lines are reported as twenty and a count, not one console line each.
TEST(Settings, ProblemsAreReportedUpToABoundAndTheRestCounted) {
    zuvo::test::TempDir dir;
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "unknown_" + std::to_string(i) + "=1\n";
    // This good line comes after all 5000 bad ones: reaching the bound stops the reporting, not
    // the reading.
    text += "ai_model=kept\n";
    zuvo::test::write_file(dir / "settings.ini", text);
    std::vector<std::string> problems;
    Settings s = Settings::load(dir / "settings.ini", env_of({}), &problems);
    EXPECT_EQ(s.ai_model, "kept");
    ASSERT_EQ(problems.size(), zuvo::kMaxReportedSettingsProblems + 1);
    EXPECT_EQ(problems[19], "Warning: settings.ini line 20 names an unknown setting 'unknown_19' and was skipped");
    EXPECT_EQ(problems[20], "Warning: settings.ini has 4980 more line(s) like these, also skipped");
}

// A settings file that is no regular file, or larger than any real one, is refused unread and
// named: start-up ends with that sentence rather than waiting on a pipe or parsing megabytes.
TEST(Settings, AFileThatIsNoRegularFileOrTooLargeIsRefusedNamingIt) {
    zuvo::test::TempDir dir;
    // Opening a named pipe for reading normally blocks until something writes to it, and nothing
    // does here. Were the kind of file not checked first, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.ini");
    zuvo::test::write_file(dir / "big.ini", std::string(zuvo::kMaxSettingsFileBytes + 1, '#'));
    // Exactly at the limit: the filler is 12 bytes short, and the newline, the ten characters of
    // "ai_model=m" and the final newline make up those 12. The filler is one long comment line, so
    // only ai_model takes effect.
    zuvo::test::write_file(dir / "just_fits.ini", std::string(zuvo::kMaxSettingsFileBytes - 12, '#') + "\nai_model=m\n");
    struct Case {
        fs::path file;
        std::string message;
    } cases[] = {
        {dir / "pipe.ini", "is not a regular file (it is a named pipe)"},
        {dir / "folder.ini", "is not a regular file (it is a folder)"},
        {dir / "big.ini", "is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        try {
            Settings::load(c.file, env_of({}));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The full sentence is compared, including the path and the advice on what to do,
            // since this is what the user sees when start-up ends.
            EXPECT_EQ(std::string(e.what()), "the settings file cannot be used: '" + c.file.string() + "' " + c.message +
                                                 "; make it a regular file of key=value lines or remove it");
        }
    }
    // The limit itself is still accepted; big.ini above is refused for a single byte more.
    EXPECT_EQ(Settings::load(dir / "just_fits.ini", env_of({})).ai_model, "m");
    // A file that does not exist is no error, unlike one of the wrong kind: loading carries on
    // with the defaults.
    EXPECT_EQ(Settings::load(dir / "missing.ini", env_of({})).ai_model, "gpt-4o");
}

// The variable's name is ZUVO_ plus the key in upper case, so speech_key is read from
// ZUVO_SPEECH_KEY, while MIXPANEL_TOKEN only gains the prefix. Loading does not judge values: even
// history_days comes back as the text "v-history_days".
TEST(Settings, EveryKeyHasAnEnvironmentVariable) {
    for (const auto& key : Settings::keys()) {
        std::string upper = key;
        // std::toupper is undefined for negative values, which a plain char can hold, hence the
        // cast to unsigned char first.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Settings s = Settings::load(std::nullopt, env_of({{"ZUVO_" + upper, "v-" + key}}));
        EXPECT_EQ(s.get(key), std::optional<std::string>("v-" + key)) << key;
    }
    // An unknown key is answered with false or an empty optional, not with an exception, so
    // callers have to look at the result.
    Settings probe;
    EXPECT_FALSE(probe.set("no_such_key", "x"));
    EXPECT_FALSE(probe.get("no_such_key").has_value());
}

TEST(Settings, HistoryDaysIsAWholeNumberOfDays) {
    EXPECT_EQ(Settings{}.history_days, "0");
    // Blanks around the number are dropped and an empty value means 0. Six digits are the most
    // accepted: 999999 passes and 1000000 does not. The twenty-digit row would overflow an int and
    // must be refused, not wrapped round. A refusal is nullopt, which callers must keep apart from
    // a valid 0.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"0", 0}, {"", 0}, {" 30 ", 30}, {"365", 365}, {"999999", 999999},
        {"-1", std::nullopt}, {"7d", std::nullopt}, {"1.5", std::nullopt}, {"1000000", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [value, days] : cases) EXPECT_EQ(zuvo::parse_history_days(value), days) << value;
}

// The table is the one list of settings: each key names a field of its own, secrets are the rows
// marked secret, and a default constructed value holds each row's default.
TEST(SettingsTable, EachRowHasItsOwnFieldAndTheListsComeFromIt) {
    Settings s;
    // row.field is a pointer to a member of Settings, so s.*row.field reads the very field the row
    // describes.
    for (const auto& row : zuvo::settings_table()) EXPECT_EQ(s.*row.field, row.default_value) << row.key;
    // Every key is set before any is read back; setting and reading in one loop would not reveal
    // two rows that share a field.
    for (const auto& key : Settings::keys()) EXPECT_TRUE(s.set(key, "v-" + key)) << key;
    // Two rows on one field would leave the earlier key with the later one's value.
    for (const auto& key : Settings::keys()) EXPECT_EQ(s.get(key), std::optional<std::string>("v-" + key)) << key;
    // The order counts in this comparison: adding, moving or marking a secret row in the table
    // means changing this list too.
    EXPECT_EQ(Settings::secret_keys(), (std::vector<std::string>{"speech_key", "ai_api_key", "MIXPANEL_TOKEN",
                                                                 "GA4_API_SECRET", "transcription_api_key"}));
    EXPECT_EQ(Settings::keys().size(), zuvo::settings_table().size());
    // The result is a pointer that is null for an unknown key, so it must be checked before use
    // unless the key is known to be in the table.
    EXPECT_EQ(zuvo::setting_info("no_such_key"), nullptr);
    EXPECT_STREQ(zuvo::setting_info("ai_model")->hint, "gpt-4o");
}

TEST(SettingsTable, ChangedKeysNameWhatDiffersInTableOrder) {
    Settings before;
    EXPECT_THAT(zuvo::changed_keys(before, before), IsEmpty());
    Settings after = before;
    // ai_model is changed before speech_key, yet speech_key comes first in the result: the order
    // is that of the table, not of the assignments.
    after.ai_model = "gpt-x";
    after.speech_key = "k";
    after.shortcut_quit = "ctrl+alt+q";
    EXPECT_EQ(zuvo::changed_keys(before, after),
              (std::vector<std::string>{"speech_key", "ai_model", "shortcut_quit"}));
    after = before;
    after.spoken_punctuation = "On";  // another spelling is a change of what is written
    EXPECT_EQ(zuvo::changed_keys(before, after), std::vector<std::string>{"spoken_punctuation"});
}

TEST(SettingsTable, TypedValuesReadTheWrittenOnes) {
    // Each engine's written name must read back as the same engine, so an engine added to the list
    // is covered without a new row.
    for (const auto& info : zuvo::speech_engines())
        EXPECT_EQ(zuvo::speech_engine_from_string(zuvo::to_string(info.engine)), info.engine) << info.name;
    // Engine names are matched with their case, unlike the on and off words further down.
    EXPECT_EQ(zuvo::speech_engine_from_string("Azure"), std::nullopt);
    EXPECT_EQ(zuvo::speech_engine_from_string(""), std::nullopt);
    EXPECT_EQ(zuvo::named_engines_text(), "azure, openai, whisper or local");
    // chosen_engine gives what the setting says, and engine gives what will run once "auto" is
    // settled. With "auto" the first stays automatic while the second is local, or azure when
    // there is a speech key. An unknown name gives nullopt from both, with no fallback.
    struct Case {
        const char* engine;
        const char* key;
        std::optional<zuvo::SpeechEngine> chosen, runs;
    } engines[] = {
        {"auto", "", zuvo::SpeechEngine::automatic, zuvo::SpeechEngine::local},
        {"auto", "k3y", zuvo::SpeechEngine::automatic, zuvo::SpeechEngine::azure},
        {"openai", "k3y", zuvo::SpeechEngine::openai, zuvo::SpeechEngine::openai},
        {"whisperx", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : engines) {
        Settings s;
        s.speech_engine = c.engine;
        s.speech_key = c.key;
        EXPECT_EQ(s.chosen_engine(), c.chosen) << c.engine;
        EXPECT_EQ(s.engine(), c.runs) << c.engine;
    }
    // Words for "off" are recognised after trimming and whatever their case, as " OFF " and
    // "False" show. An empty value counts as on.
    const std::pair<const char*, bool> flags[] = {{"on", true},  {"", true},     {"yes", true}, {"1", true},
                                                  {"off", false}, {" OFF ", false}, {"no", false}, {"False", false},
                                                  {"0", false}};
    for (const auto& [value, on] : flags) {
        Settings s;
        s.spoken_punctuation = value;
        EXPECT_EQ(s.spoken_punctuation_on(), on) << value;
    }
    Settings s;
    s.history_days = " 30 ";
    EXPECT_EQ(s.history_days_count(), 30);
    s.history_days = "7d";
    EXPECT_EQ(s.history_days_count(), std::nullopt);
}

// "auto" takes the first that applies: the speech key, the transcription address, a Whisper model
// on this machine, then local. Any other setting is returned unchanged, even "nonsense", so
// spotting an unknown name is left to other checks such as settings_problems.
TEST(Settings, AutoEngineIsAzureWithASpeechKeyElseOpenAIWithATranscriptionAddressElseOffline) {
    struct Case {
        const char* setting;
        const char* key;
        const char* transcription_url;
        const char* engine;
    } cases[] = {
        {"auto", "", "", "local"},
        {"auto", "  \t", " ", "local"},  // a blank key or address is none
        {"auto", "k3y", "", "azure"},
        {"auto", "k3y", "http://127.0.0.1:8000/v1", "azure"},  // the speech key wins
        {"auto", "", "http://127.0.0.1:8000/v1", "openai"},
        {"azure", "", "", "azure"},  // named engines stand as they are
        {"local", "k3y", "http://127.0.0.1:8000/v1", "local"},
        {"openai", "", "", "openai"},
        {"nonsense", "", "", "nonsense"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zuvo::resolve_speech_engine(c.setting, c.key, c.transcription_url), c.engine)
            << c.setting << " '" << c.key << "' '" << c.transcription_url << "'";
    // A Whisper model on this machine comes after both services and before pocketsphinx.
    EXPECT_EQ(zuvo::resolve_speech_engine("auto", "", " ", true), "whisper");
    // The last argument says whether a Whisper model is present. It matters only for "auto" with
    // no key and no address; these rows show a service or a named engine winning over it.
    EXPECT_EQ(zuvo::resolve_speech_engine("auto", "k3y", "", true), "azure");
    EXPECT_EQ(zuvo::resolve_speech_engine("auto", "", "http://127.0.0.1:8000/v1", true), "openai");
    EXPECT_EQ(zuvo::resolve_speech_engine("local", "", "", true), "local");
    // Named outright, whisper stands even when no model is present.
    EXPECT_EQ(zuvo::resolve_speech_engine("whisper", "k3y", "", false), "whisper");
    // The default address is the cloud service's; an unset one does not pick the engine.
    zuvo::Settings s;
    // The effective address is filled in although the setting is unset. Choosing the engine from
    // this value instead of the setting would make "auto" pick openai for everyone without a
    // speech key.
    EXPECT_EQ(s.effective_transcription_base_url(), "https://api.openai.com/v1");
    EXPECT_EQ(s.transcription_model, "whisper-1");
}

TEST(SettingsKeyring, EnvironmentThenKeyringThenFile) {
    zuvo::test::TempDir dir;
    zuvo::test::write_file(dir / "settings.ini", "speech_key=from-file\nai_api_key=file-ai\nMIXPANEL_TOKEN=file-mp\n");
    zuvo::test::FakeKeyring keyring;
    // ai_api_key is in all three places, speech_key in the file and here, and MIXPANEL_TOKEN in
    // the file alone, so each step of the order decides one key.
    keyring.entries = {{"speech_key", "from-keyring"}, {"ai_api_key", "keyring-ai"}};
    auto env = env_of({{"ZUVO_AI_API_KEY", "env-ai"}});
    Settings s = Settings::load(dir / "settings.ini", env);
    // Runs after load, because it overwrites values that came from the file. It is given the same
    // environment again so that it can leave alone the keys set there.
    auto read = zuvo::read_secrets_from_keyring(s, keyring, env);
    EXPECT_TRUE(read.reachable);
    EXPECT_EQ(s.speech_key, "from-keyring");
    EXPECT_EQ(s.ai_api_key, "env-ai");        // the environment wins; the keyring is not asked
    EXPECT_EQ(s.MIXPANEL_TOKEN, "file-mp");   // a key only in the file keeps working
    // Lists only the keys whose value was taken from the keyring: ai_api_key has an entry too but
    // is left out, since the environment decided it.
    EXPECT_EQ(read.found, std::vector<std::string>{"speech_key"});
}

TEST(SettingsKeyring, NoKeyringLeavesTheFileValuesAndAsksOnce) {
    zuvo::test::FakeKeyring keyring;
    keyring.reachable = false;
    Settings s;
    s.speech_key = "from-file";
    auto read = zuvo::read_secrets_from_keyring(s, keyring, env_of({}));
    EXPECT_FALSE(read.reachable);
    EXPECT_EQ(read.error, "No keyring daemon");
    EXPECT_EQ(s.speech_key, "from-file");
    // There are five secret keys, but after the first failed call the others are not tried.
    EXPECT_EQ(keyring.calls, 1);
}

// The checks the settings window runs before writing: each bad value gives start-up's sentence,
// and no sentence quotes a value (a key pasted into the wrong field must not reach the screen).
TEST(SettingsProblems, EachBadValueGivesItsSentenceAndNoValue) {
    // Each row changes one fresh default Settings and expects at most one sentence, so a bad value
    // must not set off a second complaint elsewhere.
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::string expected;  // a part of the only sentence; empty: no problem
    };
    const std::vector<Case> cases = {
        {"defaults", [](Settings&) {}, ""},
        {"region with a dot", [](Settings& s) { s.speech_region = "east.us"; }, "use only letters and digits"},
        {"region unused when both addresses are given",
         [](Settings& s) {
             // The region serves only to build the two addresses. With both given it is not used,
             // so the same bad value that fails in the row above is no problem here.
             s.speech_region = "east.us";
             s.speech_endpoint = "https://stt.example";
             s.tts_endpoint = "https://tts.example";
         },
         ""},
        {"plain http to another host",
         [](Settings& s) { s.transcription_base_url = "http://whisper.example/v1"; },
         "must use https unless it is on this machine"},
        {"plain http on loopback", [](Settings& s) { s.transcription_base_url = "http://127.0.0.1:8000/v1"; }, ""},
        {"AI address not http", [](Settings& s) { s.ai_base_url = "ftp://files.example"; },
         "(ai_base_url) is not an http or https address"},
        {"empty transcription model",
         [](Settings& s) {
             // Naming openai brings the transcription model into use; a blank counts as empty. The
             // whisper row below does the same for whisper_model.
             s.speech_engine = "openai";
             s.transcription_model = " ";
         },
         "transcription_model"},
        {"empty AI model with a key",
         [](Settings& s) {
             s.ai_api_key = "sk-1";
             s.ai_model = "";
         },
         "ai_model"},
        {"azure without a key", [](Settings& s) { s.speech_engine = "azure"; }, "The speech key is not set"},
        {"key with a space", [](Settings& s) { s.ai_api_key = "sk-secret value"; }, "cannot be sent in a request"},
        {"history days not a number", [](Settings& s) { s.history_days = "ten"; }, "history_days"},
        {"unknown engine", [](Settings& s) { s.speech_engine = "vosk"; }, "speech_engine must be"},
        {"whisper with its default model", [](Settings& s) { s.speech_engine = "whisper"; }, ""},
        {"whisper without a model",
         [](Settings& s) {
             s.speech_engine = "whisper";
             s.whisper_model = " ";
         },
         "(whisper_model) is empty"},
    };
    for (const auto& c : cases) {
        // The defaults by themselves give no problem, as the first row proves, so whatever is
        // reported comes from the row's own change.
        Settings s;
        c.change(s);
        auto problems = zuvo::settings_problems(s);
        if (c.expected.empty()) {
            EXPECT_THAT(problems, IsEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(problems.size(), 1u) << c.name;
        EXPECT_THAT(problems[0], HasSubstr(c.expected)) << c.name;
        // The row "key with a space" puts this word into its value, and there the check shows that
        // the sentence does not repeat the key.
        EXPECT_THAT(problems[0], Not(HasSubstr("secret"))) << c.name;
    }
}
