#include "core/settings.h"
#include "core/settings_file.h"
#include "base/text.h"
#include "core/web_client.h"
#include "core/web_text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "base/files.h"

namespace zuvo {

namespace {

// Whether an unknown key may be named in a warning. Anything else may be terminal control
// sequences, megabytes of text or a secret pasted alone on a line; base64 ends in "=" or "==",
// which leaves nothing (or "=") after the separator.
bool nameable_key(const std::string& key, const std::string& value) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return !value.empty() && value != "=";
}

std::mutex g_mutex;
std::shared_ptr<const Settings> g_settings;

}  // namespace

// Spaces and tabs at the ends are dropped first, and a blank value then counts as 0, keep
// everything. " 30 " becomes "30" and is built up as 3, then 30; "-1" and "1.5" fail on the first
// character that is no digit.
std::optional<int> parse_history_days(const std::string& value) {
    std::string v = value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    if (v.empty()) return 0;
    // The bound keeps the sum below far from overflowing an int. It counts characters, so leading
    // zeros matter: "0000007" is refused although its value is small.
    if (v.size() > 6) return std::nullopt;
    int days = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        days = days * 10 + (c - '0');
    }
    return days;
}

std::optional<std::string> region_problem(const std::string& region) {
    const bool ok = !region.empty() && region.size() <= 63 &&
                    std::all_of(region.begin(), region.end(), [](char c) {
                        // The cast is needed because isalnum is undefined for negative values,
                        // which bytes above 127 become where char is signed.
                        return std::isalnum(static_cast<unsigned char>(c));
                    });
    if (ok) return std::nullopt;
    return "The speech_region setting is not a region name: use only letters and digits, such as eastus or "
           "westeurope.";
}

std::optional<std::string> service_key_problem(const std::string& key, const std::string& what) {
    if (!is_sendable_key(key)) return what + " contains characters that cannot be sent in a request.";
    return std::nullopt;
}

namespace {

// ---- the checks, each beside the settings of its feature in the table below

// A service address as the client takes it; the sentence starts with `lead`.
std::optional<std::string> address_problem(const std::string& url, const std::string& what, const std::string& setting,
                                           const std::string& lead) {
    try {
        parse_service_endpoint(url, what, setting);
    } catch (const std::invalid_argument& e) {
        return lead + e.what() + ".";
    }
    return std::nullopt;
}

// Speech: the engine, the Azure key and region, the transcription service.
std::optional<std::string> check_speech_engine(const Settings& s) {
    if (s.engine()) return std::nullopt;
    return "Unknown speech engine '" + resolve_speech_engine(s.speech_engine, s.speech_key, s.transcription_base_url) +
           "': speech_engine must be " + named_engines_text() + ".";
}

std::optional<std::string> check_speech_key(const Settings& s) {
    if (auto engine = s.engine(); engine && engine_info(*engine).needs_key && is_blank(s.speech_key))
        return "The speech key is not set: put speech_key in settings.ini or set ZUVO_SPEECH_KEY.";
    return service_key_problem(s.speech_key, "The speech key");
}

std::optional<std::string> check_speech_region(const Settings& s) {
    // The region names the service's host only when no address is given.
    if (!s.speech_endpoint.empty() && !s.tts_endpoint.empty()) return std::nullopt;
    return region_problem(s.speech_region);
}

std::optional<std::string> check_transcription_base_url(const Settings& s) {
    if (is_blank(s.transcription_base_url)) return std::nullopt;
    return address_problem(s.transcription_base_url, "the transcription base address", "transcription_base_url",
                           "The transcription service cannot be used: ");
}

std::optional<std::string> check_transcription_api_key(const Settings& s) {
    return service_key_problem(s.transcription_api_key, "The transcription key (transcription_api_key)");
}

std::optional<std::string> check_whisper_model(const Settings& s) {
    if (s.engine() == SpeechEngine::whisper && is_blank(s.whisper_model))
        return "The offline model (whisper_model) is empty: name a Whisper model such as openai/whisper-base, "
               "or a folder holding one.";
    return std::nullopt;
}

std::optional<std::string> check_transcription_model(const Settings& s) {
    if (s.engine() == SpeechEngine::openai && is_blank(s.transcription_model))
        return "The transcription model (transcription_model) is empty: name a model the service knows.";
    return std::nullopt;
}

// AI notes.
std::optional<std::string> check_ai_base_url(const Settings& s) {
    return address_problem(s.ai_base_url, "the AI base address", "ai_base_url", "The AI service cannot be used: ");
}

std::optional<std::string> check_ai_api_key(const Settings& s) {
    return service_key_problem(s.ai_api_key, "The AI key (ai_api_key)");
}

std::optional<std::string> check_ai_model(const Settings& s) {
    if (!s.ai_api_key.empty() && is_blank(s.ai_model))
        return "The AI model (ai_model) is empty: name a model the service knows.";
    return std::nullopt;
}

// The store.
std::optional<std::string> check_history_days(const Settings& s) {
    if (s.history_days_count()) return std::nullopt;
    return "history_days is not a whole number of days (0 to 999999; 0 keeps every phrase).";
}

// The shortcuts.
std::optional<std::string> check_push_to_talk(const Settings& s) {
    const std::string& p = s.shortcut_push_to_talk;
    if (p.empty()) return std::nullopt;
    if (p == s.shortcut_toggle || p == s.shortcut_window || p == s.shortcut_quit)
        return "shortcut_push_to_talk is already the shortcut for another action.";
    return std::nullopt;
}

using T = SettingType;

}  // namespace

