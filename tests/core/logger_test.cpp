/*
 * Checks the file logger from two sides. The tests of record format, level mapping and path choice
 * call the library inside the test process, while those of the console copy, fatal failures and a
 * repeated start run a separate probe program through run_probe, because some of these runs end
 * the process. Each test works in a temporary folder of its own and reads the log back from there.
 * records_after_banner drops the start-up lines, so that the assertions see only what came after
 * them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <stdexcept>

#include "core/logger.h"
#include "test_util.h"

namespace fs = std::filesystem;
using zuvo::test::count_occurrences;
using zuvo::test::read_file;
using zuvo::test::read_lines;
using zuvo::test::TempDir;

namespace {

// Matches one whole record line and captures the level as group 1 and the message as group 2. The
// message may be empty. A dot does not match a line break here, so a message that holds one has to
// be checked line by line.
const std::regex kRecord(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - (.*)$)");

// What one run of the probe left behind. An exit_code of -1 means the shell itself did not exit
// normally, and a signal of 0 means no death by signal was seen.
struct ProbeRun {
    int exit_code = -1;
    int signal = 0;
    std::string out, err, log;
};

// Builds one shell command with both output streams redirected into dir, waits for it, then reads
// the files back. The args text goes into the command unquoted, so callers put single quotes
// around each path themselves. The log field comes from dir itself; a test that sends the probe's
// log elsewhere has to read that file on its own.
ProbeRun run_probe(const std::string& args, const TempDir& dir) {
    std::string cmd = std::string("'") + ZUVO_LOGGER_PROBE + "' " + args + " >'" + (dir / "out.txt").string() +
                      "' 2>'" + (dir / "err.txt").string() + "'";
    int status = std::system(cmd.c_str());
    ProbeRun r;
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
        // SIGINT is 2, so a probe it kills comes back as 130 and gives signal 2. The codes the
        // probe returns itself, 0, 2 and 3, stay below the limit.
        if (r.exit_code > 128) r.signal = r.exit_code - 128;  // the shell reports a signal death so
    }
    r.out = read_file(dir / "out.txt");
    r.err = read_file(dir / "err.txt");
    r.log = read_file(dir / "app_log.txt");
    return r;
}

// Skips the six banner lines. The min keeps the range valid for a shorter file, which gives an
// empty result. The elements are lines and not records: a message with a line break in it fills
// two of them.
std::vector<std::string> records_after_banner(const fs::path& file) {
    auto lines = read_lines(file);
    return std::vector<std::string>(lines.begin() + std::min<size_t>(6, lines.size()), lines.end());
}

}  // namespace

TEST(FileLogger, BannerAndRecordFormat) {
    TempDir dir;
    auto& logger = zuvo::test::init_test_logging(dir.path());
    EXPECT_EQ(logger.log_file_path(), (dir / "app_log.txt").string());
    auto lines = read_lines(dir / "app_log.txt");
    // Has to stop the test on failure, because the loop below indexes six lines.
    ASSERT_GE(lines.size(), 6u);
    // The messages in file order. records_after_banner skips the same six, so a change to the
    // length of the banner has to be made in both places.
    const std::string expected[] = {std::string(80, '='), "Application started",
                                    "Log file location: " + (dir / "app_log.txt").string(), "Platform: Linux",
                                    "Running as script", std::string(80, '=')};
    for (int i = 0; i < 6; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kRecord)) << lines[i];
        EXPECT_EQ(m[1], "INFO");
        EXPECT_EQ(m[2], expected[i]);
    }
}

TEST(FileLogger, LevelTextIsMappedCaseInsensitivelyWithInfoForTheRest) {
    TempDir dir;
    auto& logger = zuvo::test::init_test_logging(dir.path());
    // Each pair is the level text given and the level written. The last three rows that expect
    // INFO are no level names; warn shows that a shortened name is not completed to WARNING.
    const std::pair<const char*, const char*> cases[] = {
        {"DEBUG", "DEBUG"},   {"info", "INFO"},        {"warning", "WARNING"}, {"Error", "ERROR"},
        {"CRITICAL", "CRITICAL"}, {"NOTICE", "INFO"}, {"", "INFO"},           {"warn", "INFO"},
    };
    for (auto [given, _] : cases) logger.log(std::string("level ") + given, given);
    auto records = records_after_banner(dir / "app_log.txt");
    // One line for each call is what lets records[i] be compared with cases[i] below.
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(records[i], m, kRecord)) << records[i];
        EXPECT_EQ(m[1], cases[i].second) << cases[i].first;
        EXPECT_EQ(m[2], std::string("level ") + cases[i].first);
    }
}

// One call gives two lines here, and only the first carries a time and a level. Whatever reads the
// log line by line has to expect continuation lines that do not match kRecord.
TEST(FileLogger, InnerLineBreakIsWrittenUnchanged) {
    TempDir dir;
    auto& logger = zuvo::test::init_test_logging(dir.path());
    logger.log("first line\nsecond line");
    auto records = records_after_banner(dir / "app_log.txt");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(std::regex_match(records[0], kRecord));
    EXPECT_TRUE(records[0].ends_with(" - INFO - first line"));
    EXPECT_EQ(records[1], "second line");
}

TEST(FileLogger, LogExceptionNamesContextKindMessageAndStack) {
    TempDir dir;
    auto& logger = zuvo::test::init_test_logging(dir.path());
    try {
        // Caught below as std::exception, so the type name expected in the log can only come from
        // the thrown object's dynamic type.
        throw std::invalid_argument("the disk said no");
    } catch (const std::exception& e) {
        logger.log_exception(e, "saving speech to database");
    }
    auto records = records_after_banner(dir / "app_log.txt");
    ASSERT_GE(records.size(), 3u);
    EXPECT_TRUE(records[0].ends_with(" - ERROR - Exception in saving speech to database:")) << records[0];
    std::string rest = read_file(dir / "app_log.txt");
    EXPECT_NE(rest.find("Call stack"), std::string::npos);
    EXPECT_NE(rest.find("std::invalid_argument: the disk said no\n"), std::string::npos);
}

TEST(FileLogger, PackagedRunLogsBesideTheExecutableWhenWritable) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    zuvo::LogLocation where;
    where.packaged = true;
    where.executable_dir = dir / "bin";
    where.program_dir = dir / "elsewhere";
    where.data_dir = [&] { return dir / "data"; };
    EXPECT_EQ(zuvo::choose_log_path("app_log.txt", where), dir / "bin/app_log.txt");
    // No trial file of this name may stay behind in the chosen folder.
    EXPECT_FALSE(fs::exists(dir / "bin/.zuvo_log_test"));
    EXPECT_FALSE(fs::exists(dir / "data"));
}

// A plain file in place of the folder makes the write fail even for root, whom permission bits
// would not stop. data_dir is a function, so its folder comes into being when the fallback asks
// for it, as the lambda here shows.
TEST(FileLogger, PackagedRunFallsBackToTheDataFolderWhenTheExecutableFolderIsNotWritable) {
    TempDir dir;
    zuvo::test::write_file(dir / "not-a-folder", "x");  // nothing can be created below a plain file
    zuvo::LogLocation where;
    where.packaged = true;
    where.executable_dir = dir / "not-a-folder";
    where.data_dir = [&] {
        fs::create_directories(dir / "home/.zuvo");
        return dir / "home/.zuvo";
    };
    EXPECT_EQ(zuvo::choose_log_path("app_log.txt", where), dir / "home/.zuvo/app_log.txt");
}

// The console gets the text exactly as printed, while the file gets trimmed pieces. The four
// blanks printed without a line break share the console line with 42, yet they leave no record of
// their own and 42 is logged without them. Records of both streams stand in the order of printing.
TEST(ConsoleCopy, PrintedTextReachesConsoleAndFileOneLinePerNonBlankPiece) {
    TempDir dir;
    ProbeRun r = run_probe("print '" + dir.path().string() + "'", dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n   spaced out  \n    42\n");
    EXPECT_NE(r.err.find("to the error stream\n"), std::string::npos);
    auto records = records_after_banner(dir / "app_log.txt");
    std::vector<std::string> messages;
    for (const auto& line : records) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kRecord)) << line;
        EXPECT_EQ(m[1], "INFO") << line;  // the error stream is recorded at INFO too
        messages.push_back(m[2]);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"hello", "spaced out", "to the error stream", "42"}));
}

// The message is expected twice in the log: once with the ERROR record and once as an INFO record
// of its own, the level console text gets. The header counted once shows that the failure itself
// is recorded a single time.
TEST(UnhandledFailure, UncaughtExceptionIsRecordedThenReportedAgainAsConsoleLines) {
    TempDir dir;
    ProbeRun r = run_probe("throw '" + dir.path().string() + "'", dir);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(count_occurrences(r.log, " - ERROR - UNHANDLED EXCEPTION:\n"), 1u) << r.log;
    EXPECT_EQ(count_occurrences(r.log, "std::runtime_error: nobody caught this"), 2u) << r.log;
    EXPECT_NE(r.log.find(" - INFO - std::runtime_error: nobody caught this"), std::string::npos) << r.log;
    EXPECT_NE(r.err.find("nobody caught this"), std::string::npos);
}

TEST(UnhandledFailure, FatalSignalIsRecorded) {
    TempDir dir;
    ProbeRun r = run_probe("segv '" + dir.path().string() + "'", dir);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(count_occurrences(r.log, " - ERROR - UNHANDLED EXCEPTION:\n"), 1u) << r.log;
    EXPECT_NE(r.log.find("SIGSEGV"), std::string::npos);
}

// Checks the signal and not just a non-zero code: the probe still has to die of SIGINT, leaving
// nothing in the log but the banner.
TEST(UnhandledFailure, InterruptFromTheTerminalRecordsNothing) {
    TempDir dir;
    ProbeRun r = run_probe("sigint '" + dir.path().string() + "'", dir);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(records_after_banner(dir / "app_log.txt").size(), 0u) << r.log;
}

// A second start moves both direct records and the console copy to the new file, and the old file
// keeps just its own banner. If the console hooks were stacked instead of replaced, the printed
// line would turn up in both files or twice on the console.
TEST(InitializeLogging, SecondStartWritesBannerAgainAndLaterRecordsOnceInTheNewFile) {
    TempDir dir;
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    std::string args = "twice '" + (dir / "first").string() + "' '" + (dir / "second").string() + "'";
    ProbeRun r = run_probe(args, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string first = read_file(dir / "first/app_log.txt");
    std::string second = read_file(dir / "second/app_log.txt");
    EXPECT_EQ(count_occurrences(first, "Application started"), 1u);
    EXPECT_EQ(count_occurrences(second, "Application started"), 1u);
    EXPECT_EQ(count_occurrences(first, " - INFO - after the second start"), 0u);
    EXPECT_EQ(count_occurrences(second, " - INFO - after the second start"), 1u);
    EXPECT_EQ(count_occurrences(second, "printed after the second start"), 1u);
    EXPECT_EQ(count_occurrences(first, "printed after the second start"), 0u);
    EXPECT_EQ(count_occurrences(r.out, "printed after the second start"), 1u);  // not copied twice

    // The same file twice: the banner twice, later records once.
    TempDir same;
    ProbeRun r2 = run_probe("twice '" + same.path().string() + "' '" + same.path().string() + "'", same);
    ASSERT_EQ(r2.exit_code, 0);
    // Two banners in one file also show that the second start appends and does not empty the log.
    EXPECT_EQ(count_occurrences(r2.log, "Application started"), 2u);
    EXPECT_EQ(count_occurrences(r2.log, " - INFO - after the second start"), 1u);
    EXPECT_EQ(count_occurrences(r2.log, "printed after the second start"), 1u);
}
