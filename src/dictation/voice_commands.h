#pragma once
// Voice commands: a phrase that addresses the assistant by its wake word and names a command
// keyword acts on the focused application instead of being dictated into it.
//
// A phrase addresses the assistant only when it starts with the wake word. "zuvo" or "zuva" at the
// start may be followed by anything that holds the keywords ("Zuvo, enter the text"). A word that
// only sounds like it ("zoo", "zero", "zulu", or "zoo vo" in two words), which is how engines
// mishear the name, counts only when nothing but command words follow it ("zoo, press enter"):
// ordinary sentences hold such words all the time ("Enter zero to continue.", "Scroll down to
// the Hugo awards.") and must be typed, not executed.
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

struct NormalizedText {
    std::string cleaned;
    std::vector<std::string> tokens;
};

enum class VoiceCommand { enter, scroll_up, scroll_down, speak_selection };

// "enter", "scroll_up", "scroll_down", "speak_selection": the name the reports use.
const char* command_name(VoiceCommand command);

constexpr int kDefaultScrollAmount = 600;

struct DetectedCommand {
    VoiceCommand command;
    int amount = 0;  // pixels, for scrolling
    bool operator==(const DetectedCommand&) const = default;
};

NormalizedText normalize_text(const std::string& text);
int levenshtein(const std::string& a, const std::string& b);
// Close to the wake word: "zuvo", "zuva", or within edit distance 2 of "zuvo".
bool is_wake_word(const std::string& token);
std::optional<DetectedCommand> detect_command(const std::string& text);

}  // namespace zuvo
