#include "core/settings.h"
#include "core/settings_file.h"
#include "core/text.h"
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

#include "platform/files.h"

namespace zuvo {

namespace {



std::string* field(Settings& s, const std::string& key) {
    if (key == "speech_key") return &s.speech_key;
    if (key == "speech_region") return &s.speech_region;
    if (key == "ai_api_key") return &s.ai_api_key;
    if (key == "MIXPANEL_TOKEN") return &s.MIXPANEL_TOKEN;
    if (key == "GA4_MEASUREMENT_ID") return &s.GA4_MEASUREMENT_ID;
    if (key == "GA4_API_SECRET") return &s.GA4_API_SECRET;
    if (key == "maker_site_url") return &s.maker_site_url;
    if (key == "facebook_page_url") return &s.facebook_page_url;
    if (key == "instagram_page_url") return &s.instagram_page_url;
    if (key == "linkedin_page_url") return &s.linkedin_page_url;
    if (key == "speech_engine") return &s.speech_engine;
    if (key == "audio_input") return &s.audio_input;
    if (key == "speech_endpoint") return &s.speech_endpoint;
    if (key == "tts_endpoint") return &s.tts_endpoint;
    if (key == "ai_base_url") return &s.ai_base_url;
    if (key == "ai_model") return &s.ai_model;
    if (key == "mixpanel_api_url") return &s.mixpanel_api_url;
    if (key == "ga4_endpoint") return &s.ga4_endpoint;
    if (key == "geo_api_url") return &s.geo_api_url;
    if (key == "history_days") return &s.history_days;
    if (key == "transcription_base_url") return &s.transcription_base_url;
    if (key == "transcription_api_key") return &s.transcription_api_key;
    if (key == "transcription_model") return &s.transcription_model;
    if (key == "transcription_language") return &s.transcription_language;
    if (key == "spoken_punctuation") return &s.spoken_punctuation;
    if (key == "whisper_model") return &s.whisper_model;
    if (key == "shortcut_toggle") return &s.shortcut_toggle;
    if (key == "shortcut_window") return &s.shortcut_window;
    if (key == "shortcut_quit") return &s.shortcut_quit;
    return nullptr;
}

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
std::optional<std::string> g_speech_key;

}  // namespace

std::optional<int> parse_history_days(const std::string& value) {
    std::string v = value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    if (v.empty()) return 0;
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

std::vector<std::string> settings_problems(const Settings& s) {
    std::vector<std::string> out;
    auto add = [&](std::optional<std::string> p) {
        if (p) out.push_back(std::move(*p));
    };
    auto address = [&](const std::string& url, const std::string& what, const std::string& setting,
                       const std::string& lead) {
        try {
            parse_service_endpoint(url, what, setting);
        } catch (const std::invalid_argument& e) {
            out.push_back(lead + e.what() + ".");
        }
    };
    const std::string engine = resolve_speech_engine(s.speech_engine, s.speech_key, s.transcription_base_url);
    if (engine != "azure" && engine != "openai" && engine != "local" && engine != "whisper")
        out.push_back("Unknown speech engine '" + engine + "': speech_engine must be azure, openai, whisper or local.");
    if (engine == "whisper" && is_blank(s.whisper_model))
        out.push_back("The offline model (whisper_model) is empty: name a Whisper model such as openai/whisper-base, "
                      "or a folder holding one.");
    if (engine == "azure" && is_blank(s.speech_key))
        out.push_back("The speech key is not set: put speech_key in settings.ini or set ZUVO_SPEECH_KEY.");
    add(service_key_problem(s.speech_key, "The speech key"));
    // The region names the service's host only when no address is given.
    if (s.speech_endpoint.empty() || s.tts_endpoint.empty()) add(region_problem(s.speech_region));
    if (!is_blank(s.transcription_base_url))
        address(s.transcription_base_url, "the transcription base address", "transcription_base_url",
                "The transcription service cannot be used: ");
    add(service_key_problem(s.transcription_api_key, "The transcription key (transcription_api_key)"));
    if (engine == "openai" && is_blank(s.transcription_model))
        out.push_back("The transcription model (transcription_model) is empty: name a model the service knows.");
    address(s.ai_base_url, "the AI base address", "ai_base_url", "The AI service cannot be used: ");
    add(service_key_problem(s.ai_api_key, "The AI key (ai_api_key)"));
    if (!s.ai_api_key.empty() && is_blank(s.ai_model))
        out.push_back("The AI model (ai_model) is empty: name a model the service knows.");
    if (!parse_history_days(s.history_days))
        out.push_back("history_days is not a whole number of days (0 to 999999; 0 keeps every phrase).");
    return out;
}

const std::vector<std::string>& Settings::keys() {
    static const std::vector<std::string> k = {
        "speech_key",      "speech_region",     "ai_api_key",         "MIXPANEL_TOKEN",
        "GA4_MEASUREMENT_ID", "GA4_API_SECRET", "maker_site_url",     "facebook_page_url",
        "instagram_page_url", "linkedin_page_url", "speech_engine",   "audio_input",
        "speech_endpoint", "tts_endpoint",      "ai_base_url",        "mixpanel_api_url",
        "ga4_endpoint",    "geo_api_url",       "ai_model",           "history_days",
        "transcription_base_url", "transcription_api_key", "transcription_model", "transcription_language",
        "spoken_punctuation", "shortcut_toggle", "shortcut_window", "shortcut_quit", "whisper_model"};
    return k;
}

const std::vector<std::string>& Settings::secret_keys() {
    static const std::vector<std::string> k = {"speech_key", "ai_api_key", "MIXPANEL_TOKEN", "GA4_API_SECRET",
                                               "transcription_api_key"};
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
    std::string* f = field(*this, key);
    if (!f) return false;
    *f = value;
    return true;
}

std::optional<std::string> Settings::get(const std::string& key) const {
    std::string* f = field(const_cast<Settings&>(*this), key);
    if (!f) return std::nullopt;
    return *f;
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
    if (setting != "auto") return setting;
    if (!is_blank(speech_key)) return "azure";
    if (!is_blank(transcription_base_url)) return "openai";
    return whisper_model_present ? "whisper" : "local";
}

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

void install_settings(Settings s) {
    std::lock_guard lock(g_mutex);
    // Earlier references stay valid: the old value is kept alive for the life of the process.
    static std::vector<std::shared_ptr<const Settings>> retired;
    if (g_settings) retired.push_back(g_settings);
    g_settings = std::make_shared<const Settings>(std::move(s));
}

void set_speech_key(const std::string& key) {
    std::lock_guard lock(g_mutex);
    g_speech_key = key;
}

std::optional<std::string> get_speech_key() {
    std::lock_guard lock(g_mutex);
    return g_speech_key;
}

}  // namespace zuvo