const std::vector<SettingInfo>& settings_table() {
    static const std::vector<SettingInfo> table = {
        {"speech_key", &Settings::speech_key, T::secret, "", check_speech_key, "Azure speech key"},
        {"speech_region", &Settings::speech_region, T::text, "eastus", check_speech_region, "Azure region", "eastus"},
        {"ai_api_key", &Settings::ai_api_key, T::secret, "", check_ai_api_key, "Key", "without a key AI notes are off"},
        {"MIXPANEL_TOKEN", &Settings::MIXPANEL_TOKEN, T::secret, ""},
        {"GA4_MEASUREMENT_ID", &Settings::GA4_MEASUREMENT_ID, T::text, ""},
        {"GA4_API_SECRET", &Settings::GA4_API_SECRET, T::secret, ""},
        {"maker_site_url", &Settings::maker_site_url, T::address, "https://kestova.com"},
        {"facebook_page_url", &Settings::facebook_page_url, T::address, "https://www.facebook.com/kestova"},
        {"instagram_page_url", &Settings::instagram_page_url, T::address, "https://www.instagram.com/kestova"},
        {"linkedin_page_url", &Settings::linkedin_page_url, T::address, "https://www.linkedin.com/company/kestova"},
        {"speech_engine", &Settings::speech_engine, T::engine, "auto", check_speech_engine, "Engine"},
        {"audio_input", &Settings::audio_input, T::text, "default", nullptr, "WAV file", "/path/to/speech.wav"},
        {"speech_endpoint", &Settings::speech_endpoint, T::address, ""},
        {"tts_endpoint", &Settings::tts_endpoint, T::address, ""},
        {"ai_base_url", &Settings::ai_base_url, T::address, "https://api.openai.com/v1", check_ai_base_url,
         "Service address", "https://api.openai.com/v1"},
        {"mixpanel_api_url", &Settings::mixpanel_api_url, T::address, "https://api.mixpanel.com"},
        {"ga4_endpoint", &Settings::ga4_endpoint, T::address, "https://www.google-analytics.com"},
        {"geo_api_url", &Settings::geo_api_url, T::address, "http://ip-api.com"},
        {"ai_model", &Settings::ai_model, T::text, "gpt-4o", check_ai_model, "Model", "gpt-4o"},
        {"history_days", &Settings::history_days, T::number, "0", check_history_days,
         "Keep phrases for this many days (0 keeps everything)", "0"},
        {"transcription_base_url", &Settings::transcription_base_url, T::address, "", check_transcription_base_url,
         "Transcription service address", "https://api.openai.com/v1"},
        {"transcription_api_key", &Settings::transcription_api_key, T::secret, "", check_transcription_api_key,
         "Transcription key", "none needed for a local server"},
        {"transcription_model", &Settings::transcription_model, T::text, "whisper-1", check_transcription_model,
         "Transcription model", "whisper-1"},
        {"transcription_language", &Settings::transcription_language, T::text, "", nullptr, "Language (en, de, ...)",
         "the service decides"},
        {"spoken_punctuation", &Settings::spoken_punctuation, T::flag, "on", nullptr,
         "Spoken punctuation: \"comma\", \"period\", \"new line\" become signs"},
        {"shortcut_toggle", &Settings::shortcut_toggle, T::shortcut, "ctrl+alt+s", nullptr, "Start / Stop"},
        {"shortcut_window", &Settings::shortcut_window, T::shortcut, "ctrl+alt+m", nullptr, "Minimise / Restore"},
        {"shortcut_quit", &Settings::shortcut_quit, T::shortcut, "ctrl+alt+x", nullptr, "Quit"},
        {"shortcut_push_to_talk", &Settings::shortcut_push_to_talk, T::shortcut, "", check_push_to_talk,
         "Push to talk (hold)"},
        {"listening_cues", &Settings::listening_cues, T::flag, "on", nullptr,
         "A short sound when listening starts and stops"},
        {"whisper_model", &Settings::whisper_model, T::text, "openai/whisper-base.en", check_whisper_model,
         "Offline model", "openai/whisper-base.en, or a folder holding a model"},
        {"close_to_tray", &Settings::close_to_tray, T::flag, "off", nullptr,
         "Closing the window keeps Zuvo running in the tray"},
    };
    return table;
}

