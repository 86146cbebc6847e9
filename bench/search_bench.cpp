// Full-text search over a store of years of use: 1,000,000 phrases, 10,000 summaries and 100,000
// action items. "zephyr" is in 10 phrases (a rare word), "budget" in every tenth (10 %). Also
// the indexing of the same store from nothing, with a phrase saved every 20 ms meanwhile, and
// zuvo-history as a whole process, beside the sqlite3 shell printing the same rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.h"
#include "core/clock.h"
#include "store/database.h"
#include "store/history.h"
#include "store/upkeep.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kPhrases = 1'000'000;
constexpr int kSummaries = 10'000;
constexpr int kActions = 100'000;
const char* const kApps[] = {"Notes, Terminal", "Mail", "Notes, Browser, Slack", "Editor"};

// A vocabulary of a few thousand made-up words, picked by a fixed pseudo-random sequence.
std::string word(uint32_t n) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ten", "ra", "sul", "do", "ve", "ni", "pa",
                                            "gor", "fi", "ze", "bu", "han", "ti", "mo", "rel", "sa", "qu"};
    std::string w;
    for (int i = 0; i < 3; ++i, n /= 20) w += syllables[n % 20];
    return w;
}

struct Words {
    uint32_t state = 12345;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    std::string sentence(int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            if (i) s += " ";
            s += word((next() >> 8) % 8000);
        }
        return s;
    }
};

zuvo::TimePoint moment(int i) {
    return zuvo::bench::local_midnight(2023, 6, 1) + microseconds(int64_t{86'400'000} * i + 1 + i % 997);
}

