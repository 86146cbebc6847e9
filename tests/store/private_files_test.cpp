// What was dictated is readable by its owner only: the data folder, the store with its -wal and
// -shm files, the log and the unsaved-phrases file, whether Zuvo makes them or finds them made
// wider by an earlier version.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/logger.h"
#include "core/paths.h"
#include "store/phrase_writer.h"
#include "store_helpers.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

std::string mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

class PrivateFilesTest : public ::testing::Test {
protected:
    // As a desktop session usually has it: new files readable by everybody unless made otherwise.
    PrivateFilesTest() : saved_umask(::umask(022)) {}
    ~PrivateFilesTest() override { ::umask(saved_umask); }

    fs::path data() const { return home_dir() / ".zuvo"; }

    // What a session does with its files: the data folder, the log, a stored phrase (while a
    // reader holds the store open, so that its -wal and -shm files are there to look at) and a
    // phrase that could only go to the unsaved file.
    std::vector<std::pair<std::string, std::string>> run_and_list_modes() {
        const fs::path folder = ensure_user_data_dir();
        EXPECT_EQ(folder, data());
        initialize_logging_at("app_log.txt", dev_location(folder));
        auto store = std::make_shared<Database>(folder / "zuvo.db");
        SQLite::Database reader((folder / "zuvo.db").string(), SQLite::OPEN_READONLY);
        reader.execAndGet("SELECT count(*) FROM sqlite_master");  // opens the file: from here on it stays open
        test::save_speech(*store, "kept in the store");
        {
            PhraseWriter writer(store, [this](const std::string& m) { writer_reports.push_back(m); });
            writer.close();
            writer.add("after the close", {}, std::chrono::system_clock::now());
        }
        std::vector<std::pair<std::string, std::string>> modes;
        for (const char* name : {"", "zuvo.db", "zuvo.db-wal", "zuvo.db-shm", "app_log.txt", "unsaved_phrases.txt"})
            modes.emplace_back(*name ? name : "(data folder)", mode_of(*name ? folder / name : folder));
        return modes;
    }

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"(data folder)", "0700"},      {"zuvo.db", "0600"},     {"zuvo.db-wal", "0600"},
        {"zuvo.db-shm", "0600"},        {"app_log.txt", "0600"}, {"unsaved_phrases.txt", "0600"},
    };
    mode_t saved_umask;
    std::vector<std::string> writer_reports;  // the phrase writer tells its user, not the log
};

TEST_F(PrivateFilesTest, EverythingAFirstRunMakesIsItsOwnersOnly) {
    EXPECT_THAT(run_and_list_modes(), ElementsAreArray(expected));
    EXPECT_EQ(count_occurrences(read_file(data() / "app_log.txt"), "could be read by other users"), 0u);
}

TEST_F(PrivateFilesTest, WiderModesLeftByAnEarlierVersionAreTightenedOnceWithALogLine) {
    fs::create_directory(data());
    fs::permissions(data(), fs::perms(0755), fs::perm_options::replace);
    SQLite::Database((data() / "zuvo.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
        .exec("CREATE TABLE earlier (x)");
    write_file(data() / "app_log.txt", "an earlier run\n");
    write_file(data() / "unsaved_phrases.txt", "an earlier phrase\n");
    fs::permissions(data() / "unsaved_phrases.txt", fs::perms(0664), fs::perm_options::replace);

    EXPECT_THAT(run_and_list_modes(), ElementsAreArray(expected));
    const std::string log = read_file(data() / "app_log.txt");
    EXPECT_THAT(log, HasSubstr("WARNING - The folder " + data().string() +
                               " could be read by other users (mode 0755): now only its owner may (mode 0700)."));
    for (const char* file : {"zuvo.db", "app_log.txt"})
        EXPECT_THAT(log, HasSubstr("WARNING - The file " + (data() / file).string() + " could be read by other users"))
            << file;
    EXPECT_EQ(count_occurrences(log, "could be read by other users"), 3u);
    EXPECT_THAT(writer_reports, ::testing::Contains("The file " + (data() / "unsaved_phrases.txt").string() +
                                                    " could be read by other users (mode 0664): now only its "
                                                    "owner may (mode 0600)."));

    // A second run finds nothing to change and says nothing about it.
    writer_reports.clear();
    EXPECT_THAT(run_and_list_modes(), ElementsAreArray(expected));
    EXPECT_EQ(count_occurrences(read_file(data() / "app_log.txt"), "could be read by other users"), 3u);
    for (const auto& report : writer_reports) EXPECT_THAT(report, Not(HasSubstr("could be read by other users")));
}

// The owner's own restrictions stay: only the group's and others' permissions are taken away.
TEST_F(PrivateFilesTest, AStoreTheOwnerMadeReadOnlyStaysReadOnly) {
    const fs::path file = data() / "zuvo.db";
    ensure_user_data_dir();
    write_file(file, "");
    fs::permissions(file, fs::perms(0444), fs::perm_options::replace);
    auto sentence = make_private(file);
    ASSERT_TRUE(sentence);
    EXPECT_EQ(*sentence, "The file " + file.string() +
                             " could be read by other users (mode 0444): now only its owner may (mode 0400).");
    EXPECT_EQ(mode_of(file), "0400");
    EXPECT_FALSE(make_private(file));
}

}  // namespace
}  // namespace zuvo::test
