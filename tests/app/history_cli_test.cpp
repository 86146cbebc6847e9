// zuvo-history: its commands, output formats and exit statuses against a real store file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/history_cli.h"
#include "store/database.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Calls run_history in-process with an argument list and two string streams, then compares the
// exit status and both texts with literals. The fixture fills a fresh temporary store with four
// phrases at fixed times, so ids, order and timestamps can be spelled out in the expectations.
// Status 0 stands for success, 1 for nothing found and 2 for a usage error or an unusable store.
// The last test launches the built executable instead, while a second connection has a write
// transaction open.
struct Outcome {
    int status;
    std::string out, err;
    bool operator==(const Outcome&) const = default;
};

class HistoryCli : public ::testing::Test {
protected:
    HistoryCli() {
        // The connection is local to the constructor, so it is closed before a test opens the
        // store by path. The tests count on the save order giving ids 1 to 4.
        Database db(store);
        auto at = [](int day, int hour) { return local_time(2026, 6, day, hour, 0, 0); };
        db.save_speech_at("Ship the release, then \"celebrate\"", {"Mail", "Terminal"}, at(13, 9));
        db.save_speech_at("release notes | # draft", {"Code"}, at(14, 10));
        db.save_speech_at("日本語 release", {"Code"}, at(14, 11));
        db.save_speech_at("lunch", {}, at(14, 12));
    }
    Outcome run(std::vector<std::string> args) {
        std::ostringstream out, err;
        int status = run_history(args, out, err, store);
        return {status, out.str(), err.str()};
    }
    // Must stay above store: members are initialised in declaration order, and store's path is
    // built from dir.
    TempDir dir;
    fs::path store = dir / "zuvo.db";
};

