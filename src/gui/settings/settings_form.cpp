/*
 * Makes the settings window's decisions as plain functions over settings and text, with no
 * widgets. plan_save compares the settings before and after and sorts each changed key into the
 * file or the keyring; it writes nothing itself, and keep_in_file_instead amends its plan when a
 * keyring write fails. The other functions supply the lists and sentences that pages show.
 */
#include "gui/settings/settings_form.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"

namespace zuvo {

const std::vector<SectionInfo>& settings_sections() {
    static const std::vector<SectionInfo> s = {
        {SettingsSection::Speech, "Speech", "section_speech"},
        {SettingsSection::Microphone, "Microphone", "section_microphone"},
        {SettingsSection::Typing, "Typing", "section_typing"},
        {SettingsSection::Shortcuts, "Shortcuts", "section_shortcuts"},
        {SettingsSection::AiNotes, "AI notes", "section_ai_notes"},
        {SettingsSection::Privacy, "Privacy", "section_privacy"},
        {SettingsSection::Data, "Data", "section_data"},
    };
    return s;
}

const std::vector<std::string>& speech_engine_choices() {
    static const std::vector<std::string> c = [] {
        std::vector<std::string> names;
        for (const auto& info : speech_engines()) names.emplace_back(info.name);
        return names;
    }();
    return c;
}

// An unknown engine name gives an empty list. For the automatic choice, engines using {a, b} and
// {b, c} give a, b, c: the order of first appearance, without repeats.
std::vector<std::string> speech_fields_for_engine(const std::string& engine) {
    const auto chosen = speech_engine_from_string(engine);
    if (!chosen) return {};
    if (*chosen != SpeechEngine::automatic) return engine_info(*chosen).fields;
    // Every field that decides the choice, each once (engines share some).
    std::vector<std::string> all;
    for (const auto& info : speech_engines())
        for (const auto& field : info.fields)
            if (std::find(all.begin(), all.end(), field) == all.end()) all.push_back(field);
    return all;
}

// Returns the variable's name, not its value: "ai_model" gives "ZUVO_AI_MODEL" when the
// environment holds that.
std::optional<std::string> environment_variable_for(const std::string& key, const EnvLookup& env) {
    std::string name = "ZUVO_" + to_upper(key);
    if (env(name)) return name;
    return std::nullopt;
}

// A key the settings table does not know counts as not secret.
bool is_secret_key(const std::string& key) {
    const SettingInfo* row = setting_info(key);
    return row && row->secret();
}

std::set<std::string> secrets_in_file(const std::string& file_text) {
    std::set<std::string> out;
    size_t start = 0;
    while (start < file_text.size()) {
        size_t end = file_text.find('\n', start);
        // A last line without a newline still counts: its end is the end of the text, and start
        // then passes the size and ends the loop.
        if (end == std::string::npos) end = file_text.size();
        auto key = settings_line_key(std::string_view(file_text).substr(start, end - start));
        if (key && is_secret_key(*key)) out.insert(*key);
        start = end + 1;
    }
    return out;
}

SavePlan plan_save(const SaveRequest& r, const EnvLookup& env) {
    SavePlan plan;
    plan.problems = settings_problems(r.after);
    // With problems the plan holds nothing else, so there is no half-made plan to apply.
    if (!plan.problems.empty()) return plan;
    const std::set<std::string> in_file = secrets_in_file(r.file_text);
    for (const auto& key : Settings::keys()) {
        if (environment_variable_for(key, env)) continue;
        const std::string value = r.after.get(key).value_or("");
        // An absent value and an empty one compare as equal, so going from one to the other is no
        // change.
        const bool changed = value != r.before.get(key).value_or("");
        if (is_secret_key(key) && r.keyring_reachable) {
            // An unchanged secret is handled only when a move was asked for and the file has a
            // line for it; its value then goes to the keyring and its line is dropped below.
            const bool move = r.move_file_secrets && in_file.count(key);
            if (!changed && !move) continue;
            if (value.empty())
                plan.keyring_removes.push_back(key);
            else
                plan.keyring_writes.emplace_back(key, value);
            // No value means the line is removed, so the secret does not stay readable in the file
            // beside the keyring.
            if (in_file.count(key)) plan.file.emplace_back(key, std::nullopt);
        } else if (changed) {
            // An emptied secret loses its line, whereas an ordinary setting that was emptied is
            // written as empty.
            if (is_secret_key(key) && value.empty())
                plan.file.emplace_back(key, std::nullopt);
            else
                plan.file.emplace_back(key, value);
        }
    }
    return plan;
}

void keep_in_file_instead(SavePlan& plan, const std::string& key, const std::string& value) {
    // plan_save may already have planned to remove this key's line; that entry must go first, or
    // the plan would hold two contradicting changes for one key.
    std::erase_if(plan.file, [&](const SettingsChange& c) { return c.first == key; });
    plan.file.emplace_back(key, value);
}

std::vector<PrivacyLine> privacy_lines(const Settings& s) {
    auto line = [](const char* service, const std::string& setting, const std::string& value,
                   const char* placeholder, const std::string& address) {
        PrivacyLine l{service, false, ""};
        if (value.empty())
            l.why = "off: " + setting + " is not set";
        else if (value == placeholder)
            l.why = "off: " + setting + " is the placeholder " + placeholder;
        else {
            l.on = true;
            l.why = "on: " + setting + " is set; usage events go to " + address;
        }
        return l;
    };
    std::vector<PrivacyLine> out = {
        line("Mixpanel", "MIXPANEL_TOKEN", s.MIXPANEL_TOKEN, "YOUR_MIXPANEL_TOKEN", s.mixpanel_api_url),
        line("Google Analytics 4", "GA4_MEASUREMENT_ID", s.GA4_MEASUREMENT_ID, "G-XXXXXXXXXX", s.ga4_endpoint),
    };
    // Location has no setting of its own here: it is on as soon as either of the two services
    // above is.
    const bool any = out[0].on || out[1].on;
    out.push_back({"Location", any,
                   any ? "on: the approximate location is asked from " + s.geo_api_url + " and sent with the events"
                       : "off: asked only when an analytics service is on"});
    return out;
}

// Divides by 1024 until the number is below that, with one decimal under 10: 1536 gives "1.5 KB"
// and 831488 gives "812 KB".
std::string size_text(std::uintmax_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    // Sizes under 1024 have already returned, so the loop runs at least once and u is a valid
    // index afterwards; the limit of 3 keeps anything larger in TB.
    int u = -1;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    if (v < 10)
        std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    else
        std::snprintf(buf, sizeof buf, "%.0f %s", v, units[u]);
    return buf;
}

}  // namespace zuvo
