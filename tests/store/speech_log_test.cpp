// Dictated phrases: saving, paging, day filters, unprocessed reads, time ranges and marking.
#include <gmock/gmock.h>

#include "store_fixture.h"

namespace zuvo::test {
namespace {

using ::testing::IsEmpty;

using StoreSpeechLog = StoreTest;

// Keeps the order of the rows, so the comparisons below check sorting and selection together.
std::vector<std::string> texts(const std::vector<SpeechLogRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.speech_text);
    return out;
}

// Covers what reaches the table from a dictated phrase: outer whitespace is cut, application names
// are joined with a comma and a space, and no application at all is stored as NULL rather than as
// empty text.
TEST_F(StoreSpeechLog, SaveTrimsTextJoinsApplicationsAndSkipsBlankText) {
    struct Case {
        std::string text;
        std::vector<std::string> apps;
        std::optional<std::string> stored_text;  // absent: no row
        std::optional<std::string> stored_apps;
    };
    // The blank cases include vertical tab and form feed, which count as whitespace too. A blank
    // phrase leaves no row even when an application is given.
    const std::vector<Case> cases = {
        {"plain words", {}, "plain words", std::nullopt},
        {"  \tpadded words \r\n", {"Notes"}, "padded words", "Notes"},
        {"two apps", {"Notes", "Terminal"}, "two apps", "Notes, Terminal"},
        {"three apps", {"Zed", "Notes", "Mail"}, "three apps", "Zed, Notes, Mail"},
        {"it's \"quoted\"; DROP TABLE speech_log; --", {"O'Hare"}, "it's \"quoted\"; DROP TABLE speech_log; --",
         "O'Hare"},
        {"", {"Notes"}, std::nullopt, std::nullopt},
        {"   ", {}, std::nullopt, std::nullopt},
        {" \t\n\r\v\f ", {"Notes"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Rows pile up over the cases, so each case compares with the count just before its own
        // save and not with a fixed number.
        const auto before = query_int("SELECT COUNT(*) FROM speech_log");
        test::save_speech(db, c.text, c.apps);
        SCOPED_TRACE("text: [" + c.text + "]");
        if (!c.stored_text) {
            EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), before);
            continue;
        }
        ASSERT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), before + 1);
        // One row of the first page is the newest phrase, which is the one just saved. That holds
        // because the clock moves on by a second after each stored phrase.
        auto page = test::stored_phrases(db, 1, 1);
        ASSERT_EQ(page.first.size(), 1u);
        EXPECT_EQ(page.first[0].speech_text, *c.stored_text);
        EXPECT_EQ(page.first[0].application_name, c.stored_apps);
        EXPECT_EQ(query_int("SELECT ai_processed FROM speech_log ORDER BY id DESC LIMIT 1"), 0);
        *now += std::chrono::seconds(1);
    }
    // The table is still in the schema after the phrase with DROP TABLE was saved as ordinary
    // text.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'speech_log'"), 1);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreSpeechLog, TimestampIsLocalTimeWithFractionOnlyWhenMicrosecondsAreNonZero) {
    // The phrases are deliberately saved out of time order, so the expected order can come only
    // from the timestamps and not from the ids.
    set_now(local_time(2026, 6, 14, 10, 0, 0, 250));
    test::save_speech(db, "with fraction");
    set_now(local_time(2026, 6, 14, 10, 0, 0));
    test::save_speech(db, "whole second");
    set_now(local_time(2026, 6, 14, 10, 0, 0, 999999));
    test::save_speech(db, "end of second");

    auto page = test::stored_phrases(db);
    ASSERT_EQ(page.first.size(), 3u);
    // Newest first; the whole second sorts before every stamp of that second that has a fraction.
    EXPECT_EQ(page.first[0], (SpeechLogRow{3, "end of second", std::nullopt, "2026-06-14 10:00:00.999999"}));
    // 250 microseconds appear as .000250. The zeros in front are needed, because stamps are
    // compared as text and .250 would sort after .100000.
    EXPECT_EQ(page.first[1], (SpeechLogRow{1, "with fraction", std::nullopt, "2026-06-14 10:00:00.000250"}));
    // The stamp without a fraction is the beginning of the other two, and a shorter text sorts
    // before a longer one that starts with it. Id 2 therefore comes last here, as the oldest.
    EXPECT_EQ(page.first[2], (SpeechLogRow{2, "whole second", std::nullopt, "2026-06-14 10:00:00"}));

    // Every reader takes both forms.
    EXPECT_EQ(texts(test::unprocessed_logs(db)),
              (std::vector<std::string>{"whole second", "with fraction", "end of second"}));
    // Both stamps with a fraction lie before the end bound of 10:00:01, so a range one second long
    // takes in all three phrases, oldest first.
    EXPECT_EQ(texts(db.get_logs_from_time_range("2026-06-14 10:00:00", "2026-06-14 10:00:01")),
              (std::vector<std::string>{"whole second", "with fraction", "end of second"}));
    EXPECT_EQ(test::stored_phrases(db, 1, 10, "2026-06-14").second, 3);
}

