#pragma once
// The values Zuvo reads once at start-up: settings.ini (flat key=value lines), then ZUVO_<KEY>
// environment variables, which win. A Settings value never changes after it is read.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/secret_store.h"

namespace zuvo {

struct Settings {
    std::string speech_key;
    std::string speech_region = "eastus";
    std::string ai_api_key;
    std::string MIXPANEL_TOKEN;
    std::string GA4_MEASUREMENT_ID;
    std::string GA4_API_SECRET;
    std::string maker_site_url = "https://kestova.com";
    std::string facebook_page_url = "https://www.facebook.com/kestova";
    std::string instagram_page_url = "https://www.instagram.com/kestova";
    std::string linkedin_page_url = "https://www.linkedin.com/company/kestova";
    // azure, openai, whisper, local, or auto: azure when a speech key is set, else openai when a
    // transcription address is set, else whisper when its model is on this machine, else local
    std::string speech_engine = "auto";
    std::string audio_input = "default";
    std::string speech_endpoint;  // empty: https://{speech_region}.stt.speech.microsoft.com
    std::string tts_endpoint;     // empty: https://{speech_region}.tts.speech.microsoft.com
    std::string ai_base_url = "https://api.openai.com/v1";
    std::string ai_model = "gpt-4o";
    std::string mixpanel_api_url = "https://api.mixpanel.com";
    std::string ga4_endpoint = "https://www.google-analytics.com";
    std::string geo_api_url = "http://ip-api.com";
    std::string history_days = "0";  // phrases older than this many days are removed; 0: keep all
    std::string transcription_base_url;  // empty: https://api.openai.com/v1
    std::string transcription_api_key;
    std::string transcription_model = "whisper-1";
    std::string transcription_language;  // empty: the service decides
    std::string spoken_punctuation = "on";
    // The offline Whisper engine's model: a Hugging Face name, found in the Hugging Face cache, or a
    // folder holding the model's files. The English one by default, which measured better on
    // English speech; openai/whisper-base for other languages (transcription_language).
    std::string whisper_model = "openai/whisper-base.en";
    // The global shortcuts: modifier names and one key joined by '+' ("ctrl+alt+s").
    std::string shortcut_toggle = "ctrl+alt+s";
    std::string shortcut_window = "ctrl+alt+m";
    std::string shortcut_quit = "ctrl+alt+x";

    std::string effective_transcription_base_url() const;

    // Base addresses with the region filled in when the setting is empty.
    std::string effective_speech_endpoint() const;
    std::string effective_tts_endpoint() const;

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

// The speech-key slot: written once at start-up, read by the speech recognizer.
void set_speech_key(const std::string& key);
std::optional<std::string> get_speech_key();

}  // namespace zuvo
