// The phrase writer: phrases are stored in order on a thread of their own, a refusing store
// delays them without losing any, and what is still unsaved at close goes to a text file.
#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include "store/phrase_writer.h"
#include "store_fixture.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PhraseWriterTest : public StoreTest {
protected:
    std::unique_ptr<PhraseWriter> make_writer() {
        PhraseWriterOptions o;
        o.first_retry_wait = 10ms;
        o.longest_retry_wait = 40ms;
        return std::make_unique<PhraseWriter>(
            store, [this](const std::string& m) {
                std::lock_guard lock(mutex);
                reports.push_back(m);
                reported.notify_all();
            },
            o);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        auto [rows, total] = test::stored_phrases(*store, 1, 100);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(it->speech_text);
        return out;
    }
    bool wait_for_reports(size_t n) {
        std::unique_lock lock(mutex);
        return reported.wait_for(lock, 10s, [&] { return reports.size() >= n; });
    }
    std::vector<std::string> all_reports() {
        std::lock_guard lock(mutex);
        return reports;
    }

    std::shared_ptr<Database> store = std::make_shared<Database>(path());
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<std::string> reports;
};

TEST_F(PhraseWriterTest, PhrasesAreStoredInOrderWithTheTimeTheyWereSpoken) {
    auto writer = make_writer();
    const TimePoint spoken = local_time(2026, 6, 14, 8, 0, 1, 250000);
    writer->add("first", {"Notes", "Terminal"}, spoken);
    writer->add("  ", {}, spoken);  // blank: dropped
    writer->add(" second ", {}, spoken + 1s);
    ASSERT_TRUE(writer->wait_until_stored(10s));
    EXPECT_THAT(texts(), ElementsAre("first", "second"));
    auto rows = test::stored_phrases(*store).first;
    EXPECT_EQ(rows.back().timestamp, "2026-06-14 08:00:01.250000");
    EXPECT_EQ(rows.back().application_name, "Notes, Terminal");
    writer->close();
    EXPECT_THAT(all_reports(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir / "unsaved_phrases.txt"));
}

TEST_F(PhraseWriterTest, ARefusingStoreDelaysPhrasesWithoutLosingOrReorderingThem) {
    set_store_read_only(path(), true);
    auto writer = make_writer();
    writer->add("one", {}, *now);
    ASSERT_TRUE(wait_for_reports(1));  // refused once: the user has been told
    writer->add("two", {}, *now);
    writer->add("three", {}, *now);
    auto told = all_reports();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], "Phrase not stored yet (attempt to write a readonly database): \"one\". It is kept and "
                       "stored as soon as the store accepts it.");
    EXPECT_THAT(told[1], HasSubstr("\"two\""));
    EXPECT_THAT(told[2], HasSubstr("\"three\""));

    set_store_read_only(path(), false);
    ASSERT_TRUE(writer->wait_until_stored(10s));
    EXPECT_THAT(texts(), ElementsAre("one", "two", "three"));
    ASSERT_EQ(all_reports().size(), 4u);
    EXPECT_EQ(all_reports().back(), "The store accepts phrases again: every phrase that waited is stored.");
}

// The second phrase arrives while the first still waits for its application names, so before the
// store has refused anything: it is told about all the same, once, when the first is refused.
TEST_F(PhraseWriterTest, PhrasesQueuedBeforeTheFirstRefusalAreReportedToo) {
    set_store_read_only(path(), true);
    auto writer = make_writer();
    const uint64_t ticket = writer->add_awaiting_names("alpha", *now);
    writer->add("beta", {}, *now);
    writer->set_application_names(ticket, {"Notes"});
    ASSERT_TRUE(wait_for_reports(2));
    auto told = all_reports();
    EXPECT_THAT(told, ElementsAre("Phrase not stored yet (attempt to write a readonly database): \"alpha\". It is kept "
                                  "and stored as soon as the store accepts it.",
                                  "Phrase not stored yet (the store still refuses phrases): \"beta\". It is kept and "
                                  "stored as soon as the store accepts it."));
    writer->add("gamma", {}, *now);  // told at once, as before
    EXPECT_EQ(all_reports().size(), 3u);

    set_store_read_only(path(), false);
    ASSERT_TRUE(writer->wait_until_stored(10s));
    EXPECT_THAT(texts(), ElementsAre("alpha", "beta", "gamma"));
    EXPECT_EQ(all_reports().size(), 4u);  // no phrase told twice; then the recovery
}

TEST_F(PhraseWriterTest, AtCloseEveryUnsavedPhraseIsAppendedToTheTextFileAndTheUserIsTold) {
    write_file(dir / "unsaved_phrases.txt", "earlier line\n");
    set_store_read_only(path(), true);
    auto writer = make_writer();
    writer->add("line one\nand\ttab \\ end", {"xterm"}, local_time(2026, 6, 14, 8, 0, 1));
    writer->add("two", {}, local_time(2026, 6, 14, 8, 0, 2, 5));
    ASSERT_TRUE(wait_for_reports(1));
    writer->close();
    writer->add("after close", {}, local_time(2026, 6, 14, 8, 0, 3));

    EXPECT_THAT(read_lines(dir / "unsaved_phrases.txt"),
                ElementsAre("earlier line", "2026-06-14 08:00:01\txterm\tline one\\nand\\ttab \\\\ end",
                            "2026-06-14 08:00:02.000005\t\ttwo", "2026-06-14 08:00:03\t\tafter close"));
    auto told = all_reports();
    const std::string where = (dir / "unsaved_phrases.txt").string();
    EXPECT_THAT(told, ::testing::Contains("2 phrases could not be stored in " + path().string() +
                                          " and were appended to " + where + "."));
    EXPECT_EQ(told.back(), "1 phrase could not be stored in " + path().string() + " and was appended to " + where + ".");
    set_store_read_only(path(), false);
    EXPECT_THAT(texts(), IsEmpty());  // nothing stored twice
}

// Quitting while another program holds the store: the save under way is given up after the
// close's short wait instead of the store's own, and its phrase goes to the text file.
TEST_F(PhraseWriterTest, CloseGivesUpASaveWaitingForALockedStore) {
    SQLite::Database other(path().string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    PhraseWriterOptions o;
    o.close_wait = 50ms;
    PhraseWriter writer(store, {}, o);
    writer.add("said while locked", {}, local_time(2026, 6, 14, 8, 0, 1));
    writer.close();
    other.exec("ROLLBACK");
    EXPECT_THAT(read_lines(dir / "unsaved_phrases.txt"),
                ElementsAre(HasSubstr("# Phrases Zuvo could not store"), "2026-06-14 08:00:01\t\tsaid while locked"));
    EXPECT_THAT(texts(), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
