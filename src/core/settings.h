#pragma once
// The values Zuvo reads at start-up: settings.ini (flat key=value lines), then ZUVO_<KEY>
// environment variables, which win. One table (settings_table()) describes every setting.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/secret_store.h"

namespace zuvo {

struct Settings;

// The speech engines the speech_engine setting names. A new engine is one enumerator here, one row
// in the engine table (settings.cpp) and its case in make_engine (speech/engine.cpp), which the
// compiler asks for; a new setting is one row in the settings table.
enum class SpeechEngine { automatic, local, whisper, azure, openai };

struct SpeechEngineInfo {
    SpeechEngine engine;
    const char* name;         // as written in settings.ini ("auto", "local", ...)
    const char* report_name;  // in the program's reports ("offline speech")
    const char* explanation;  // under the choice in the settings window
    std::vector<std::string> fields;  // the settings it uses, in the order the window shows them
    bool needs_key;           // the speech key (speech_key) must be set
};
// Every engine, in the order the settings window offers them ("auto" first).
const std::vector<SpeechEngineInfo>& speech_engines();
const SpeechEngineInfo& engine_info(SpeechEngine engine);
std::string to_string(SpeechEngine engine);
// Absent for a name that is no engine.
std::optional<SpeechEngine> speech_engine_from_string(const std::string& name);
// "azure, openai, whisper or local": the engines a setting may name besides auto, for messages.
std::string named_engines_text();

// What a setting holds. Secrets go to the keyring when there is one and show as dots.
enum class SettingType { text, secret, address, number, flag, engine, shortcut };

// The sentence why a value cannot be used, or absent when it can. A check sees all settings,
// since some depend on others (the speech key only matters for the engine that needs it).
using SettingCheck = std::optional<std::string> (*)(const Settings&);

// One setting: the one row everything else (keys(), secret_keys(), get/set, reading the file and
// the environment, the checks, the window's label and hint) is derived from.
struct SettingInfo {
    const char* key;
    std::string Settings::*field;
    SettingType type;
    const char* default_value;
    SettingCheck check = nullptr;  // absent: any value will do
    const char* label = "";        // its caption in the settings window; empty: the window does not show it
    const char* hint = "";         // shown in the empty field
    bool secret() const { return type == SettingType::secret; }
};

// Every setting in table order (the order saves add new lines in).
const std::vector<SettingInfo>& settings_table();
// The row of `key`; nullptr for an unknown key.
const SettingInfo* setting_info(const std::string& key);

struct Settings {
    // The values as written (file, keyring, environment), so that a save keeps the user's own
    // spelling; the typed accessors below read them. Defaults come from the table.
    std::string speech_key;
    std::string speech_region;
    std::string ai_api_key;
    std::string MIXPANEL_TOKEN;
    std::string GA4_MEASUREMENT_ID;
    std::string GA4_API_SECRET;
    std::string maker_site_url;
    std::string facebook_page_url;
    std::string instagram_page_url;
    std::string linkedin_page_url;
    // azure, openai, whisper, local, or auto: azure when a speech key is set, else openai when a
    // transcription address is set, else whisper when its model is on this machine, else local
    std::string speech_engine;
    std::string audio_input;
    std::string speech_endpoint;  // empty: https://{speech_region}.stt.speech.microsoft.com
    std::string tts_endpoint;     // empty: https://{speech_region}.tts.speech.microsoft.com
    std::string ai_base_url;
    std::string ai_model;
    std::string mixpanel_api_url;
    std::string ga4_endpoint;
    std::string geo_api_url;
    std::string history_days;  // phrases older than this many days are removed; 0: keep all
    std::string transcription_base_url;  // empty: https://api.openai.com/v1
    std::string transcription_api_key;
    std::string transcription_model;
    std::string transcription_language;  // empty: the service decides
    std::string spoken_punctuation;
    // The offline Whisper engine's model: a Hugging Face name, found in the Hugging Face cache, or a
    // folder holding the model's files. The English one by default, which measured better on
    // English speech; openai/whisper-base for other languages (transcription_language).
    std::string whisper_model;
    // The global shortcuts: modifier names and one key joined by '+' ("ctrl+alt+s").
    std::string shortcut_toggle;
    std::string shortcut_window;
    std::string shortcut_quit;
    // Closing the main window leaves Zuvo in the tray (on) or quits (off).
    std::string close_to_tray;
    // Held to dictate, let go to type (empty: none). One key alone may serve here ("F9"): it is
    // held, never typed.
    std::string shortcut_push_to_talk;
    // A short sound when listening starts and when it stops.
    std::string listening_cues;

    // Every field at its default.
    Settings();

