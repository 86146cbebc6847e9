// Full-text search: the query builder against hostile input, the index triggers, paging with the
// day and application filters, removal, and the indexing of a store older than the index.
#include <gmock/gmock.h>

#include <set>

#include "store/connection.h"
#include "store/history.h"
#include "store/search_index.h"
#include "store/upkeep.h"
#include "store/search_query.h"
#include "store_fixture.h"

namespace zuvo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Keeps the order of the rows, so comparisons of the result check the sorting as well as the
// selection.
std::vector<std::string> texts(const std::vector<SpeechLogRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.speech_text);
    return out;
}

// Writes go through the fixture's store and searches through a separate History on the same file,
// so a search finds only what has reached the file.
class StoreSearch : public StoreTest {
protected:
    // Members of a derived class are constructed after its base, so path() can be used here.
    History history{path()};

    // Saves a phrase and then moves the clock on by one second. Each phrase so gets its own
    // timestamp, and "newest first" has one right answer.
    void say(const std::string& text, std::vector<std::string> apps = {}) {
        test::save_speech(db, text, apps);
        *now += std::chrono::seconds(1);
    }
    // Returns the texts of the first page only. The page size of 100 is larger than the number of
    // phrases in the tests that use this helper, so nothing is cut off.
    std::vector<std::string> find(const std::string& words, bool prefix = false) {
        PhraseQuery q;
        q.words = words;
        q.prefix_last = prefix;
        return texts(history.phrases(q, 1, 100).first);
    }
    // The ids the index finds for `word` and the ids a fresh index of the same rows finds: any
    // difference means the triggers let the index drift from the table.
    void expect_index_agrees(const std::vector<std::string>& probes) {
        auto c = raw();
        // An external-content table: it holds index entries and takes the text from speech_log by
        // id. The tokenizer decides how words are split and folds accents, so the comparison is
        // meaningful only while both indexes use the same one.
        c.exec("CREATE VIRTUAL TABLE ref_check USING fts5(speech_text, content='speech_log', content_rowid='id', "
               "tokenize='unicode61 remove_diacritics 2')");
        // An external-content index starts empty whatever its table holds; this command reads all
        // rows and fills it.
        c.exec("INSERT INTO ref_check (ref_check) VALUES ('rebuild')");
        auto ids = [&](const std::string& sql, const std::string& word) {
            SQLite::Statement q(c, sql);
            // Double quotes make the probe an FTS5 string, so a word such as NOT or NEAR is looked
            // up and not read as an operator.
            q.bind(1, "\"" + word + "\"");
            std::vector<int64_t> out;
            while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
            return out;
        };
        for (const auto& w : probes)
            EXPECT_EQ(ids("SELECT rowid FROM speech_log_fts WHERE speech_log_fts MATCH ? ORDER BY rowid", w),
                      ids("SELECT rowid FROM ref_check WHERE ref_check MATCH ? ORDER BY rowid", w))
                << w;
        // This FTS5 command fails, and exec throws, when the index is inconsistent in itself. That
        // adds to the comparison above, which covers only the probed words.
        c.exec("INSERT INTO speech_log_fts (speech_log_fts) VALUES ('integrity-check')");
        // The reference table lives in the store file itself; left behind, it would make the next
        // call fail at CREATE.
        c.exec("DROP TABLE ref_check");
    }
};