TEST_F(StoreSpeechLog, PagesAreNewestFirstWithTheCountOfAllMatchingRows) {
    for (int i = 1; i <= 15; ++i) {
        set_now(local_time(2026, 6, 14, 8, 0, i, 500));
        test::save_speech(db, "phrase " + std::to_string(i));
    }
    // Builds the expected texts from a high number down to a low one, both included, in the same
    // order as the pages.
    auto range = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i >= to; --i) out.push_back("phrase " + std::to_string(i));
        return out;
    };
    struct Case {
        int page, per_page;
        std::vector<std::string> expected;
    };
    // Page numbers below 1 are treated as page 1. Page 2 of 7 skips 15 to 9 and shows 8 to 2; page
    // 4 of 4 skips twelve and holds the last three. A page past the end is empty, yet its total is
    // still 15.
    const std::vector<Case> cases = {
        {1, 10, range(15, 6)}, {2, 10, range(5, 1)}, {3, 10, {}},         {0, 10, range(15, 6)},
        {-3, 10, range(15, 6)}, {4, 4, range(3, 1)}, {1, 100, range(15, 1)}, {2, 7, range(8, 2)},
    };
    for (const auto& c : cases) {
        auto [rows, total] = test::stored_phrases(db, c.page, c.per_page);
        EXPECT_EQ(texts(rows), c.expected) << "page " << c.page << " of " << c.per_page;
        EXPECT_EQ(total, 15) << "page " << c.page << " of " << c.per_page;
    }
    // Without arguments the first page is returned with ten phrases.
    auto defaults = test::stored_phrases(db);
    EXPECT_EQ(texts(defaults.first), range(15, 6));
}

