// The store file: schema, the ai_processed migration, construction failures and the key-value table.
#include <gmock/gmock.h>

#include <regex>
#include <tuple>

#include "store_fixture.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// name, declared type, NOT NULL, default, primary key
using Column = std::tuple<std::string, std::string, bool, std::string, bool>;

std::vector<Column> columns(SQLite::Database& c, const std::string& table) {
    // NOTNULL is an SQLite keyword, so the column of that name has to be quoted.
    SQLite::Statement q(c, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid");
    q.bind(1, table);
    std::vector<Column> out;
    // A column without a default yields NULL, which getString turns into empty text, so "" in an
    // expected Column means no default. A default is reported as its SQL text: a string keeps its
    // single quotes, as in 'medium', and a number reads as "0".
    while (q.executeStep())
        out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt() != 0,
                         q.getColumn(3).getString(), q.getColumn(4).getInt() != 0);
    return out;
}

// Lists the tables in the order in which they entered the schema. SQLite's own sequence table, the
// full-text tables with their helper tables, and the indexing progress table are left out, so that
// the callers compare the data tables alone.
std::vector<std::string> tables(SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' "
                           "AND name NOT LIKE '%fts%' AND name != 'search_index_progress' ORDER BY rowid");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

// Renders the whole schema, indexes and triggers included, as one text for comparison. An index
// that SQLite makes by itself for a UNIQUE or key column has no SQL; without IFNULL the
// concatenation would become NULL and that index would lose its name in the dump.
std::string schema_dump(SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
    std::string out;
    while (q.executeStep()) out += q.getColumn(0).getString() + "\n";
    return out;
}

using StoreSchema = StoreTest;