TEST_F(HistoryCli, SearchFindsNewestFirstAndNarrows) {
    auto r = run({"search", "release"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "3  2026-06-14 11:00:00  Code  日本語 release\n"
              "2  2026-06-14 10:00:00  Code  release notes | # draft\n"
              "1  2026-06-13 09:00:00  Mail, Terminal  Ship the release, then \"celebrate\"\n");
    // Position 0 means rows 3 and 2 were filtered out. Terminal is the second of row 1's two
    // applications, so the filter has to look at the whole list.
    EXPECT_EQ(run({"search", "release", "--app", "Terminal"}).out.find("1  2026-06-13"), 0u);
    // The expected size is the full listing minus its last row, so rows 3 and 2 remain. Using one
    // day for both ends shows that --to includes that whole day, and both option spellings are
    // tried.
    EXPECT_EQ(run({"search", "release", "--from", "2026-06-14", "--to=2026-06-14", "--app=Code"}).out.size(),
              r.out.size() - r.out.substr(r.out.rfind("1  ")).size());
    EXPECT_EQ(run({"search", "日本語"}).status, 0);
    // Query syntax in the words is searched as text: nothing holds these words.
    for (std::vector<std::string> words : {std::vector<std::string>{"release", "OR", "lunch"},
                                           {"NEAR(release", "lunch)"}, {"\"release\"", "-lunch"}, {"rel*"}}) {
        // Read as an operator, "release OR lunch" would match all four phrases; as plain words it
        // matches none. The command goes in front, so words[1] is the first search word.
        words.insert(words.begin(), "search");
        auto none = run(words);
        EXPECT_EQ(none.status, 1) << words[1] << none.err;
        EXPECT_EQ(none.out, "");
    }
    // A field holding a comma or a quote is quoted, with inner quotes doubled, and rows end in
    // CRLF.
    auto csv = run({"search", "celebrate", "--format", "csv"});
    EXPECT_EQ(csv.out, "id,time,applications,text\r\n"
                       "1,2026-06-13 09:00:00,\"Mail, Terminal\",\"Ship the release, then \"\"celebrate\"\"\"\r\n");
    EXPECT_THAT(run({"search", "lunch", "--format", "json"}).out, HasSubstr("\"text\": \"lunch\""));
}

TEST_F(HistoryCli, SearchIndexesAStoreFromBeforeTheIndexFirst) {
    {
        // Removes the nine triggers, three index tables and the progress table but keeps the
        // phrases. The block closes this connection before the search opens the store.
        SQLite::Database c(store.string(), SQLite::OPEN_READWRITE);
        for (const char* t : {"speech_log", "tasks", "actions"}) {
            for (const char* k : {"insert", "delete", "update"})
                c.exec(std::string("DROP TRIGGER ") + t + "_fts_" + k);
            c.exec(std::string("DROP TABLE ") + t + "_fts");
        }
        c.exec("DROP TABLE search_index_progress");
    }
    auto r = run({"search", "release"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Indexing 4 stored entries"));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(run({"search", "release"}).err, "");  // once only
}

TEST_F(HistoryCli, ExportDeleteAndStats) {
    auto md = run({"export", "--date", "2026-06-14"});
    EXPECT_EQ(md.status, 0);
    EXPECT_EQ(md.out,
              "# Dictation 2026-06-14\n\n| id | time | applications | text |\n| --- | --- | --- | --- |\n"
              "| 2 | 2026-06-14 10:00:00 | Code | release notes \\| \\# draft |\n"
              "| 3 | 2026-06-14 11:00:00 | Code | 日本語 release |\n"
              "| 4 | 2026-06-14 12:00:00 |  | lunch |\n");
    // A day without phrases still prints the CSV header, but with status 1.
    EXPECT_EQ(run({"export", "--date", "2026-06-01", "--format", "csv"}), (Outcome{1, "id,time,applications,text\r\n", ""}));

    EXPECT_EQ(run({"delete", "2"}).status, 0);
    auto again = run({"delete", "2"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "No phrase with id 2.\n");
    // Only phrase 2 held "draft", so this shows that the delete also reached the search.
    EXPECT_EQ(run({"search", "draft"}).status, 1);

    // Phrase 1 counts once under each of its two applications. With phrase 2 deleted, Code drops
    // to one on the 14th, and lunch, saved without an application, counts as (none).
    EXPECT_EQ(run({"stats"}).out, "2026-06-13\n  1\tMail\n  1\tTerminal\n2026-06-14\n  1\t(none)\n  1\tCode\n");
}

TEST_F(HistoryCli, UsageErrorsAndUnusableStoresExitWithTwoAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Includes near misses: 2026-02-30 has the right shape but is no real day, and a word made
    // only of punctuation counts as no word.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"find", "x"}, "unknown command 'find'"},
        {{"search"}, "search needs at least one word"},
        {{"search", "\"*()"}, "search needs at least one word"},
        {{"search", "x", "--from", "14.06.2026"}, "--from takes a day as YYYY-MM-DD"},
        {{"search", "x", "--to", "2026-02-30"}, "--to takes a day as YYYY-MM-DD"},
        {{"search", "x", "--format", "markdown"}, "--format does not take 'markdown'"},
        {{"search", "x", "--app"}, "--app needs a value"},
        {{"search", "x", "--date", "2026-06-14"}, "'--date' is not an option of search"},
        {{"export"}, "export needs --date"},
        {{"delete", "abc"}, "'abc' is not a phrase id"},
        {{"delete"}, "delete takes one phrase id"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run({"search", "--", "--from"}).status, 1);  // after "--" every word is searched

    auto missing = run({"stats", "--db", (dir / "none.db").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr((dir / "none.db").string()));
    // 8192 bytes of 'x' lack the SQLite header, so the file exists but cannot be read as a
    // database.
    write_file(dir / "junk.db", std::string(8192, 'x'));
    auto junk = run({"search", "x", "--db", (dir / "junk.db").string()});
    EXPECT_EQ(junk.status, 2);
    EXPECT_THAT(junk.err, HasSubstr("junk.db"));

    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("zuvo-history COMMAND"));
}

// The installed program as a terminal user runs it, while another connection holds the store's
// write lock (zuvo saving a phrase): reading goes on.
TEST_F(HistoryCli, ProgramReadsWhileTheStoreIsBeingWritten) {
    SQLite::Database writer(store.string(), SQLite::OPEN_READWRITE);
    // IMMEDIATE takes the write lock at once instead of at the first write.
    writer.exec("BEGIN IMMEDIATE");
    writer.exec("INSERT INTO speech_log (speech_text) VALUES ('release pending')");
    // popen reads only standard output, so errors are merged into it and show up in the failure
    // message.
    const std::string cmd = std::string(ZUVO_HISTORY_EXE) + " search release --db '" + store.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    // Committed only after pclose, so the program's whole run falls inside the open transaction
    // and must not see the pending row.
    writer.exec("COMMIT");
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_THAT(out, HasSubstr("日本語 release"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("pending")));
}

}  // namespace
}  // namespace zuvo::test