TEST_F(StoreSpeechLog, DayFilterSelectsByLocalCalendarDay) {
    // The phrases sit on both sides of each midnight: the last microsecond of a day must still
    // belong to it, and 00:00:00 without a fraction already to the next.
    const std::vector<std::pair<TimePoint, std::string>> phrases = {
        {local_time(2026, 6, 13, 23, 59, 59, 999999), "late on the 13th"},
        {local_time(2026, 6, 14, 0, 0, 0), "midnight on the 14th"},
        {local_time(2026, 6, 14, 12, 0, 0, 1), "noon on the 14th"},
        {local_time(2026, 6, 14, 23, 59, 59, 999999), "late on the 14th"},
        {local_time(2026, 6, 15, 0, 0, 0, 1), "early on the 15th"},
    };
    for (const auto& [t, text] : phrases) {
        set_now(t);
        test::save_speech(db, text);
    }
    struct Case {
        std::optional<std::string> filter;
        std::vector<std::string> expected;
        int64_t count;
    };
    // A filter that is no valid date selects nothing, and must not fall back to the full list,
    // which only an absent or empty filter gives. "2026-13-45" has the right shape but no such
    // month or day, so it counts as no date.
    const std::vector<Case> cases = {
        {"2026-06-14", {"late on the 14th", "noon on the 14th", "midnight on the 14th"}, 3},
        {"2026-06-13", {"late on the 13th"}, 1},
        {"2026-06-15", {"early on the 15th"}, 1},
        {"2026-06-16", {}, 0},
        // A date with a time of day still names that day.
        {"2026-06-15 18:00:00", {"early on the 15th"}, 1},
        // Texts that are no date select nothing.
        {"yesterday", {}, 0},
        {"2026-13-45", {}, 0},
        {"14/06/2026", {}, 0},
        // No filter, or an empty one: every day.
        {std::nullopt,
         {"early on the 15th", "late on the 14th", "noon on the 14th", "midnight on the 14th", "late on the 13th"},
         5},
        {"",
         {"early on the 15th", "late on the 14th", "noon on the 14th", "midnight on the 14th", "late on the 13th"},
         5},
    };
    for (const auto& c : cases) {
        auto [rows, total] = test::stored_phrases(db, 1, 10, c.filter);
        EXPECT_EQ(texts(rows), c.expected) << c.filter.value_or("(none)");
        EXPECT_EQ(total, c.count) << c.filter.value_or("(none)");
    }
    // Paging inside one day.
    auto second = test::stored_phrases(db, 2, 2, "2026-06-14");
    // The 14th has three phrases, so page 2 with two per page holds only the oldest, while the
    // total still counts the whole day.
    EXPECT_EQ(texts(second.first), (std::vector<std::string>{"midnight on the 14th"}));
    EXPECT_EQ(second.second, 3);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreSpeechLog, HostileDateFilterSelectsNothingAndChangesNothing) {
    for (int i = 0; i < 3; ++i) {
        set_now(local_time(2026, 6, 14, 8, 0, i, 10));
        test::save_speech(db, "phrase " + std::to_string(i));
    }
    // A copy of all table, index and trigger definitions, compared after the attempts to show that
    // no statement hidden in a filter has changed the schema.
    const std::string schema_before = query_text("SELECT group_concat(sql, ';') FROM sqlite_master");
    // Several texts begin with a day that does have phrases. They must still select nothing:
    // quotes and SQL after a date are not dropped like a time of day. "%" would match every row if
    // the filter were used as a LIKE pattern.
    const std::vector<std::string> hostile = {
        "' OR '1'='1",
        "2026-06-14' OR '1'='1",
        "2026-06-14') OR 1=1 --",
        "2026-06-14); DROP TABLE speech_log; --",
        "x'); UPDATE speech_log SET ai_processed = 1; --",
        "2026-06-14'; DELETE FROM speech_log; --",
        "%",
        "1 OR 1=1",
    };
    for (const auto& h : hostile) {
        auto [rows, total] = test::stored_phrases(db, 1, 10, h);
        EXPECT_THAT(rows, IsEmpty()) << h;
        EXPECT_EQ(total, 0) << h;
    }
    // Three rows still unprocessed means that neither the UPDATE nor the DELETE among the filters
    // was carried out.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log WHERE ai_processed = 0"), 3);
    EXPECT_EQ(query_text("SELECT group_concat(sql, ';') FROM sqlite_master"), schema_before);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreSpeechLog, UnprocessedLogsAreOldestFirstAndSkipEmptyText) {
    // An empty table gives an empty list and no error.
    EXPECT_THAT(test::unprocessed_logs(db, 1), IsEmpty());
    for (int i = 1; i <= 4; ++i) {
        set_now(local_time(2026, 6, 14, 8, 0, i, 7));
        test::save_speech(db, "phrase " + std::to_string(i));
    }
    // A row with empty text, as an older program or a hand edit may have left, is never handed on.
    raw().exec("INSERT INTO speech_log (speech_text, timestamp) VALUES ('', '2026-06-14 07:00:00')");

    // The row with empty text is an hour older than phrase 1. It must be left out before the limit
    // is applied; otherwise a limit of 1 would pick that row and return nothing, though phrases
    // are waiting.
    EXPECT_EQ(texts(test::unprocessed_logs(db, 1)), (std::vector<std::string>{"phrase 1"}));
    EXPECT_EQ(texts(test::unprocessed_logs(db)),
              (std::vector<std::string>{"phrase 1", "phrase 2", "phrase 3", "phrase 4"}));
    EXPECT_EQ(texts(test::unprocessed_logs(db, 2)), (std::vector<std::string>{"phrase 1", "phrase 2"}));

    test::mark_log_processed(db, 1);
    test::mark_log_processed(db, 3);
    // Marking does not have to follow the order of age: with 1 and 3 marked, the oldest one left
    // is 2, and 4 comes after it.
    EXPECT_EQ(texts(test::unprocessed_logs(db, 1)), (std::vector<std::string>{"phrase 2"}));
    EXPECT_EQ(texts(test::unprocessed_logs(db)), (std::vector<std::string>{"phrase 2", "phrase 4"}));
    test::mark_log_processed(db, 2);
    test::mark_log_processed(db, 4);
    // The empty row still has ai_processed 0 in the table but is not returned, so asking again
    // until nothing is left does come to an end. The total of five below is the four phrases and
    // this row.
    EXPECT_THAT(test::unprocessed_logs(db, 1), IsEmpty());
    // Marked phrases still page as before.
    EXPECT_EQ(test::stored_phrases(db).second, 5);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreSpeechLog, DefaultUnprocessedLimitIsFifty) {
    // Five more phrases than the limit, one minute apart, so that the limit has something to cut.
    for (int i = 0; i < 55; ++i) {
        set_now(local_time(2026, 6, 14, 8, i, 0, 1));
        test::save_speech(db, "phrase " + std::to_string(i));
    }
    auto rows = test::unprocessed_logs(db);
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows.front().speech_text, "phrase 0");
    // The limit keeps the oldest fifty, 0 to 49. The five newest are left for a later call.
    EXPECT_EQ(rows.back().speech_text, "phrase 49");
}

