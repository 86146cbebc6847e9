// The UTF-8 helpers every layer counts and cuts text with, over well-formed and broken input.
#include <gtest/gtest.h>

#include "base/text.h"

namespace zuvo {
namespace {

TEST(Utf8, CountsAndCutsWholeCharacters) {
    struct Case {
        std::string text;
        size_t characters;
        size_t keep;
        std::string first;
    };
    const Case cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"h\xC3\xA9llo", 5, 2, "h\xC3\xA9"},                 // é: two bytes
        {"\xE2\x82\xAC\xE2\x82\xAC", 2, 1, "\xE2\x82\xAC"},    // €: three bytes
        {"a\xF0\x9F\x98\x80" "b", 3, 2, "a\xF0\x9F\x98\x80"},  // an emoji: four bytes
        {"\xC3\xA9", 1, 0, ""},
        {"abc", 3, 10, "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_characters(c.text), c.characters) << c.text;
        EXPECT_EQ(first_characters(c.text, c.keep), c.first) << c.text;
    }
    const std::string mixed = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(character_end(mixed, 0), 1u);
    EXPECT_EQ(character_end(mixed, 1), 3u);
    EXPECT_EQ(character_end(mixed, 3), 7u);
    EXPECT_EQ(decode_character("\xC3\xA9"), 0xE9u);
    EXPECT_EQ(decode_character("\xE2\x82\xAC"), 0x20ACu);
    EXPECT_EQ(decode_character("\xF0\x9F\x98\x80"), 0x1F600u);
    EXPECT_EQ(decode_character("\xC3"), 0u);  // a lone lead byte is no character
}

TEST(Utf8, BrokenBytesAreFoundAndReplaced) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"caf\xC3", false, "caf" + fffd},                            // cut at the end
        {"\x80" "a", false, fffd + "a"},                             // stray continuation byte
        {"\xC0\xAF", false, fffd + fffd},                            // overlong '/'
        {"\xED\xA0\x80", false, fffd + fffd + fffd},                 // a surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},      // beyond U+10FFFF
        {"\xFF", false, fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(make_valid_utf8(c.text), c.repaired) << c.text;
        EXPECT_TRUE(is_valid_utf8(make_valid_utf8(c.text)));
    }
}

}  // namespace
}  // namespace zuvo
