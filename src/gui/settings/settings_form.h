#pragma once
// What the settings window decides, kept apart from its widgets: which fields an engine uses,
// which values the environment fixes, and what a save writes where.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_file.h"

namespace zuvo {

enum class SettingsSection { Speech, Microphone, Typing, Shortcuts, AiNotes, Privacy, Data };

struct SectionInfo {
    SettingsSection section;
    const char* title;
    const char* object_name;
};
// The sections in the order the window lists them.
const std::vector<SectionInfo>& settings_sections();

// The section whose page shows the field of `key`; absent for settings the window does not show.
std::optional<SettingsSection> section_of(const std::string& key);

// What stops a save, each sentence led by the field as the window shows it, its key in brackets:
// "AI notes › Key (ai_api_key): The AI key contains characters that cannot be sent in a request."
std::vector<std::string> window_problems(const Settings& s);

// The engines the Speech section offers, and the setting fields each one uses. "auto" shows every
// field that decides its choice.
const std::vector<std::string>& speech_engine_choices();
std::vector<std::string> speech_fields_for_engine(const std::string& engine);

// The ZUVO_ variable that sets `key` when the environment sets it: the window shows such a value
// as fixed, since the variable wins over anything saved.
std::optional<std::string> environment_variable_for(const std::string& key, const EnvLookup& env);

bool is_secret_key(const std::string& key);

// The secret keys that settings.ini holds a line for.
std::set<std::string> secrets_in_file(const std::string& file_text);

struct SavePlan {
    std::vector<SettingsChange> file;                                  // applied to settings.ini
    std::vector<std::pair<std::string, std::string>> keyring_writes;  // key, value
    std::vector<std::string> keyring_removes;
    std::vector<std::string> problems;  // non-empty: nothing may be written
    bool touches_anything() const { return !file.empty() || !keyring_writes.empty() || !keyring_removes.empty(); }
};

struct SaveRequest {
    Settings before;          // what the window opened with (file, keyring and environment)
    Settings after;           // what the user asks for
    std::string file_text;    // settings.ini as it is now
    bool keyring_reachable = false;
    // Also move secret keys the file holds into the keyring, changed or not.
    bool move_file_secrets = false;
};

// Keys set by the environment are left alone. A changed secret goes to the keyring when it is
// reachable (an emptied one is removed there) and its lines leave the file; without a keyring it
// is written to the file. Other changed keys are written to the file; unchanged ones are not
// touched, so a default never appears in the file just because the window was saved.
SavePlan plan_save(const SaveRequest& request, const EnvLookup& env);

// After a keyring write failed: the key goes to the file after all.
void keep_in_file_instead(SavePlan& plan, const std::string& key, const std::string& value);

// One analytics service: whether it is on and why, in words that never hold the token.
struct PrivacyLine {
    std::string service;
    bool on = false;
    std::string why;
};
std::vector<PrivacyLine> privacy_lines(const Settings& s);

// What the Data section shows about the store and the log.
struct DataFacts {
    std::filesystem::path store_path, log_path;
    std::optional<std::uintmax_t> store_bytes;  // the store with its journal; absent when unreadable
    std::optional<int64_t> phrases, summaries, actions;  // absent when the store could not be read
};
// "0 bytes", "812 KB", "3.4 MB", "1.2 GB".
std::string size_text(std::uintmax_t bytes);

}  // namespace zuvo