const SettingInfo* setting_info(const std::string& key) {
    for (const auto& row : settings_table())
        if (key == row.key) return &row;
    return nullptr;
}

const std::vector<SpeechEngineInfo>& speech_engines() {
    static const std::vector<SpeechEngineInfo> engines = {
        {SpeechEngine::automatic, "auto", "automatic",
         "Azure when a speech key is set, else the transcription service when its address is set, else offline.",
         {}, false},
        {SpeechEngine::local, "local", "offline speech",
         "Offline recognition on this machine; needs no key and no network.", {}, false},
        {SpeechEngine::whisper, "whisper", "offline Whisper",
         "A Whisper model run on this machine; needs no key and no network once the model is here.",
         {"whisper_model", "transcription_language"}, false},
        {SpeechEngine::azure, "azure", "Azure Speech", "Azure Speech in the cloud; needs a key and the region of that key.",
         {"speech_key", "speech_region"}, true},
        {SpeechEngine::openai, "openai", "transcription service",
         "Any service that speaks the OpenAI transcription API, in the cloud or on this machine.",
         {"transcription_base_url", "transcription_api_key", "transcription_model", "transcription_language"}, false},
    };
    return engines;
}

const SpeechEngineInfo& engine_info(SpeechEngine engine) {
    for (const auto& info : speech_engines())
        if (info.engine == engine) return info;
    throw std::logic_error("an engine without a row in the engine table");
}

std::string to_string(SpeechEngine engine) { return engine_info(engine).name; }

std::optional<SpeechEngine> speech_engine_from_string(const std::string& name) {
    for (const auto& info : speech_engines())
        if (name == info.name) return info.engine;
    return std::nullopt;
}