TEST_F(StoreSpeechLog, TimeRangeIncludesItsStartSecondAndExcludesItsEndSecond) {
    // The phrases lie just before, on and just after both bounds, with and without a fraction,
    // since a bound of whole seconds is compared with both kinds of stamp.
    const std::vector<std::pair<TimePoint, std::string>> phrases = {
        {local_time(2026, 6, 14, 8, 59, 59, 999999), "before"},
        {local_time(2026, 6, 14, 9, 0, 0), "start whole"},
        {local_time(2026, 6, 14, 9, 0, 0, 1), "start fraction"},
        {local_time(2026, 6, 14, 10, 30, 0, 5), "middle"},
        {local_time(2026, 6, 14, 11, 59, 59, 999999), "last instant"},
        {local_time(2026, 6, 14, 12, 0, 0), "end whole"},
        {local_time(2026, 6, 14, 12, 0, 0, 3), "end fraction"},
    };
    for (const auto& [t, text] : phrases) {
        set_now(t);
        test::save_speech(db, text);
    }
    // The empty row falls inside the morning and is missing from the expected list: this reader
    // leaves out empty text, too.
    raw().exec("INSERT INTO speech_log (speech_text, timestamp) VALUES ('', '2026-06-14 10:00:00')");

    const std::vector<std::string> morning = {"start whole", "start fraction", "middle", "last instant"};
    // The range includes its start and excludes its end: 09:00:00 is in and 12:00:00 is out, while
    // 11:59:59.999999 is the last stamp that still counts.
    EXPECT_EQ(texts(db.get_logs_from_time_range("2026-06-14 09:00:00", "2026-06-14 12:00:00")), morning);
    // The next interval shares the bound: no phrase twice, none left out.
    EXPECT_EQ(texts(db.get_logs_from_time_range("2026-06-14 12:00:00", "2026-06-14 15:00:00")),
              (std::vector<std::string>{"end whole", "end fraction"}));
    EXPECT_EQ(texts(db.get_logs_from_time_range("2026-06-14 06:00:00", "2026-06-14 09:00:00")),
              (std::vector<std::string>{"before"}));
    // Bounds in the wrong order describe an empty range; they are not swapped.
    EXPECT_THAT(db.get_logs_from_time_range("2026-06-14 12:00:00", "2026-06-14 09:00:00"), IsEmpty());

    // Processed phrases count only when asked for.
    test::mark_log_processed(db, 4);  // "middle"
    EXPECT_EQ(texts(db.get_logs_from_time_range("2026-06-14 09:00:00", "2026-06-14 12:00:00")),
              (std::vector<std::string>{"start whole", "start fraction", "last instant"}));
    // The third argument decides whether only unprocessed phrases are returned. With false the
    // marked phrase is back in its place, so marking hides a phrase from the default call but does
    // not remove it.
    EXPECT_EQ(texts(db.get_logs_from_time_range("2026-06-14 09:00:00", "2026-06-14 12:00:00", false)), morning);

    // Bounds are data, never statement text.
    EXPECT_THAT(db.get_logs_from_time_range("' OR 1=1 --", "' OR 1=1 --"), IsEmpty());
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreSpeechLog, MarkingAnUnknownIdChangesNothingAndLogsNothing) {
    test::save_speech(db, "only phrase");
    // The store's only phrase has id 1, so neither 42 nor -1 matches a row. An update that touches
    // no row is not an error and must not be logged as one.
    test::mark_log_processed(db, 42);
    test::mark_log_processed(db, -1);
    // The existing phrase is still unprocessed, so an unknown id does not spill over to other
    // rows.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log WHERE ai_processed = 0"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), 1);
    EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
