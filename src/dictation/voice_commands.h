#pragma once
// Voice commands: a phrase that addresses the assistant by its wake word and names a command
// keyword acts on the focused application instead of being dictated into it.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

struct NormalizedText {
    std::string cleaned;
    std::vector<std::string> tokens;
};

using CommandArguments = std::map<std::string, int>;

struct DetectedCommand {
    std::string name;
    CommandArguments arguments;
    bool operator==(const DetectedCommand&) const = default;
};

constexpr int kDefaultScrollAmount = 600;

NormalizedText normalize_text(const std::string& text);
int levenshtein(const std::string& a, const std::string& b);
bool is_wake_word(const std::string& token);
std::optional<DetectedCommand> detect_command(const std::string& text);

}  // namespace zuvo