TEST_F(StoreSchema, FreshFileHasTheFiveTablesAsDeclared) {
    auto c = raw();
    EXPECT_THAT(tables(c), ElementsAre("speech_log", "tasks", "actions", "scheduled_ai_runs", "kv_store"));

    EXPECT_THAT(columns(c, "speech_log"),
                ElementsAre(Column{"id", "INTEGER", false, "", true}, Column{"speech_text", "TEXT", true, "", false},
                            Column{"application_name", "TEXT", false, "", false},
                            Column{"timestamp", "DATETIME", false, "CURRENT_TIMESTAMP", false},
                            Column{"ai_processed", "INTEGER", false, "0", false}));
    EXPECT_THAT(columns(c, "tasks"),
                ElementsAre(Column{"id", "INTEGER", false, "", true}, Column{"speech_log_id", "INTEGER", false, "", false},
                            Column{"title", "TEXT", true, "", false}, Column{"description", "TEXT", false, "", false},
                            Column{"priority", "TEXT", false, "'medium'", false},
                            Column{"status", "TEXT", false, "'pending'", false},
                            Column{"category", "TEXT", false, "'Work'", false},
                            Column{"due_date", "TEXT", false, "", false},
                            Column{"completed", "INTEGER", false, "0", false},
                            Column{"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", false}));
    EXPECT_THAT(columns(c, "actions"),
                ElementsAre(Column{"id", "INTEGER", false, "", true}, Column{"speech_log_id", "INTEGER", false, "", false},
                            Column{"title", "TEXT", true, "", false}, Column{"status", "TEXT", false, "'todo'", false},
                            Column{"due_date", "TEXT", false, "", false},
                            Column{"completed", "INTEGER", false, "0", false},
                            Column{"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", false}));
    EXPECT_THAT(columns(c, "scheduled_ai_runs"),
                ElementsAre(Column{"id", "INTEGER", false, "", true},
                            Column{"scheduled_time", "DATETIME", true, "", false},
                            Column{"processed", "INTEGER", false, "0", false},
                            Column{"processed_at", "DATETIME", false, "", false},
                            Column{"logs_processed", "INTEGER", false, "0", false},
                            Column{"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", false}));
    EXPECT_THAT(columns(c, "kv_store"),
                ElementsAre(Column{"key", "TEXT", false, "", true}, Column{"value", "TEXT", false, "", false},
                            Column{"updated_at", "DATETIME", false, "CURRENT_TIMESTAMP", false}));

    // Ids are never reused: every id column is AUTOINCREMENT.
    for (const char* t : {"speech_log", "tasks", "actions", "scheduled_ai_runs"}) {
        SQLite::Statement q(c, "SELECT sql FROM sqlite_master WHERE name = ?");
        q.bind(1, t);
        ASSERT_TRUE(q.executeStep());
        EXPECT_NE(q.getColumn(0).getString().find("id INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos) << t;
    }
    // Both item tables point at the phrase they came from; enforcement stays off.
    for (const char* t : {"tasks", "actions"}) {
        // The three column names are SQL keywords and need their quotes.
        SQLite::Statement q(c, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)");
        q.bind(1, t);
        ASSERT_TRUE(q.executeStep()) << t;
        EXPECT_EQ(q.getColumn(0).getString(), "speech_log");
        EXPECT_EQ(q.getColumn(1).getString(), "speech_log_id");
        EXPECT_EQ(q.getColumn(2).getString(), "id");
    }
    // This setting belongs to a connection and is not kept in the file. With it off, a phrase can
    // be deleted while a summary or an action item still refers to it.
    EXPECT_EQ(query_int("PRAGMA foreign_keys"), 0);
    // A run's time is unique.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM pragma_index_list('scheduled_ai_runs') WHERE \"unique\" = 1"), 1);
}

// Two more stores are constructed on the path while the fixture's own store is still open, so the
// set-up code runs against a file that already holds the full schema and a row.
TEST_F(StoreSchema, ReopeningAnExistingFileChangesNothingAndReportsNothing) {
    test::save_speech(db, "keep me");
    // The dump is taken inside a lambda so that its connection is closed again before the file is
    // reopened.
    auto before = [&] {
        auto c = raw();
        return schema_dump(c);
    }();
    Database again(path());
    Database third(path());
    auto c = raw();
    // Equal dumps show that no object was added, dropped or declared differently. They would not
    // show a table that was dropped and created again with the same SQL, which is why the saved
    // row is checked next.
    EXPECT_EQ(schema_dump(c), before);
    EXPECT_EQ(query_text("SELECT speech_text FROM speech_log"), "keep me");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM speech_log"), 1);
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_EQ(count_occurrences(read_file(log_file()), " - WARNING - "), 0u);
}

// Builds a file by hand with only the first form of speech_log, then lets the constructor bring it
// up to date. The inner scope closes the hand-made connection before the store opens the file.
TEST_F(StoreSchema, OldFileWithoutAiProcessedGainsTheColumnAndItsPhrasesAreUnprocessed) {
    const auto old_path = dir / "old.db";
    {
        SQLite::Database c(old_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        c.exec(R"(CREATE TABLE speech_log (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            speech_text TEXT NOT NULL,
            application_name TEXT,
            timestamp DATETIME DEFAULT CURRENT_TIMESTAMP))");
        // One row has an application and a fraction of a second, the other has neither, so both
        // stored forms must pass through the migration unaltered.
        c.exec("INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES "
               "('first words', 'Notes', '2026-06-01 08:00:00.000001'), "
               "('second words', NULL, '2026-06-01 08:00:05')");
    }
    Database old(old_path);
    auto rows = test::unprocessed_logs(old);
    // An ASSERT, because the next lines index into the vector and would read past its end if a row
    // were missing.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SpeechLogRow{1, "first words", "Notes", "2026-06-01 08:00:00.000001"}));
    EXPECT_EQ(rows[1], (SpeechLogRow{2, "second words", std::nullopt, "2026-06-01 08:00:05"}));

    SQLite::Database c(old_path.string(), SQLite::OPEN_READWRITE);
    // The added column stands last, which is also its place in a fresh file, so both kinds of file
    // have the same column order.
    EXPECT_THAT(columns(c, "speech_log").back(), (Column{"ai_processed", "INTEGER", false, "0", false}));
    // The old file held speech_log alone; the other four tables are created by the same opening.
    EXPECT_THAT(tables(c), ElementsAre("speech_log", "tasks", "actions", "scheduled_ai_runs", "kv_store"));
    EXPECT_THAT(errors(), IsEmpty());

    // The migrated file works like a new one.
    test::mark_log_processed(old, 1);
    EXPECT_EQ(test::unprocessed_logs(old).size(), 1u);
}

TEST_F(StoreSchema, ConstructionFailsWhenTheFileCannotBeSetUp) {
    fs::create_directories(dir / "a-folder.db");
    // These bytes do not begin with the header of an SQLite file, so SQLite refuses them as not
    // being a database.
    write_file(dir / "garbage.db", std::string(8192, 'x'));
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"folder missing", dir / "missing" / "zuvo.db"},
        {"path is a folder", dir / "a-folder.db"},
        {"not a database", dir / "garbage.db"},
    };
    // Each case has its own try block and reports with ADD_FAILURE, so one case that wrongly
    // succeeds does not keep the others from running.
    for (const auto& [what, p] : cases) {
        try {
            Database failed{p};
            ADD_FAILURE() << what << ": no failure";
        } catch (const std::exception& e) {
            // The text names the file, so that the user knows which one to move aside.
            EXPECT_NE(std::string(e.what()).find("'" + p.string() + "'"), std::string::npos)
                << what << ": " << e.what();
        }
    }
    // A failed construction leaves the disk as it was: the missing folder is not created, and the
    // unreadable file keeps its bytes, so whatever the user had there can still be recovered.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(read_file(dir / "garbage.db"), std::string(8192, 'x'));
}

