// Several threads and processes on one store file: nothing lost, nothing reported, nothing broken.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <thread>

#include "store_fixture.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

std::string phrase(int writer, int i) { return "writer " + std::to_string(writer) + " phrase " + std::to_string(i); }

TEST(StoreConcurrency, FourWritersAndOnePagerLoseNoPhraseAndLogNoFailure) {
    TempDir dir;
    init_test_logging(dir.path());
    const auto path = dir / "zuvo.db";
    Database shared(path);  // the recognizer's store, borrowed by others

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::array<int, 4> saved{};
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // Two writers share one object, two have their own: both ways meet in practice.
            std::optional<Database> own;
            if (w >= 2) own.emplace(path);
            const Database& store = own ? *own : shared;
            int i = 0;
            while (std::chrono::steady_clock::now() < until) {
                test::save_speech(store, phrase(w, i), {"Notes", "Terminal"});
                ++i;
            }
            saved[w] = i;
        });
    }

    int pages_read = 0;
    int64_t last_total = 0;
    bool total_went_down = false, page_too_long = false;
    std::thread pager([&] {
        const std::string today = format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
        while (writing) {
            auto [rows, total] = test::stored_phrases(shared, 1, 10);
            if (total < last_total) total_went_down = true;
            last_total = total;
            if (rows.size() > 10) page_too_long = true;
            test::stored_phrases(shared, 3, 10, today);
            test::stored_phrases(shared, static_cast<int>(total / 10), 10);
            test::unprocessed_logs(shared, 1);
            ++pages_read;
        }
    });
    for (auto& t : writers) t.join();
    writing = false;
    pager.join();

    EXPECT_GT(pages_read, 0);
    EXPECT_FALSE(total_went_down);
    EXPECT_FALSE(page_too_long);

    // Every phrase is there exactly once.
    std::map<std::string, int> seen;
    {
        SQLite::Database c(path.string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(c, "SELECT speech_text, application_name FROM speech_log");
        while (q.executeStep()) {
            ++seen[q.getColumn(0).getString()];
            EXPECT_EQ(q.getColumn(1).getString(), "Notes, Terminal");
        }
    }
    size_t expected = 0;
    for (int w = 0; w < 4; ++w) {
        EXPECT_GT(saved[w], 0) << "writer " << w;
        expected += static_cast<size_t>(saved[w]);
        for (int i = 0; i < saved[w]; ++i) EXPECT_EQ(seen[phrase(w, i)], 1) << phrase(w, i);
    }
    EXPECT_EQ(seen.size(), expected);
    // Writers take turns: one that kept missing its chance would, a little later, run out its
    // 5-second wait and lose its phrase.
    const auto [fewest, most] = std::minmax_element(saved.begin(), saved.end());
    EXPECT_GE(*fewest * 2, *most) << "saved " << saved[0] << ", " << saved[1] << ", " << saved[2] << ", " << saved[3];
    EXPECT_EQ(test::stored_phrases(shared).second, static_cast<int64_t>(expected));
    EXPECT_THAT(error_records(dir / "app_log.txt"), IsEmpty());
}

// A child process writes without pause and is killed at an arbitrary moment, several times over.
TEST(StoreConcurrency, ProcessKilledDuringWritesLeavesASoundFile) {
    TempDir dir;
    init_test_logging(dir.path());
    const auto path = dir / "zuvo.db";
    Database db(path);

    int64_t acknowledged = 0;
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Database child(path);
            for (int i = 0;; ++i) {
                test::save_speech(child, "round " + std::to_string(round) + " phrase " + std::to_string(i), {"Notes"});
                const char ack = 1;
                if (write(fds[1], &ack, 1) != 1) _exit(3);
                child.set_config("last_round", std::to_string(round));
                auto action = test::save_action(child, i, "follow up " + std::to_string(i));
                if (action) child.update_action_status(*action, "done", true);
                test::mark_log_processed(child, i);
            }
        }
        close(fds[1]);
        // Let the child get well into its writing, a different distance each round.
        const int wanted = 3 + round * 5;
        int got = 0;
        char byte;
        while (got < wanted && read(fds[0], &byte, 1) == 1) ++got;
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        while (read(fds[0], &byte, 1) == 1) ++got;  // acknowledgements sent before the kill landed
        close(fds[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
        acknowledged += got;

        SQLite::Database c(path.string(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(c.execAndGet("PRAGMA integrity_check").getString(), "ok") << "round " << round;
        const int64_t rows = c.execAndGet("SELECT COUNT(*) FROM speech_log").getInt64();
        // Every acknowledged phrase was committed; at most one more per round got in before its
        // acknowledgement.
        EXPECT_GE(rows, acknowledged) << "round " << round;
        EXPECT_LE(rows, acknowledged + round + 1) << "round " << round;
    }
    // The store carries on as normal.
    test::save_speech(db, "after the crashes");
    auto [rows, total] = test::stored_phrases(db, 1, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].speech_text, "after the crashes");
    EXPECT_GE(total, acknowledged + 1);
    EXPECT_THAT(error_records(dir / "app_log.txt"), IsEmpty());
}

}  // namespace
}  // namespace zuvo::test