void fill(SQLite::Database& db) {
    Words words;
    SQLite::Statement p(db, "INSERT INTO speech_log (speech_text, application_name, timestamp, ai_processed) "
                            "VALUES (?, ?, ?, 1)");
    for (int i = 0; i < kPhrases; ++i) {
        std::string text = words.sentence(10 + i % 7);
        if (i % 10 == 3) text += " budget";
        if (i % 100'000 == 77) text += " zephyr";
        p.bind(1, text);
        if (i % 5 == 0) p.bind(2); else p.bind(2, kApps[i % 4]);
        p.bind(3, zuvo::format_store_timestamp(moment(i)));
        p.exec();
        p.reset();
    }
    SQLite::Statement t(db, "INSERT INTO tasks (speech_log_id, title, description, created_at) VALUES (?, ?, ?, ?)");
    for (int i = 0; i < kSummaries; ++i) {
        t.bind(1, i * 100 + 1);
        t.bind(2, words.sentence(4));
        t.bind(3, words.sentence(60));
        t.bind(4, zuvo::format_local_seconds(moment(i * 100)));
        t.exec();
        t.reset();
    }
    SQLite::Statement a(db, "INSERT INTO actions (speech_log_id, title, status, created_at) VALUES (?, ?, ?, ?)");
    for (int i = 0; i < kActions; ++i) {
        a.bind(1, i * 10 + 1);
        a.bind(2, words.sentence(6));
        a.bind(3, zuvo::bench::kActionStatuses[i % 3]);
        a.bind(4, zuvo::format_local_seconds(moment(i * 10)));
        a.exec();
        a.reset();
    }
}

fs::path fixture() { return zuvo::bench::fixture_store("search_1m_phrases.db", fill); }

const zuvo::History& history() {
    static const zuvo::History h = [] {
        zuvo::Database schema(fixture());
        return zuvo::History(fixture());
    }();
    return h;
}

void search_page(benchmark::State& state, const char* words, int page) {
    zuvo::PhraseQuery q;
    q.words = words;
    int64_t total = 0;
    for (auto _ : state) {
        auto result = history().phrases(q, page, 10);
        total = result.second;
        benchmark::DoNotOptimize(result);
    }
    state.counters["matches"] = static_cast<double>(total);
}

void BM_RareWordFirstPage(benchmark::State& state) { search_page(state, "zephyr", 1); }
void BM_CommonWordFirstPage(benchmark::State& state) { search_page(state, "budget", 1); }
void BM_CommonWordPage500(benchmark::State& state) { search_page(state, "budget", 500); }
void BM_TypedPrefixFirstPage(benchmark::State& state) {
    zuvo::PhraseQuery q;
    q.words = "budg";
    q.prefix_last = true;
    for (auto _ : state) benchmark::DoNotOptimize(history().phrases(q, 1, 10));
}
void BM_CommonWordOneDayPage(benchmark::State& state) {
    zuvo::PhraseQuery q;
    q.words = "budget";
    q.from = q.to = zuvo::format_local(moment(kPhrases / 2), "%Y-%m-%d");
    for (auto _ : state) benchmark::DoNotOptimize(history().phrases(q, 1, 10));
}
void BM_CommonWordOneApplicationPage(benchmark::State& state) {
    zuvo::PhraseQuery q;
    q.words = "budget";
    q.application = "Mail";
    for (auto _ : state) benchmark::DoNotOptimize(history().phrases(q, 1, 10));
}
void BM_SummariesSearchFirstPage(benchmark::State& state) {
    zuvo::ItemQuery q;
    q.words = word(4242);
    for (auto _ : state) benchmark::DoNotOptimize(history().summaries(q, 1, 10));
}

// zuvo-history search for the rare word, from starting the process to its end.
void BM_HistoryProgramRareWord(benchmark::State& state) {
    const std::string cmd = std::string(ZUVO_HISTORY_EXE) + " search zephyr --db '" + fixture().string() + "' >/dev/null";
    history();
    for (auto _ : state) {
        int status = std::system(cmd.c_str());
        if (WEXITSTATUS(status) != 0) state.SkipWithError("zuvo-history failed");
    }
}

// One run of a program with its standard output thrown away: the wall time and its status.
struct ProgramRun {
    double seconds = 0;
    int status = -1;
};

ProgramRun run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProgramRun run;
    const auto start = steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.seconds = duration<double>(steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The largest resident memory of one run, in MiB, as GNU time reports it. (A child's own
// getrusage figure starts from this process's memory, which it shares until it executes the
// program; time's child starts from time's few hundred kilobytes.) Zero without /usr/bin/time.
double max_rss_mib(const std::vector<std::string>& args) {
    const fs::path report = zuvo::bench::data_dir() / "max_rss.txt";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    timed.insert(timed.end(), args.begin(), args.end());
    if (!fs::exists(timed[0]) || run_program(timed).status != 0) return 0;
    FILE* f = std::fopen(report.c_str(), "r");
    if (!f) return 0;
    long kib = 0;
    if (std::fscanf(f, "%ld", &kib) != 1) kib = 0;
    std::fclose(f);
    fs::remove(report);
    return static_cast<double>(kib) / 1024.0;
}

// The zuvo-history to measure: the one built beside this benchmark, or another build's
// (ZUVO_BENCH_HISTORY_EXE), so that two versions can be compared in one run.
std::string history_exe() {
    const char* other = std::getenv("ZUVO_BENCH_HISTORY_EXE");
    return other && *other ? other : ZUVO_HISTORY_EXE;
}

// `zuvo-history search WORD` as a whole process beside the sqlite3 shell printing the same rows
// from the same index: the ratio of their times is the program's own cost, and its memory should
// not grow with the number of rows found. Medians of the iterations.
void history_beside_sqlite3(benchmark::State& state, const char* word) {
    history();
    const std::string file = fixture().string();
    const std::vector<std::string> zuvo = {history_exe(), "search", word, "--db", file};
    const std::vector<std::string> sqlite = {
        "/usr/bin/sqlite3", "-readonly", file,
        std::string("SELECT t.id, t.timestamp, t.application_name, t.speech_text FROM speech_log_fts CROSS JOIN "
                    "speech_log t ON t.id = speech_log_fts.rowid WHERE speech_log_fts MATCH '\"") +
            word + "\"' ORDER BY speech_log_fts.rowid DESC"};
    std::vector<double> z_s, s_s;
    for (auto _ : state) {
        const auto z = run_program(zuvo);
        const auto q = run_program(sqlite);
        if (z.status != 0 || q.status != 0) {
            state.SkipWithError("a program failed");
            return;
        }
        z_s.push_back(z.seconds);
        s_s.push_back(q.seconds);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["zuvo_history_ms"] = median(z_s) * 1000;
    state.counters["sqlite3_ms"] = median(s_s) * 1000;
    state.counters["ratio"] = median(s_s) > 0 ? median(z_s) / median(s_s) : 0;
    state.counters["zuvo_history_rss_MiB"] = max_rss_mib(zuvo);
    state.counters["sqlite3_rss_MiB"] = max_rss_mib(sqlite);
}

void BM_HistoryBesideSqlite3RareWord(benchmark::State& state) { history_beside_sqlite3(state, "zephyr"); }
void BM_HistoryBesideSqlite3CommonWord(benchmark::State& state) { history_beside_sqlite3(state, "budget"); }

// The store without its index, as an older version left it, indexed by the background upkeep
// while a phrase is saved every 20 ms; reports the whole time and the saves' times, beside those
// of the same saves with no indexing.
void BM_IndexFromNothingWhileDictating(benchmark::State& state) {
    const fs::path scratch = zuvo::bench::data_dir() / "search_scratch.db";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(fixture(), scratch, fs::copy_options::overwrite_existing);
        fs::remove(scratch.string() + "-wal");
        fs::remove(scratch.string() + "-shm");
        {
            SQLite::Database db(scratch.string(), SQLite::OPEN_READWRITE);
            for (const char* t : {"speech_log", "tasks", "actions"}) {
                for (const char* k : {"insert", "delete", "update"})
                    db.exec(std::string("DROP TRIGGER ") + t + "_fts_" + k);
                db.exec(std::string("DROP TABLE ") + t + "_fts");
            }
            db.exec("DROP TABLE search_index_progress");
        }
        zuvo::Database store(scratch);
        // The copy leaves hundreds of megabytes for the disk to write; writing them back while
        // the saves are timed would put the copy's cost on them.
        ::sync();
        state.ResumeTiming();

        // Saves alone first, on the same store and machine, so that what the indexing adds to a
        // save can be told apart from what the disk and the machine's load cost anyway.
        auto save_for = [&](std::atomic<bool>& done, std::vector<double>& took_ms) {
            while (!done) {
                const auto t0 = steady_clock::now();
                store.save_speech_at("a phrase while indexing " + std::to_string(took_ms.size()), {"Notes"},
                                    store.now());
                took_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
                std::this_thread::sleep_for(milliseconds(20));
            }
        };
        auto quantile = [](std::vector<double> v, double q) {
            if (v.empty()) return 0.0;
            std::sort(v.begin(), v.end());
            return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
        };
        std::vector<double> alone;
        {
            std::atomic<bool> done{false};
            std::thread saver([&] { save_for(done, alone); });
            std::this_thread::sleep_for(seconds(10));
            done = true;
            saver.join();
        }

        const auto start = steady_clock::now();
        std::atomic<bool> done{false};
        std::vector<double> during;
        std::thread saver([&] { save_for(done, during); });
        {
            zuvo::StoreUpkeep upkeep(scratch);
            upkeep.wait_until_indexed(hours(1));
        }
        done = true;
        saver.join();
        state.counters["index_s"] = duration<double>(steady_clock::now() - start).count();
        state.counters["longest_save_ms"] = quantile(during, 1.0);
        state.counters["p99_save_ms"] = quantile(during, 0.99);
        state.counters["median_save_ms"] = quantile(during, 0.5);
        state.counters["saves"] = static_cast<double>(during.size());
        state.counters["alone_longest_save_ms"] = quantile(alone, 1.0);
        state.counters["alone_p99_save_ms"] = quantile(alone, 0.99);
        state.counters["alone_median_save_ms"] = quantile(alone, 0.5);
    }
    fs::remove(scratch);
}

}  // namespace

BENCHMARK(BM_RareWordFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWordFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWordPage500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedPrefixFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWordOneDayPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWordOneApplicationPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummariesSearchFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryProgramRareWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryBesideSqlite3RareWord)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_HistoryBesideSqlite3CommonWord)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IndexFromNothingWhileDictating)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