// A missing key gives the caller's default, or nullopt when none is passed. Once a value is
// stored, the default no longer matters: "true" is returned even with "false" as the fallback.
TEST_F(StoreSchema, ConfigReadsTheStoredValueOrTheDefault) {
    EXPECT_EQ(db.get_config("analytics_client_id"), std::nullopt);
    EXPECT_EQ(db.get_config("analytics_client_id", "fallback"), "fallback");

    EXPECT_TRUE(db.set_config("event_download_complete", "true"));
    EXPECT_EQ(db.get_config("event_download_complete"), "true");
    EXPECT_EQ(db.get_config("event_download_complete", "false"), "true");
    // Keys are matched exactly.
    EXPECT_EQ(db.get_config("EVENT_DOWNLOAD_COMPLETE"), std::nullopt);
    // Pasted into the statement, this key would make the condition true for the stored row and
    // return "true". Bound as a parameter it is merely a key that does not exist.
    EXPECT_EQ(db.get_config("event_download_complete' OR '1'='1"), std::nullopt);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(StoreSchema, SetConfigReplacesTheValueAndStampsLocalTime) {
    // The last argument is in microseconds: 250 is written as .000250, padded to six digits.
    set_now(local_time(2026, 6, 14, 9, 30, 0, 250));
    EXPECT_TRUE(db.set_config("analytics_client_id", "first"));
    EXPECT_EQ(query_text("SELECT updated_at FROM kv_store"), "2026-06-14 09:30:00.000250");

    set_now(local_time(2026, 6, 14, 9, 31, 0));
    EXPECT_TRUE(db.set_config("analytics_client_id", "12345"));
    // One row after two writes to the same key: the second write replaces the first instead of
    // adding to it.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM kv_store"), 1);
    EXPECT_EQ(db.get_config("analytics_client_id"), "12345");
    // Stored as text, even when it looks like a number; a whole second carries no fraction.
    EXPECT_EQ(query_text("SELECT typeof(value) FROM kv_store"), "text");
    EXPECT_EQ(query_text("SELECT updated_at FROM kv_store"), "2026-06-14 09:31:00");

    // Quotes and SQL in keys and values are only data.
    const std::string hostile = "x'); DROP TABLE kv_store; --";
    EXPECT_TRUE(db.set_config(hostile, hostile));
    EXPECT_EQ(db.get_config(hostile), hostile);
    // The two rows are the client id from above and the hostile key. The count also shows that the
    // table itself survived.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM kv_store"), 2);
}

}  // namespace
}  // namespace zuvo::test
