/*
 * Tests the voice-command functions on fixed phrases and on sentences built from the system's word
 * list. One test feeds whole phrases to detect_command and compares the resulting command names;
 * the next uses is_wake_word to collect dictionary words that pass for the name, and demands that
 * no ordinary sentence holding one becomes a command. The last two pin normalize_text and
 * levenshtein to exact results. The tests share no state, but the second needs
 * /usr/share/dict/words on the machine.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "dictation/voice_commands.h"

namespace zuvo {
namespace {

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
        {"zuva scroll down", "scroll_down"},
        {"zoo vo press enter", "enter"},  // the name heard as two words
        {"Zoo vo, scroll up.", "scroll_up"},
        {"Zero, read the selected text please.", "speak_selection"},
        {"Zuvo, read the selected text", "speak_selection"},
        // The wake word starts a command; a lookalike is followed by command words alone.
        {"down scroll zuvo", std::nullopt},
        {"please zuvo press enter", std::nullopt},
        {"Zoo visitors enter through the north gate.", std::nullopt},
        {"Zero enter the code", std::nullopt},
        {"zoo vo", std::nullopt},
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
        // Both sides are optionals, so a phrase listed with nullopt fails as soon as any command
        // is found, and a missing command fails against a name.
        auto got = detect_command(c.phrase);
        EXPECT_EQ(got ? std::optional<std::string>(command_name(got->command)) : std::nullopt, c.command) << c.phrase;
    }
    // The two scrolls carry a distance of 600, while enter has nothing to measure and leaves the
    // amount at 0.
    EXPECT_EQ(detect_command("zuvo scroll up")->amount, 600);
    EXPECT_EQ(detect_command("zuvo scroll down")->amount, 600);
    EXPECT_EQ(detect_command("zuvo enter")->amount, 0);
}

// Sentences a user dictates every day, holding the dictionary's lookalikes of the name (auto,
// euro, zero, Hugo, zoo, ...) together with every command keyword: none of them is a command.
TEST(VoiceCommands, OrdinarySentencesWithWordsCloseToTheNameAreDictated) {
    std::ifstream dict("/usr/share/dict/words");
    // With no word list there would be no lookalikes to try, so the test stops here with the
    // remedy.
    ASSERT_TRUE(dict) << "/usr/share/dict/words is missing: install wamerican (scripts/install-deps.sh)";
    std::vector<std::string> lookalikes;
    for (std::string w; std::getline(dict, w);) {
        // all_of is true for an empty string, hence the separate check. Entries with an apostrophe
        // are dropped, and the unsigned char keeps isalpha defined for bytes above 127.
        if (w.empty() || !std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c); })) continue;
        std::string lower = w;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The two names themselves do start commands, as the table above shows, so they must not
        // count as lookalikes. The word is stored in its dictionary spelling, so sentences hold
        // "Hugo" with its capital.
        if (lower != "zuvo" && lower != "zuva" && is_wake_word(lower)) lookalikes.push_back(w);
    }
    // Guards the filter itself: if is_wake_word grew stricter, the list would shrink and the
    // sentences below would prove little without failing.
    for (const char* w : {"auto", "euro", "zero", "duo", "Hugo", "judo", "zoo", "sumo", "UFO", "Zulu"})
        EXPECT_NE(std::find(lookalikes.begin(), lookalikes.end(), w), lookalikes.end()) << w;

    const char* frames[] = {
        "Enter {} to continue.",
        "Type the {} amount and press enter.",
        "Read this text about the {} industry.",
        "Scroll down to the {} awards.",
        "The {} will enter the stage.",
        "{} fans scroll up and down the page all day.",
        "{} visitors enter through the north gate.",
        "{}, enter the room and read this text.",
        "{} read this text yesterday and liked it.",
        "{} scroll down the list to find it.",
        "Please read the selected text on {} aloud.",
        "Press enter after the word {}.",
        "We scroll down past {} and then scroll up again.",
        "Speak this line: {} is on the list.",
        "Did the {} team enter the final?",
        "I said {}, then pressed enter.",
    };
    int sentences = 0;
    for (const auto& w : lookalikes) {
        // Each frame is copied into a string of its own because replace changes it; the array must
        // keep its {} for the next word.
        for (std::string frame : frames) {
            const std::string sentence = frame.replace(frame.find("{}"), 2, w);
            EXPECT_EQ(detect_command(sentence), std::nullopt) << sentence;
            ++sentences;
        }
    }
    // With 16 frames, 300 sentences take at least 19 lookalikes: 18 would give only 288.
    EXPECT_GE(sentences, 300);
}

TEST(VoiceCommands, NormalizationKeepsAsciiLettersOnly) {
    auto n = normalize_text("Zuvo's café,  3 ITEMS!\n");
    // Every character that is not a letter leaves one space and runs are not merged: é, the comma,
    // two spaces, the 3 and another space make six. The newline stays, and the tokens hold no
    // empty entries.
    EXPECT_EQ(n.cleaned, "zuvo s caf      items \n");
    EXPECT_EQ(n.tokens, (std::vector<std::string>{"zuvo", "s", "caf", "items"}));
}

TEST(VoiceCommands, EditDistance) {
    // Distance 2 is still heard as the name and 3 is not: "zoo" becomes "zuvo" by changing o to u
    // and inserting v, while "two" needs two changes and an insertion. Empty strings and both
    // orders of a pair are tried too.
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