    std::string effective_transcription_base_url() const;

    // Base addresses with the region filled in when the setting is empty.
    std::string effective_speech_endpoint() const;
    std::string effective_tts_endpoint() const;

    // The engine speech_engine names, "auto" as it is; absent for a name that is no engine.
    std::optional<SpeechEngine> chosen_engine() const;
    // The engine to run once "auto" is decided (see resolve_speech_engine); absent for a name
    // that is no engine.
    std::optional<SpeechEngine> engine() const;
    // history_days as a number of days (0: keep everything); absent when it is not a whole
    // number from 0 to 999999.
    std::optional<int> history_days_count() const;
    // spoken_punctuation: on unless it is off, false, 0 or no (in any case).
    bool spoken_punctuation_on() const;
    // close_to_tray: on only when it is on, true, 1 or yes (in any case).
    bool close_to_tray_on() const;
    // listening_cues, read the same way.
    bool listening_cues_on() const;

    // Every key a settings file or ZUVO_ variable may name, in table order.
    static const std::vector<std::string>& keys();

    // Reads ini_file (when it exists) and then the environment. Problems (a line that is not
    // key=value, an unknown key) are appended to `problems` as sentences that name the line, and
    // an unknown key only when it looks like one, but never a value.
    static Settings load(const std::optional<std::filesystem::path>& ini_file, const EnvLookup& env,
                         std::vector<std::string>* problems = nullptr);

    // The keys that are secrets: kept in the system keyring when one is reachable, else in the file.
    static const std::vector<std::string>& secret_keys();

    // Sets one key by name; false for an unknown key.
    bool set(const std::string& key, const std::string& value);
    // Reads one key by name; absent for an unknown key.
    std::optional<std::string> get(const std::string& key) const;
};

// The change notification: the keys whose values differ between before and after, in table
// order. Whoever runs the program applies a change from this (a new AI service, new shortcuts).
std::vector<std::string> changed_keys(const Settings& before, const Settings& after);

// What reading the keyring gave at start-up.
struct KeyringRead {
    bool reachable = false;             // the keyring answered (found or not)
    std::vector<std::string> found;     // secret keys taken from it
    std::string error;                  // why it could not be used, when it could not
};

// What the keyring answered, key by key, in the order asked.
using KeyringAnswers = std::vector<std::pair<std::string, SecretResult>>;

// The secret keys start-up asks the keyring for: those the environment does not set, so that
// the order is environment, then keyring, then file.
std::vector<std::string> keyring_keys_to_read(const EnvLookup& env);

// Puts the secrets the keyring answered into `s`. An answer that says no keyring is there ends
// the reading: what follows it is not looked at.
KeyringRead take_keyring_answers(Settings& s, const KeyringAnswers& answers);

// Asks `keyring` for every key of keyring_keys_to_read(env), one after another, and puts what it
// gives into `s`. Stops asking at the first sign that no keyring is there, so that a desktop
// without one costs one failed call.
KeyringRead read_secrets_from_keyring(Settings& s, SecretStore& keyring, const EnvLookup& env);

// Start-up: the process-wide settings with the keyring's answers put in (see above).
KeyringRead install_keyring_answers(const KeyringAnswers& answers);

// The engine the speech_engine setting names once "auto" is decided: "azure" when the speech key
// is set (not blank), else "openai" when the transcription address is, else "whisper" when the
// Whisper model is on this machine (the speech layer looks; see choose_speech_engine), else
// "local". Other values stand as they are.
std::string resolve_speech_engine(const std::string& setting, const std::string& speech_key,
                                  const std::string& transcription_base_url = "", bool whisper_model_present = false);

// The history_days setting as a number of days (0: keep everything); absent when it is not a
// whole number from 0 to 999999.
std::optional<int> parse_history_days(const std::string& value);

// Why a value cannot be used, in the sentences start-up reports; absent when it can.
// A region becomes part of a host name, so only letters and digits.
std::optional<std::string> region_problem(const std::string& region);
// A key goes into a request header: printable ASCII without spaces. `what` names it ("The speech key").
std::optional<std::string> service_key_problem(const std::string& key, const std::string& what);
// Every problem start-up would meet with these settings, one sentence each, in settings order.
// Values are never quoted: a key pasted into the wrong field must not reach the screen.
std::vector<std::string> settings_problems(const Settings& s);

// The process-wide settings: the first call reads settings.ini from the store folder (see
// store_dir()) and the process environment, reporting problems once on standard error.
const Settings& settings();

// Replaces the process-wide settings. For start-up code that has read them already, and tests.
void install_settings(Settings s);

}  // namespace zuvo
