/*
 * Pins down how a spoken phrase becomes a command: the text is cut into lower-case ASCII words,
 * one of them has to be close enough to the wake word, and the remaining words are matched against
 * a command table whose order decides between several matches. The tests cover the whole path
 * first and then its two building blocks, normalization and edit distance. The near misses of the
 * first table, such as "two" and "zoom", reappear in the last one with their distances, so the two
 * tables should be changed together.
 */
#include <gtest/gtest.h>

#include "dictation/voice_commands.h"

namespace zuvo {
namespace {

// Command words have to match whole tokens, so "entering" is not "enter", but they may stand
// anywhere, even before the wake word, as in "down scroll zuvo".
TEST(VoiceCommands, DetectionFollowsTheTableOrder) {
    struct Case {
        const char* phrase;
        std::optional<std::string> command;
    } cases[] = {
        {"Zuvo, press enter.", "enter"},
        {"zuvo enter the text", "enter"},  // enter is tried before speak_selection
        {"Zuvo scroll up and down", "scroll_up"},
        {"zero scroll down", "scroll_down"},
        {"Zuvo's text, read it", "speak_selection"},
        {"ZUVO speak this", "speak_selection"},
        {"Zuva read selection", "speak_selection"},
        {"zulu enter", "enter"},
        {"zu enter", "enter"},
        {"zoo enter", "enter"},
        {"down scroll zuvo", "scroll_down"},
        {"zuvo read", std::nullopt},
        {"zuvo scroll", std::nullopt},
        {"zuvo", std::nullopt},
        {"zuvo entering scrolling up", std::nullopt},
        {"zuvo reading this", std::nullopt},
        {"two enter", std::nullopt},
        {"so enter", std::nullopt},
        {"zoom enter", std::nullopt},
        {"press enter", std::nullopt},
        {"zuvo2enter", "enter"},  // digits split tokens
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = detect_command(c.phrase);
        // Both sides are optionals, so a phrase without a command compares as nullopt and got is
        // not dereferenced.
        EXPECT_EQ(got ? std::optional(got->name) : std::nullopt, c.command) << c.phrase;
    }
    EXPECT_EQ(detect_command("zuvo scroll up")->arguments, (CommandArguments{{"amount", 600}}));
    EXPECT_EQ(detect_command("zuvo scroll down")->arguments, (CommandArguments{{"amount", 600}}));
    EXPECT_TRUE(detect_command("zuvo enter")->arguments.empty());
}

// Each character that is not a letter becomes one space, while the line break stays. The six
// spaces after "caf" stand for é, the comma, two spaces, the 3 and one more space.
TEST(VoiceCommands, NormalizationKeepsAsciiLettersOnly) {
    auto n = normalize_text("Zuvo's café,  3 ITEMS!\n");
    EXPECT_EQ(n.cleaned, "zuvo s caf      items \n");
    EXPECT_EQ(n.tokens, (std::vector<std::string>{"zuvo", "s", "caf", "items"}));
}

// Words at distance 2 from "zuvo", like "zero" and "zu", wake the program in the first test; those
// at 3, like "two", do not. For "two": t to z, w to u, insert v.
TEST(VoiceCommands, EditDistance) {
    struct Case {
        const char *a, *b;
        int d;
    } cases[] = {
        {"zuvo", "zuvo", 0}, {"", "abc", 3}, {"abc", "", 3}, {"zoo", "zuvo", 2}, {"zu", "zuvo", 2},
        {"zero", "zuvo", 2}, {"two", "zuvo", 3}, {"so", "zuvo", 3},   {"zoom", "zuvo", 3},
        {"kitten", "sitting", 3}, {"sitting", "kitten", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(levenshtein(c.a, c.b), c.d) << c.a << " / " << c.b;
    EXPECT_TRUE(is_wake_word("ZUVO"));
    EXPECT_TRUE(is_wake_word("Zuva"));
    EXPECT_FALSE(is_wake_word("hello"));
}

}  // namespace
}  // namespace zuvo