std::string named_engines_text() {
    // In the order messages have always named them: the cloud engines, then the offline ones.
    std::vector<std::string> names;
    for (const auto& info : speech_engines())
        if (info.engine != SpeechEngine::automatic && info.engine != SpeechEngine::local &&
            info.engine != SpeechEngine::whisper)
            names.push_back(info.name);
    names.push_back(to_string(SpeechEngine::whisper));
    names.push_back(to_string(SpeechEngine::local));
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

std::vector<std::string> settings_problems(const Settings& s) {
    std::vector<std::string> out;
    for (const auto& row : settings_table())
        if (row.check)
            if (auto problem = row.check(s)) out.push_back(std::move(*problem));
    return out;
}

std::vector<std::string> changed_keys(const Settings& before, const Settings& after) {
    std::vector<std::string> out;
    for (const auto& row : settings_table())
        if (before.*row.field != after.*row.field) out.emplace_back(row.key);
    return out;
}

Settings::Settings() {
    for (const auto& row : settings_table()) this->*row.field = row.default_value;
}

std::optional<SpeechEngine> Settings::chosen_engine() const { return speech_engine_from_string(speech_engine); }

std::optional<SpeechEngine> Settings::engine() const {
    auto engine = speech_engine_from_string(resolve_speech_engine(speech_engine, speech_key, transcription_base_url));
    if (engine == SpeechEngine::automatic) return std::nullopt;
    return engine;
}

std::optional<int> Settings::history_days_count() const { return parse_history_days(history_days); }

namespace {
bool flag_on(const std::string& text) {
    const std::string v = to_lower(trim(text));
    return !(v == "off" || v == "false" || v == "0" || v == "no");
}
}  // namespace

bool Settings::spoken_punctuation_on() const { return flag_on(spoken_punctuation); }
bool Settings::listening_cues_on() const { return flag_on(listening_cues); }

bool Settings::close_to_tray_on() const {
    const std::string v = to_lower(trim(close_to_tray));
    return v == "on" || v == "true" || v == "1" || v == "yes";
}

const std::vector<std::string>& Settings::keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> out;
        for (const auto& row : settings_table()) out.emplace_back(row.key);
        return out;
    }();
    return k;
}

const std::vector<std::string>& Settings::secret_keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> out;
        for (const auto& row : settings_table())
            if (row.secret()) out.emplace_back(row.key);
        return out;
    }();
    return k;
}

std::vector<std::string> keyring_keys_to_read(const EnvLookup& env) {
    std::vector<std::string> keys;
    for (const auto& key : Settings::secret_keys())
        if (!env("ZUVO_" + to_upper(key))) keys.push_back(key);
    return keys;
}

KeyringRead take_keyring_answers(Settings& s, const KeyringAnswers& answers) {
    KeyringRead out;
    for (const auto& [key, r] : answers) {
        if (r.status == SecretResult::Status::unavailable) {
            out.reachable = false;
            out.error = r.error;
            return out;
        }
        out.reachable = true;
        if (r.ok()) {
            s.set(key, r.value);
            out.found.push_back(key);
        } else if (r.status == SecretResult::Status::failed) {
            out.error = r.error;
        }
    }
    return out;
}

KeyringRead read_secrets_from_keyring(Settings& s, SecretStore& keyring, const EnvLookup& env) {
    KeyringAnswers answers;
    for (const auto& key : keyring_keys_to_read(env)) {
        answers.emplace_back(key, keyring.read(key));
        if (answers.back().second.status == SecretResult::Status::unavailable) break;
    }
    return take_keyring_answers(s, answers);
}

bool Settings::set(const std::string& key, const std::string& value) {
    const SettingInfo* row = setting_info(key);
    if (!row) return false;
    this->*row->field = value;
    return true;
}

std::optional<std::string> Settings::get(const std::string& key) const {
    const SettingInfo* row = setting_info(key);
    if (!row) return std::nullopt;
    return this->*row->field;
}

std::string Settings::effective_speech_endpoint() const {
    return speech_endpoint.empty() ? "https://" + speech_region + ".stt.speech.microsoft.com"
                                   : speech_endpoint;
}

std::string Settings::effective_tts_endpoint() const {
    return tts_endpoint.empty() ? "https://" + speech_region + ".tts.speech.microsoft.com"
                                : tts_endpoint;
}

