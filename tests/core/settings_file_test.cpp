/*
 * Checks that a settings file can be edited, saved and read back without losing what the user
 * wrote in it. The first tests work on text alone, turning old text and a list of changes into new
 * text. The later ones save to real files in a temporary folder and look at what is left there:
 * bytes, permissions, links, the lock file and stray temporary files. Settings::load serves as the
 * independent judge, since a saved text is of use only if start-up reads the same values from it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "test_util.h"

namespace fs = std::filesystem;
using zuvo::SettingsChange;
using zuvo::apply_settings_changes;

// Compares the whole resulting text, so a changed space, comment or line ending fails a case as
// surely as a wrong value.
TEST(SettingsFileWriter, ChangesOnlyTheLinesOfTheKeysItIsGiven) {
    // No value means that the key's lines are removed. An empty string is something else: it
    // leaves the line "speech_key=" in the file.
    const std::optional<std::string> removed;
    struct Case {
        const char* name;
        // Where a byte order mark comes first it is a literal of its own: a hex escape takes in
        // every hex digit that follows, so "\xBF" would run on into the "a" of ai_model.
        std::string before;
        // Applied in list order, each change to the result of the one before: setting b, removing
        // the key and setting c leaves the single line "ai_model=c".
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
        {"a byte order mark before the first key: that line changed, the mark kept", "\xEF\xBB\xBF" "ai_model=a\nx=1\n",
         {{"ai_model", "b"}}, "\xEF\xBB\xBF" "ai_model=b\nx=1\n"},
        {"a byte order mark before the first key: that line removed", "\xEF\xBB\xBF" "speech_key=k\nx=1\n",
         {{"speech_key", removed}}, "x=1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_settings_changes(c.before, c.changes), c.after) << c.name;
}

TEST(SettingsFileWriter, RefusesWhatWouldReadBackAsOtherLines) {
    // Written as it stands, this value would become two lines, and the second would set
    // speech_key.
    EXPECT_THROW(apply_settings_changes("", {{"ai_model", "x\nspeech_key=stolen"}}), std::invalid_argument);
    // Spaces around a value are trimmed, but a carriage return is refused even at the end.
    EXPECT_THROW(apply_settings_changes("", {{"ai_model", "x\r"}}), std::invalid_argument);
    EXPECT_THROW(apply_settings_changes("", {{"bad key", "x"}}), std::invalid_argument);
    EXPECT_THROW(apply_settings_changes("", {{"", "x"}}), std::invalid_argument);
}

TEST(SettingsFileWriter, WhatItWritesTheReaderReadsBack) {
    zuvo::test::TempDir dir;
    const fs::path ini = dir / "settings.ini";
    zuvo::test::write_file(ini, "# keep me\r\nspeech_region = eastus\r\nunknown_thing=1");
    std::string text = apply_settings_changes(zuvo::read_settings_text(ini),
                                              {{"speech_region", "westeurope"}, {"ai_base_url", "http://127.0.0.1:9/v1"}});
    zuvo::save_settings_text(ini, text);
    // The lookup finds nothing for every name it is asked, so it adds no value to those of the
    // file.
    auto s = zuvo::Settings::load(ini, [](const std::string&) { return std::optional<std::string>(); });
    EXPECT_EQ(s.speech_region, "westeurope");
    EXPECT_EQ(s.ai_base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(zuvo::test::read_file(ini), text);
}

TEST(SettingsFileWriter, AByteOrderMarkIsNoPartOfTheFirstKey) {
    zuvo::test::TempDir dir;
    const fs::path ini = dir / "settings.ini";
    zuvo::test::write_file(ini, "\xEF\xBB\xBF" "speech_region=eastus\r\nai_model=m\r\n");
    auto none = [](const std::string&) { return std::optional<std::string>(); };
    std::vector<std::string> problems;
    EXPECT_EQ(zuvo::Settings::load(ini, none, &problems).speech_region, "eastus");
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    zuvo::update_settings_file(ini, {{"speech_region", "westus"}});
    EXPECT_EQ(zuvo::test::read_file(ini), "\xEF\xBB\xBF" "speech_region=westus\r\nai_model=m\r\n");
    EXPECT_EQ(zuvo::Settings::load(ini, none).speech_region, "westus");
}

// Three processes save 15 keys each, no two alike, so all 45 must be in the file at the end. A
// save rewrites the file from what it has read; if two could overlap between reading and writing,
// the later one would drop the other's key. Processes are used, not threads, because the lock has
// to hold between programs.
TEST(SettingsFileSave, SavesAtOnceFromSeveralProgramsAllTakeEffect) {
    zuvo::test::TempDir dir;
    const fs::path ini = dir / "settings.ini";
    zuvo::test::write_file(ini, "# shared\n");
    constexpr int programs = 3, saves = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < programs; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child has to leave through _exit: returning from here would run the rest of the test
        // program a second time. An exception is counted and not let out for the same reason.
        if (pid == 0) {
            // Becomes the exit status; at most 15, so it fits the 8 bits that the parent gets.
            int failed = 0;
            for (int i = 0; i < saves; ++i) {
                try {
                    zuvo::update_settings_file(ini, {{"k" + std::to_string(p) + "_" + std::to_string(i), "v"}});
                } catch (const std::exception&) {
                    ++failed;
                }
            }
            ::_exit(failed);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saves failed in a child: " << status;
    }
    const std::string text = zuvo::test::read_file(ini);
    int missing = 0;
    for (int p = 0; p < programs; ++p)
        for (int i = 0; i < saves; ++i)
        {
            std::string line = "k";
            line += std::to_string(p) + "_" + std::to_string(i) + "=v\n";
            // Adds 1 for a key that is not found. The "=v" in the searched line keeps k0_1 from
            // being met by k0_10.
            missing += text.find(line) == std::string::npos;
        }
    EXPECT_EQ(missing, 0) << text;
    // The lock file stays beside it; no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(SettingsFileSave, RefusesWhatTheReaderWouldRefuseOrTheUserProtected) {
    zuvo::test::TempDir dir;
    // 26 bytes under the limit: 2 for "# ", the limit less 40, a line break and the 11 of
    // "ai_model=m\n". The change adds a line of 121 bytes (20 for "transcription_model=", 100 for
    // the value, 1 for the line break), which ends 95 over.
    const std::string near_limit = "# " + std::string(zuvo::kMaxSettingsFileBytes - 40, 'x') + "\nai_model=m\n";
    struct Case {
        const char* name;
        // Sets the case up in a folder of its own. The text is written before the chmod, which
        // would otherwise stand in its way.
        std::function<fs::path(const fs::path& folder)> make;  // the settings file's path
        std::vector<zuvo::SettingsChange> changes;
        const char* why;
    } cases[] = {
        {"a result over 1 MiB",
         [&](const fs::path& f) {
             zuvo::test::write_file(f / "settings.ini", near_limit);
             return f / "settings.ini";
         },
         {{"transcription_model", std::string(100, 'm')}},
         "would be larger than 1 MiB, and start-up refuses"},
        {"a write-protected file",
         [](const fs::path& f) {
             zuvo::test::write_file(f / "settings.ini", "ai_model=m\n");
             ::chmod((f / "settings.ini").c_str(), 0444);
             return f / "settings.ini";
         },
         {{"ai_model", "n"}},
         "is write-protected, so Save leaves it as it is"},
        {"a link to a write-protected file",
         [](const fs::path& f) {
             zuvo::test::write_file(f / "kept.ini", "ai_model=m\n");
             ::chmod((f / "kept.ini").c_str(), 0444);
             fs::create_symlink("kept.ini", f / "settings.ini");
             return f / "settings.ini";
         },
         {{"ai_model", "n"}},
         "kept.ini' is write-protected"},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.name;
        fs::create_directory(folder);
        const fs::path ini = c.make(folder);
        // Follows the link, so that text and permissions are compared on the file that holds them.
        const fs::path real = fs::canonical(ini);
        const std::string before = zuvo::test::read_file(real);
        const auto mode_before = fs::status(real).permissions();
        // A refusal has to be a runtime_error that gives the case's reason, and text and
        // permissions must be as before. A save that goes through is reported inside the try
        // block.
        auto expect_refused = [&](const std::function<void()>& save, const char* how) {
            try {
                save();
                ADD_FAILURE() << c.name << " (" << how << "): saved";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.name << ": " << e.what();
            }
            EXPECT_EQ(zuvo::test::read_file(real), before) << c.name;
            EXPECT_EQ(fs::status(real).permissions(), mode_before) << c.name;
        };
        // Editing the text succeeds in every case; it is the saving that refuses.
        const std::string after = apply_settings_changes(before, c.changes);
        expect_refused([&] { zuvo::check_settings_save(ini, after); }, "check");
        expect_refused([&] { zuvo::save_settings_text(ini, after); }, "save");
        expect_refused([&] { zuvo::update_settings_file(ini, c.changes); }, "update");
        // The settings file and its lock file make two entries; with a link its target makes
        // three.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                  fs::is_symlink(ini) ? 3 : 2) << c.name << ": a temporary file left";
    }
    // Exactly as large as the reader takes is saved and read.
    const fs::path ini = dir / "settings.ini";
    // The line break and "ai_model=m" take the 11 bytes left free, so the size is the limit to the
    // byte.
    const std::string full = std::string(zuvo::kMaxSettingsFileBytes - 11, '#') + "\nai_model=m";
    ASSERT_EQ(full.size(), zuvo::kMaxSettingsFileBytes);
    zuvo::save_settings_text(ini, full);
    EXPECT_EQ(zuvo::Settings::load(ini, [](const std::string&) { return std::optional<std::string>(); }).ai_model, "m");
}

TEST(SettingsFileSave, ReplacesAtOnceWithOwnerOnlyPermissionsAndLeavesNoTemporaryFile) {
    zuvo::test::TempDir dir;
    const fs::path ini = dir / "settings.ini";
    zuvo::test::write_file(ini, "old\n");
    ::chmod(ini.c_str(), 0644);
    zuvo::save_settings_text(ini, "speech_key=k\n");
    EXPECT_EQ(zuvo::test::read_file(ini), "speech_key=k\n");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // The file had 0644 before the save. It can hold keys, so others lose their read access; the
    // mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Beside it only the lock file that saves take.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_regular_file(dir / "settings.ini.lock"));

    // A settings file kept elsewhere and linked in: the link stays, its target gets the text.
    const fs::path real = dir / "real.ini";
    zuvo::test::write_file(real, "a=1\n");
    const fs::path link = dir / "linked.ini";
    fs::create_symlink(real, link);
    zuvo::save_settings_text(link, "a=2\n");
    // Renaming a new file onto the link's own path would have put a plain file in its place and
    // left real.ini with the old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(zuvo::test::read_file(real), "a=2\n");
}

TEST(SettingsFileSave, ALinkStaysALinkAndItsTargetGetsTheText) {
    zuvo::test::TempDir dir;
    fs::create_directory(dir / "dotfiles");
    struct Case {
        const char* name;
        // Null stands for the absolute path in `target`.
        const char* link_to;  // what settings.ini points at, relative to its folder or absolute
        fs::path target;
        const char* before;  // the target's text; null: no target yet
        const char* after;
    } cases[] = {
        {"a link to a file", "dotfiles/a.ini", dir / "dotfiles/a.ini", "# mine\nai_model=old\n", "# mine\nai_model=new\n"},
        {"a link to a link to a file", "hop.ini", dir / "dotfiles/b.ini", "ai_model=old\n", "ai_model=new\n"},
        {"a link to nothing yet, which reading takes for no file", "dotfiles/c.ini", dir / "dotfiles/c.ini", nullptr,
         "ai_model=new\n"},
        {"an absolute link to nothing yet", nullptr, dir / "dotfiles/d.ini", nullptr, "ai_model=new\n"},
    };
    auto none = [](const std::string&) { return std::optional<std::string>(); };
    for (const auto& c : cases) {
        const fs::path ini = dir / "settings.ini";
        // Removes the link left by the case before, not what it points at; a path that does not
        // exist is no error.
        fs::remove(ini);
        fs::remove(dir / "hop.ini");
        if (c.before) {
            zuvo::test::write_file(c.target, c.before);
            ::chmod(c.target.c_str(), 0644);
        }
        // Chosen by the wording of the case's name, so renaming that case would leave hop.ini
        // unmade and its link pointing at nothing.
        if (std::string(c.name).find("link to a link") != std::string::npos)
            fs::create_symlink("dotfiles/b.ini", dir / "hop.ini");
        fs::create_symlink(c.link_to ? fs::path(c.link_to) : c.target, ini);
        // Through a link to nothing the reader gets the built-in default and does not fail.
        EXPECT_EQ(zuvo::Settings::load(ini, none).ai_model, c.before ? "old" : zuvo::Settings().ai_model) << c.name;

        zuvo::update_settings_file(ini, {{"ai_model", "new"}});
        EXPECT_TRUE(fs::is_symlink(ini)) << c.name;
        EXPECT_EQ(zuvo::test::read_file(c.target), c.after) << c.name;
        // Owner read and write, whether the target had 0644 before or was first made by this save.
        EXPECT_EQ(fs::status(c.target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << c.name;
        EXPECT_EQ(zuvo::Settings::load(ini, none).ai_model, "new") << c.name;
    }
}

TEST(SettingsFileSave, AFolderItCannotWriteLeavesTheOldFileAndSaysWhy) {
    zuvo::test::TempDir dir;
    EXPECT_THROW(zuvo::save_settings_text(dir / "missing-folder/settings.ini", "x=1\n"), std::runtime_error);
    EXPECT_EQ(zuvo::read_settings_text(dir / "absent.ini"), "");
    // A second try for the sake of the message, which has to name the folder. That the save throws
    // at all is settled by the EXPECT_THROW above, since this block would pass over a save that
    // did not.
    try {
        zuvo::save_settings_text(dir / "missing-folder/settings.ini", "x=1\n");
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing-folder"), std::string::npos) << e.what();
    }
}