// Checks the text handed to MATCH, without a database. Every word is wrapped in double quotes and
// punctuation only separates words, so FTS5 operators, column filters and brackets lose their
// meaning.
TEST(SearchQuery, UserTextBecomesQuotedWordsOnly) {
    struct Case {
        std::string text;
        bool prefix;
        std::optional<std::string> query;
    };
    // The star for a prefix search is put after the last word only and comes from the flag, never
    // from the user: "hello wor" gives "hello" "wor"*, while a typed "a*" without the flag gives
    // plain "a". Text without a single word gives nullopt, so that the caller can leave the text
    // filter out.
    const std::vector<Case> cases = {
        {"hello", false, "\"hello\""},
        {"hello wor", true, "\"hello\" \"wor\"*"},
        {"  Hello,   World!  ", false, "\"Hello\" \"World\""},
        {"\"quoted\"", false, "\"quoted\""},
        {"a*", false, "\"a\""},
        {"-minus NOT x", false, "\"minus\" \"NOT\" \"x\""},
        {"speech_text:hello", false, "\"speech\" \"text\" \"hello\""},
        {"NEAR(a b)", false, "\"NEAR\" \"a\" \"b\""},
        {"^start", true, "\"start\"*"},
        {"café naïve", false, "\"café\" \"naïve\""},
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {"\"*-^:()+{}", true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(build_match_query(c.text, c.prefix), c.query) << c.text;
    // A pasted page searches by its first words only.
    std::string page, expected;
    // The words are w0, w1, w2 and so on, so the expected query shows that the words kept are the
    // first ones, in their order.
    for (int i = 0; i < 5000; ++i) {
        page += "w";
        page += std::to_string(i);
        page += " ";
    }
    for (size_t i = 0; i < kMaxSearchWords; ++i) {
        expected += i ? " \"w" : "\"w";
        expected += std::to_string(i);
        expected += "\"";
    }
    EXPECT_EQ(build_match_query(page, false), expected);
    // The splitter obeys the limit it is given: asked for one word more than kMaxSearchWords, it
    // returns one more. The cut in the query above is therefore the builder's limit and not a
    // fixed one in the splitter.
    EXPECT_EQ(search_words(page, kMaxSearchWords + 1).size(), kMaxSearchWords + 1);
}

TEST_F(StoreSearch, HostileInputIsSearchedAsTextAndNeverFails) {
    say("alpha beta gamma");
    say("beta AND delta");
    say("say \"NEAR\" or not");
    say("minus-sign and star*");
    say("Café au lait, naïve résumé");
    say("speech_text column");
    say("日本語のテキスト");
    struct Case {
        std::string words;
        std::vector<std::string> found;  // newest first
    };
    // All words of a query must occur in a phrase. "beta AND" therefore looks for the word "and"
    // as well and finds only "beta AND delta", and "beta OR gamma" finds nothing, because no
    // phrase contains "or" beside the other two. Case and accents do not count: "near" finds
    // "NEAR" and "cafe resume" finds "Café ... résumé". The Japanese phrase has no separators, so
    // it is one single word and is found by its whole text.
    const std::vector<Case> cases = {
        {"beta", {"beta AND delta", "alpha beta gamma"}},
        {"\"beta", {"beta AND delta", "alpha beta gamma"}},
        {"beta AND", {"beta AND delta"}},
        {"beta OR gamma", {}},
        {"NOT alpha", {}},
        {"NEAR(alpha beta)", {}},
        {"near", {"say \"NEAR\" or not"}},
        {"alpha*", {"alpha beta gamma"}},
        {"-sign", {"minus-sign and star*"}},
        {"minus-sign", {"minus-sign and star*"}},
        {"(beta", {"beta AND delta", "alpha beta gamma"}},
        {"^alpha", {"alpha beta gamma"}},
        {"speech_text:column", {"speech_text column"}},
        {"cafe resume", {"Café au lait, naïve résumé"}},
        {"NAÏVE", {"Café au lait, naïve résumé"}},
        {"日本語のテキスト", {"日本語のテキスト"}},
        {"'; DROP TABLE speech_log; --", {}},
    };
    for (const auto& c : cases) EXPECT_THAT(find(c.words), ElementsAreArray(c.found)) << c.words;
    // Nothing to search: the list as it is.
    EXPECT_EQ(find("\"*()").size(), 7u);
    // "gam" begins "gamma" but is no word of its own, so only the prefix form finds it.
    EXPECT_THAT(find("gam", true), ElementsAre("alpha beta gamma"));
    EXPECT_THAT(find("gam", false), IsEmpty());
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreSearch, TriggersFollowInsertUpdateAndDelete) {
    say("the red fox");
    say("a blue whale");
    say("red and blue");
    {
        // These changes bypass the store's classes and use a plain connection. Only triggers kept
        // in the file can carry them into the index.
        auto c = raw();
        c.exec("UPDATE speech_log SET speech_text = 'a green whale' WHERE id = 2");
        c.exec("DELETE FROM speech_log WHERE id = 1");
        c.exec("UPDATE speech_log SET application_name = 'Mail' WHERE id = 3");  // text unchanged
    }
    // Phrase 1 also said "red" but is deleted, and phrase 2 no longer says "blue", which leaves
    // phrase 3 for both searches.
    EXPECT_THAT(find("red"), ElementsAre("red and blue"));
    EXPECT_THAT(find("blue"), ElementsAre("red and blue"));
    EXPECT_THAT(find("green whale"), ElementsAre("a green whale"));
    EXPECT_THAT(find("fox"), IsEmpty());
    // "fox" and "the" occurred only in the deleted phrase. They are probed because a stale entry
    // would show up exactly there.
    expect_index_agrees({"red", "blue", "green", "whale", "fox", "the", "a"});

    // Summaries (title and text) and action items (title) have their own index.
    auto task = test::save_task(db, 3, "Budget review", "Talk about the quarterly numbers");
    auto action = test::save_action(db, 3, "Send the quarterly report");
    // Both ids must exist before the test goes on, since *task is used below to build a statement.
    ASSERT_TRUE(task && action);
    ItemQuery q;
    q.words = "quarterly";
    // The word stands only in the summary's description, so this search shows that the description
    // is indexed and not just the title.
    EXPECT_EQ(history.summaries(q, 1, 10).second, 1);
    EXPECT_EQ(history.actions(q, 1, 10).first.at(0).title, "Send the quarterly report");
    q.words = "budget";
    EXPECT_EQ(history.summaries(q, 1, 10).first.at(0).title, "Budget review");
    {
        auto c = raw();
        // The title stays as it is and the description loses its word, so an index that kept the
        // old description would still find "quarterly".
        c.exec("UPDATE tasks SET description = 'nothing here' WHERE id = " + std::to_string(*task));
        c.exec("DELETE FROM actions");
    }
    q.words = "quarterly";
    EXPECT_EQ(history.summaries(q, 1, 10).second, 0);
    EXPECT_EQ(history.actions(q, 1, 10).second, 0);
}

TEST_F(StoreSearch, PagesCombineWithDayAndApplication) {
    // The data for the counts below: five phrases on the 13th, all from Mail; then 23 on the 14th,
    // where the 11 odd numbers come from Mail and the 12 even ones from Code, each together with
    // Terminal; and one unrelated phrase from Mail.
    set_now(local_time(2026, 6, 13, 12, 0, 0));
    for (int i = 0; i < 5; ++i) say("report " + std::to_string(i) + " of the 13th", {"Mail"});
    set_now(local_time(2026, 6, 14, 12, 0, 0));
    for (int i = 0; i < 23; ++i) say("report " + std::to_string(i) + " of the 14th", {i % 2 ? "Mail" : "Code", "Terminal"});
    say("unrelated words", {"Mail"});

    PhraseQuery q;
    q.words = "report";
    auto first = history.phrases(q, 1, 10);
    // 5 + 23 = 28 phrases contain the word. The total counts all matches, not just the page, so
    // pages of ten hold 10, 10 and 8, and a fourth is empty.
    EXPECT_EQ(first.second, 28);
    EXPECT_EQ(first.first.size(), 10u);
    EXPECT_EQ(first.first.front().speech_text, "report 22 of the 14th");
    auto last = history.phrases(q, 3, 10);
    EXPECT_EQ(last.first.size(), 8u);
    EXPECT_EQ(last.first.back().speech_text, "report 0 of the 13th");
    EXPECT_THAT(history.phrases(q, 4, 10).first, IsEmpty());

    // Both ends of the day range are inclusive: the same date in both selects that one day.
    q.from = q.to = "2026-06-13";
    auto day = history.phrases(q, 1, 10);
    EXPECT_EQ(day.second, 5);
    EXPECT_EQ(day.first.front().speech_text, "report 4 of the 13th");

    q.from = q.to = "2026-06-14";
    q.application = "Mail";
    auto mail = history.phrases(q, 1, 10);
    // Only the 11 odd-numbered phrases of the 14th qualify. Mail is found although it shares the
    // field with Terminal, so a filter name is compared with each name in the joined list.
    EXPECT_EQ(mail.second, 11);
    for (const auto& r : mail.first) EXPECT_EQ(r.application_name, "Mail, Terminal");
    q.application = "Term";  // a part of a name is no application
    EXPECT_EQ(history.phrases(q, 1, 10).second, 0);
    q.application = "Terminal";
    // With no upper end the range is open. The count stays at 23, because the phrases of the 13th,
    // which are now in range, do not name Terminal.
    q.from = "2026-06-01";
    q.to.reset();
    EXPECT_EQ(history.phrases(q, 1, 10).second, 23);
    // Without words the filters alone apply, newest first by time.
    q.words.clear();
    // From 1 June on, Mail has 5 phrases of the 13th, 11 of the 14th and the unrelated one: 17.
    q.application = "Mail";
    EXPECT_EQ(history.phrases(q, 1, 10).second, 17);

    // Rows handed out as they are read are the rows of the pages, in the same order.
    for (PhraseQuery each : {PhraseQuery{"report", false, std::nullopt, std::nullopt, std::nullopt},
                             PhraseQuery{"report", false, "2026-06-14", "2026-06-14", "Mail"},
                             PhraseQuery{"report", false, "2026-06-14", std::nullopt, std::nullopt},
                             PhraseQuery{"", false, "2026-06-14", "2026-06-14", std::nullopt},
                             PhraseQuery{"", false, std::nullopt, std::nullopt, "Mail"}}) {
        std::vector<SpeechLogRow> streamed, paged;
        // The callback gets the rows one by one, and the return value is their number, which must
        // equal the total that phrases() reports for the same query.
        EXPECT_EQ(history.each_phrase(each, false, [&](const SpeechLogRow& r) { streamed.push_back(r); }),
                  history.phrases(each, 1, 1000).second);
        // Three pages of ten hold up to 30 rows. The largest of these queries matches 28, so the
        // joined pages are the complete result; more test data would need more pages.
        for (int page = 1; page <= 3; ++page) {
            auto part = history.phrases(each, page, 10).first;
            paged.insert(paged.end(), part.begin(), part.end());
        }
        EXPECT_EQ(streamed, paged) << each.words;
        std::vector<SpeechLogRow> oldest;
        history.each_phrase(each, true, [&](const SpeechLogRow& r) { oldest.push_back(r); });
        // With the second argument true the rows come oldest first, which must be the exact
        // reverse of the paged order.
        EXPECT_EQ(oldest, std::vector<SpeechLogRow>(paged.rbegin(), paged.rend())) << each.words;
    }

    EXPECT_THAT(history.applications(), ElementsAre("Code", "Mail", "Terminal"));
    // A phrase counts once for each application it names, so the figures of a day can add up to
    // more than its phrases: the 14th has 24 phrases but 12 + 12 + 23 = 47 here. Mail's 12 are its
    // 11 reports and the unrelated phrase.
    EXPECT_THAT(history.stats(), ElementsAre(DayCount{"2026-06-13", "Mail", 5}, DayCount{"2026-06-14", "Code", 12},
                                             DayCount{"2026-06-14", "Mail", 12},
                                             DayCount{"2026-06-14", "Terminal", 23}));
}

TEST_F(StoreSearch, DeletingAPhraseKeepsWhatWasDrawnFromIt) {
    say("call the plumber tomorrow");
    say("buy milk");
    // The literal 1 is the id of the first phrase saved in this new store. The items repeat the
    // phrase's words, so the searches below can tell the separate indexes apart.
    ASSERT_TRUE(test::save_task(db, 1, "Plumber", "Call the plumber"));
    ASSERT_TRUE(test::save_action(db, 1, "Call the plumber"));
    EXPECT_TRUE(history.delete_phrase(1));
    // The return value says whether a row was removed, so a second attempt with the same id gives
    // false.
    EXPECT_FALSE(history.delete_phrase(1));
    EXPECT_THAT(find("plumber"), IsEmpty());
    EXPECT_THAT(find("milk"), ElementsAre("buy milk"));
    ItemQuery q;
    q.words = "plumber";
    // The word is gone from the phrases, but the summary and the action item keep their rows and
    // their own index entries.
    EXPECT_EQ(history.summaries(q, 1, 10).second, 1);
    EXPECT_EQ(history.actions(q, 1, 10).second, 1);
    expect_index_agrees({"plumber", "milk", "call"});
}

TEST_F(StoreSearch, OldPhrasesGoAndSummariesStay) {
    set_now(local_time(2026, 5, 1, 8, 0, 0));
    say("from may");
    ASSERT_TRUE(test::save_task(db, 1, "May summary", "kept"));
    set_now(local_time(2026, 6, 10, 8, 0, 0));
    say("from june");
    auto c = raw();
    // Thirty days before 14 June falls in the middle of May: the phrase of 1 May goes and that of
    // 10 June stays. The result is the number of rows removed, so a repeat with the same cutoff
    // gives 0.
    EXPECT_EQ(remove_phrases_before(c, path(), history_cutoff(local_time(2026, 6, 14, 9, 0, 0), 30), 1), 1);
    EXPECT_EQ(remove_phrases_before(c, path(), history_cutoff(local_time(2026, 6, 14, 9, 0, 0), 30), 1), 0);
    EXPECT_THAT(find("from"), ElementsAre("from june"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM tasks"), 1);

    // The background upkeep does the same at its start.
    StoreUpkeepOptions options;
    // With a history of one day the phrase of 10 June is too old as well, so the store ends with
    // no phrases and its one summary.
    options.history_days = 1;
    // A fixed clock makes the age of the phrases independent of the day on which the test runs.
    options.clock = [] { return local_time(2026, 6, 14, 9, 0, 0); };
    {
        // The inner scope ends the background work before the rows and the log are read.
        StoreUpkeep upkeep(path(), options);
        ASSERT_TRUE(upkeep.wait_until_indexed(std::chrono::seconds(30)));
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM tasks"), 1);
    EXPECT_NE(read_file(log_file()).find("Removed 1 phrases older than 1 days"), std::string::npos);
}

// The phrases index's automatic merge setting as kept in the file.
std::string automerge(SQLite::Database& c) {
    // FTS5 keeps a setting in its config table only once it has been set. For a missing row the
    // inner SELECT gives NULL, which is turned into the word 'default', so an untouched setting
    // can be told from a written one.
    return c.execAndGet("SELECT COALESCE((SELECT v FROM speech_log_fts_config WHERE k = 'automerge'), 'default')")
        .getString();
}

// A store written before the index existed: its tables and rows as an older version leaves them.
void write_old_store(const std::filesystem::path& file, int phrases) {
    // Creates the data tables without any search index or trigger, so rows inserted here stay
    // unknown to full-text search until something indexes them.
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    c.exec("CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_text TEXT NOT NULL, "
           "application_name TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, ai_processed INTEGER DEFAULT 0)");
    c.exec("CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER, title TEXT NOT NULL, "
           "description TEXT, priority TEXT DEFAULT 'medium', status TEXT DEFAULT 'pending', category TEXT DEFAULT "
           "'Work', due_date TEXT, completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
    c.exec("CREATE TABLE actions (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER, title TEXT NOT NULL, "
           "status TEXT DEFAULT 'todo', due_date TEXT, completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT "
           "CURRENT_TIMESTAMP)");
    // One transaction around all rows; otherwise every INSERT would be committed, and written to
    // disk, on its own.
    c.exec("BEGIN");
    for (int i = 1; i <= phrases; ++i) {
        SQLite::Statement q(c, "INSERT INTO speech_log (speech_text, timestamp) VALUES (?, '2026-06-01 10:00:00')");
        // Every id divisible by ten gets the extra word, so 300 phrases hold 30 of them. Ids such
        // as 15 and 295 do not have it until the test changes them.
        q.bind(1, "old phrase " + std::to_string(i) + (i % 10 == 0 ? " tenth" : ""));
        q.exec();
    }
    c.exec("INSERT INTO tasks (speech_log_id, title, description) VALUES (1, 'old summary', 'about the tenth')");
    c.exec("COMMIT");
}

TEST_F(StoreSearch, OlderStoreIsIndexedInTheBackgroundAndResumesAfterAnInterruption) {
    const auto old_path = dir / "old.db";
    write_old_store(old_path, 300);
    Database opened(old_path);
    History old(old_path);
    // 300 phrases and one summary are waiting. Opening the store sets the index up but leaves the
    // old rows to the batches.
    EXPECT_EQ(rows_to_index(old_path), 301);
    PhraseQuery tenth;
    tenth.words = "tenth";
    EXPECT_EQ(old.phrases(tenth, 1, 10).second, 0);  // nothing indexed yet

    {
        // Interrupted after four batches of the newest phrases, and the merge of what they wrote.
        auto c = SQLite::Database(old_path.string(), SQLite::OPEN_READWRITE);
        // Batches go from the newest phrase down, so four of 25 index ids 201 to 300 and leave 1
        // to 200 waiting.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(index_batch(c, old_path, 25), 25);
        // While rows wait, the index merges only when asked, a bounded step at a time.
        EXPECT_EQ(automerge(c), "0");
        // A step returns a positive number while it still finds something to merge. The loop after
        // it runs until the work is done, and the limit of 100 turns a merge that never ends into
        // a failure instead of a hang.
        EXPECT_GT(merge_index_step(c, old_path, 1), 0);
        int steps = 1;
        while (merge_index_step(c, old_path, 1) > 0) ASSERT_LT(++steps, 100);
        // Changes meanwhile, to rows indexed and not yet indexed, go through the triggers.
        c.exec("DELETE FROM speech_log WHERE id IN (290, 30)");
        // 295 is already indexed and 15 is not. The trigger has to replace the entry of the first
        // and must cope with a row the index has never held, as with the deleted 290 and 30.
        c.exec("UPDATE speech_log SET speech_text = 'changed tenth' WHERE id IN (295, 15)");
    }
    EXPECT_EQ(old.phrases(tenth, 1, 100).second, 9 + 1);  // 210..300 without 290, and 295
    // A phrase saved while old rows are waiting is indexed at once by the trigger and does not
    // join the queue, so the count below does not include it.
    test::save_speech(opened, "new tenth");
    Database again(old_path);  // the next start changes nothing of what was done
    // 200 phrases were left after the batches; deleting 30 makes it 199, and the summary brings it
    // back to 200. Opening the store again must neither restart the work nor lose its place.
    EXPECT_EQ(rows_to_index(old_path), 200);  // 1..200 less 30, and the summary
    {
        StoreUpkeep upkeep(old_path);
        ASSERT_TRUE(upkeep.wait_until_indexed(std::chrono::seconds(60)));
    }
    EXPECT_EQ(rows_to_index(old_path), 0);
    // 30 tenths, less 290 and 30, plus 15 and 295 changed (295 was one already), plus the new one.
    EXPECT_EQ(old.phrases(tenth, 1, 100).second, 30 - 2 + 2 + 1);
    ItemQuery about;
    about.words = "tenth";
    EXPECT_EQ(old.summaries(about, 1, 10).second, 1);
    auto log = read_file(log_file());
    // The number in the log equals the count taken before the upkeep began, so it resumed where
    // the batches stopped and did not start over with all rows.
    EXPECT_NE(log.find("Search index: indexing 200 stored entries"), std::string::npos) << log;
    EXPECT_NE(log.find("Search index: complete"), std::string::npos);
    // Every tokenised word agrees with a fresh index of the same rows.
    auto c = SQLite::Database(old_path.string(), SQLite::OPEN_READWRITE);
    c.exec("CREATE VIRTUAL TABLE ref_check USING fts5(speech_text, content='speech_log', content_rowid='id', "
           "tokenize='unicode61 remove_diacritics 2')");
    c.exec("INSERT INTO ref_check (ref_check) VALUES ('rebuild')");
    // "15" occurred only in phrase 15, whose text was replaced before it was indexed. Neither
    // index may find it; a hit would mean that the old text had been indexed after all.
    for (std::string w : {"old", "phrase", "tenth", "changed", "new", "15", "150", "300"}) {
        const std::string a = "SELECT group_concat(rowid) FROM (SELECT rowid FROM speech_log_fts WHERE speech_log_fts "
                              "MATCH '\"" + w + "\"' ORDER BY rowid)";
        const std::string b = "SELECT group_concat(rowid) FROM (SELECT rowid FROM ref_check WHERE ref_check MATCH '\"" + w +
                              "\"' ORDER BY rowid)";
        // group_concat gives NULL when nothing matches, which getText("") turns into empty text.
        // One side is made a std::string because two plain char pointers would be compared by
        // address and not by content.
        EXPECT_EQ(c.execAndGet(a).getText(""), std::string(c.execAndGet(b).getText(""))) << w;
    }
    c.exec("INSERT INTO speech_log_fts (speech_log_fts) VALUES ('integrity-check')");
    // The value reads "4" and not "default", so the setting of "0" used during the indexing has
    // been overwritten in the file.
    EXPECT_EQ(automerge(c), "4");  // merging by itself again, as FTS5 does by default
}

}  // namespace
}  // namespace zuvo::test