Settings Settings::load(const std::optional<std::filesystem::path>& ini_file, const EnvLookup& env,
                        std::vector<std::string>* problems) {
    Settings s;
    size_t problem_count = 0;
    auto report = [&](std::string p) {
        if (problems && ++problem_count <= kMaxReportedSettingsProblems) problems->push_back(std::move(p));
    };
    if (ini_file) {
        // A file that is no regular file, too large or unreadable ends the start with a message
        // naming it: starting without the settings the user wrote would be worse. Problem lines
        // are reported up to a bound and the rest counted, so a huge file cannot flood the log.
        std::string text;
        try {
            if (auto file = RegularFile::open_if_exists(*ini_file, RegularFile::Mode::read))
                text = file->read_all(kMaxSettingsFileBytes);
        } catch (const FileRefused& e) {
            throw std::runtime_error(std::string("the settings file cannot be used: ") + e.what() +
                                     "; make it a regular file of key=value lines or remove it");
        }
        std::istringstream in(text);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::string t = trim(without_byte_order_mark(line));
            if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
            size_t eq = t.find('=');
            if (eq == std::string::npos) {
                report("Warning: settings.ini line " + std::to_string(number) +
                       " is not key=value and was skipped");
                continue;
            }
            std::string key = trim(t.substr(0, eq));
            std::string value = trim(t.substr(eq + 1));
            if (!s.set(key, value)) {
                if (nameable_key(key, value))
                    report("Warning: settings.ini line " + std::to_string(number) + " names an unknown setting '" +
                           key + "' and was skipped");
                else
                    report("Warning: settings.ini line " + std::to_string(number) +
                           " names an unknown setting and was skipped");
            }
        }
    }
    if (problems && problem_count > kMaxReportedSettingsProblems)
        problems->push_back("Warning: settings.ini has " + std::to_string(problem_count - kMaxReportedSettingsProblems) +
                            " more line(s) like these, also skipped");
    for (const auto& key : keys()) {
        if (auto v = env("ZUVO_" + to_upper(key))) s.set(key, *v);
    }
    return s;
}

std::string Settings::effective_transcription_base_url() const {
    return is_blank(transcription_base_url) ? "https://api.openai.com/v1" : transcription_base_url;
}

std::string resolve_speech_engine(const std::string& setting, const std::string& speech_key,
                                  const std::string& transcription_base_url, bool whisper_model_present) {
    if (speech_engine_from_string(setting) != SpeechEngine::automatic) return setting;
    if (!is_blank(speech_key)) return to_string(SpeechEngine::azure);
    if (!is_blank(transcription_base_url)) return to_string(SpeechEngine::openai);
    return to_string(whisper_model_present ? SpeechEngine::whisper : SpeechEngine::local);
}

// Loading happens under the lock, so threads that call at the same time wait and share one result.
// If load() throws, nothing is stored and the next call tries again.
const Settings& settings() {
    std::lock_guard lock(g_mutex);
    if (!g_settings) {
        std::vector<std::string> problems;
        std::optional<std::filesystem::path> ini;
        try {
            ini = store_dir() / "settings.ini";
        } catch (const std::exception&) {
            ini.reset();  // no data folder: environment only
        }
        g_settings = std::make_shared<const Settings>(Settings::load(ini, process_env(), &problems));
        for (const auto& p : problems) std::cerr << p << std::endl;
    }
    return *g_settings;
}

KeyringRead install_keyring_answers(const KeyringAnswers& answers) {
    Settings s = settings();
    KeyringRead read = take_keyring_answers(s, answers);
    if (!read.found.empty()) install_settings(std::move(s));
    return read;
}

// A reference obtained earlier keeps showing the old values; call settings() again to see the new
// ones. Called before the first settings(), this keeps settings.ini from being read by it.
void install_settings(Settings s) {
    std::lock_guard lock(g_mutex);
    // Earlier references stay valid: the old value is kept alive for the life of the process.
    static std::vector<std::shared_ptr<const Settings>> retired;
    if (g_settings) retired.push_back(g_settings);
    g_settings = std::make_shared<const Settings>(std::move(s));
}

}  // namespace zuvo
