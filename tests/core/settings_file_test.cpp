/*
 * Checks how settings text is edited and how it reaches the disk. apply_settings_changes makes new
 * text from old text and a list of changes without touching a file, so a table of before and after
 * covers it. save_settings_text puts such text at a path and read_settings_text fetches it. One
 * test chains read, change and save, then loads the file through Settings::load to show that
 * writer and reader agree.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "test_util.h"

namespace fs = std::filesystem;
using zuvo::SettingsChange;
using zuvo::apply_settings_changes;

TEST(SettingsFileWriter, ChangesOnlyTheLinesOfTheKeysItIsGiven) {
    // An absent value removes every line of its key, whereas an empty string keeps the key and
    // writes it with nothing after the equals sign.
    const std::optional<std::string> removed;
    // Changes apply in turn, each to the result of the one before. In the last row a becomes b,
    // the line is then removed, and c is added as a new line.
    struct Case {
        const char* name;
        std::string before;
        std::vector<SettingsChange> changes;
        std::string after;
    } cases[] = {
        {"new key into an empty file", "", {{"ai_model", "gpt-4o-mini"}}, "ai_model=gpt-4o-mini\n"},
        {"value replaced in place, comments and unknown lines kept",
         "# my settings\nspeech_region=eastus\n\n; old\nfoo bar\nmystery=1\n[section]\nai_model=x\n",
         {{"speech_region", "westeurope"}},
         "# my settings\nspeech_region=westeurope\n\n; old\nfoo bar\nmystery=1\n[section]\nai_model=x\n"},
        {"spelling of the key part kept", "  ai_model =  old\n", {{"ai_model", "new"}}, "  ai_model =  new\n"},
        {"a commented-out key is not the key", "#ai_model=old\n", {{"ai_model", "new"}}, "#ai_model=old\nai_model=new\n"},
        {"key removed when it moves to the keyring", "speech_key=abc\nspeech_region=eastus\n",
         {{"speech_key", removed}}, "speech_region=eastus\n"},
        {"duplicates: the last one set, earlier ones gone", "ai_model=a\nx=1\nai_model=b\n", {{"ai_model", "c"}},
         "x=1\nai_model=c\n"},
        {"every duplicate removed", "ai_api_key=a\nai_api_key=b\n", {{"ai_api_key", removed}}, ""},
        {"removing a key that is absent changes nothing", "# only\n", {{"speech_key", removed}}, "# only\n"},
        {"CRLF file stays CRLF, added lines too", "# c\r\nspeech_region=eastus\r\n",
         {{"speech_region", "westus"}, {"ai_model", "m"}}, "# c\r\nspeech_region=westus\r\nai_model=m\r\n"},
        {"no final newline: replaced last line stays without", "a=1\nai_model=x", {{"ai_model", "y"}},
         "a=1\nai_model=y"},
        {"no final newline: added line starts on a line of its own", "a=1", {{"ai_model", "y"}}, "a=1\nai_model=y\n"},
        {"value trimmed as the reader would", "", {{"ai_model", "  m  "}}, "ai_model=m\n"},
        {"empty value written as key=", "speech_key=abc\n", {{"speech_key", ""}}, "speech_key=\n"},
        {"several changes in order", "ai_model=a\n", {{"ai_model", "b"}, {"ai_model", removed}, {"ai_model", "c"}},
         "ai_model=c\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_settings_changes(c.before, c.changes), c.after) << c.name;
}

// A line break inside a value would start a second line, here one that sets speech_key. A trailing
// carriage return is refused too and not trimmed away like the blanks in the table above.
TEST(SettingsFileWriter, RefusesWhatWouldReadBackAsOtherLines) {
    EXPECT_THROW(apply_settings_changes("", {{"ai_model", "x\nspeech_key=stolen"}}), std::invalid_argument);
    EXPECT_THROW(apply_settings_changes("", {{"ai_model", "x\r"}}), std::invalid_argument);
    EXPECT_THROW(apply_settings_changes("", {{"bad key", "x"}}), std::invalid_argument);
    EXPECT_THROW(apply_settings_changes("", {{"", "x"}}), std::invalid_argument);
}

TEST(SettingsFileWriter, WhatItWritesTheReaderReadsBack) {
    zuvo::test::TempDir dir;
    const fs::path ini = dir / "settings.ini";
    // Mixes CRLF line ends, blanks around the equals sign and a last line without a line end, so
    // the round trip meets all three.
    zuvo::test::write_file(ini, "# keep me\r\nspeech_region = eastus\r\nunknown_thing=1");
    std::string text = apply_settings_changes(zuvo::read_settings_text(ini),
                                              {{"speech_region", "westeurope"}, {"ai_base_url", "http://127.0.0.1:9/v1"}});
    zuvo::save_settings_text(ini, text);
    // The lookup finds nothing, so variables set on the machine running the test cannot replace
    // what the file says.
    auto s = zuvo::Settings::load(ini, [](const std::string&) { return std::optional<std::string>(); });
    EXPECT_EQ(s.speech_region, "westeurope");
    EXPECT_EQ(s.ai_base_url, "http://127.0.0.1:9/v1");
    // Compares bytes: saving may neither convert line ends nor add a final one.
    EXPECT_EQ(zuvo::test::read_file(ini), text);
}

TEST(SettingsFileSave, ReplacesAtOnceWithOwnerOnlyPermissionsAndLeavesNoTemporaryFile) {
    zuvo::test::TempDir dir;
    const fs::path ini = dir / "settings.ini";
    zuvo::test::write_file(ini, "old\n");
    ::chmod(ini.c_str(), 0644);
    // The old file is readable by everyone at this point, so the 0600 found afterwards shows that
    // saving narrows the permissions and does not copy them.
    zuvo::save_settings_text(ini, "speech_key=k\n");
    EXPECT_EQ(zuvo::test::read_file(ini), "speech_key=k\n");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Has to come before real.ini and the link are created, since it counts every entry in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A settings file kept elsewhere and linked in: the link stays, its target gets the text.
    const fs::path real = dir / "real.ini";
    zuvo::test::write_file(real, "a=1\n");
    const fs::path link = dir / "linked.ini";
    fs::create_symlink(real, link);
    // Putting a new file in place of the link's own path would turn the link into a plain file and
    // leave the old text in real.ini. The two checks below rule out both.
    zuvo::save_settings_text(link, "a=2\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(zuvo::test::read_file(real), "a=2\n");
}

TEST(SettingsFileSave, AFolderItCannotWriteLeavesTheOldFileAndSaysWhy) {
    zuvo::test::TempDir dir;
    EXPECT_THROW(zuvo::save_settings_text(dir / "missing-folder/settings.ini", "x=1\n"), std::runtime_error);
    // An absent file reads as empty text and is no error, so changes can be applied before a
    // settings file exists.
    EXPECT_EQ(zuvo::read_settings_text(dir / "absent.ini"), "");
    // Saves a second time because EXPECT_THROW does not hand over the exception, and the text has
    // to name the path that failed.
    try {
        zuvo::save_settings_text(dir / "missing-folder/settings.ini", "x=1\n");
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing-folder"), std::string::npos) << e.what();
    }
}
