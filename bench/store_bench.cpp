// The store at the size of years of daily use: 1,000,000 phrases and 100,000 action items spread
// over about 1,000 days. The file is built once, in one transaction, and kept in the build folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_store.h"
#include "core/clock.h"
#include "store/database.h"
#include "store/history.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Fills a speech-log database with evenly spaced phrases and action items, then times one save and
// several paged or time-range reads against it. The reads share one Database and one History, each
// opened on first use and kept until the program ends, while the save works on its own copy of the
// file. The spacing fixes how many rows a day or a few hours must hold, so the benchmarks check
// their results against these constants and report an error instead of timing a wrong answer.
// Changing a constant therefore shifts the row counts those checks expect.
constexpr int kPhrases = 1'000'000;
constexpr int kActions = 100'000;
constexpr int kDays = 1'000;
const char* const kApps[] = {"Notes, Terminal", "Mail", "Notes, Browser, Slack", "Editor"};

// 2023-06-01 00:00 local time; every phrase is 86.4 s after the one before, so 1,000 per day.
zuvo::TimePoint first_moment() { return zuvo::bench::local_midnight(2023, 6, 1); }

// The multiplication is done in 64 bits because 86,400,000 times i no longer fits an int from i =
// 25. The extra 1 to 997 microseconds vary the fraction of a second without changing the order:
// phrase 1,000 falls 24 hours and 4 microseconds after the first moment.
zuvo::TimePoint phrase_moment(int i) { return first_moment() + microseconds(int64_t{86'400'000} * i + 1 + i % 997); }

// A day in the middle of the stored years.
zuvo::TimePoint middle_day() { return first_moment() + hours(24 * (kDays / 2)); }

void fill_store(SQLite::Database& db) {
    {
        SQLite::Statement q(db,
                            "INSERT INTO speech_log (speech_text, application_name, timestamp, ai_processed) "
                            "VALUES (?, ?, ?, ?)");
        for (int i = 0; i < kPhrases; ++i) {
            q.bind(1, "dictated phrase number " + std::to_string(i) + " about the quarterly plan and the next steps");
            // Every fifth phrase gets a null application. It has to be bound explicitly, since
            // resetting a statement keeps its earlier bindings and the previous row's name would
            // be stored again.
            if (i % 5 == 0)
                q.bind(2);
            else
                q.bind(2, kApps[i % 4]);
            q.bind(3, zuvo::format_store_timestamp(phrase_moment(i)));
            q.bind(4, i < kPhrases - 5'000 ? 1 : 0);  // all but the newest processed
            q.exec();
            q.reset();
        }
    }
    {
        SQLite::Statement q(db,
                            "INSERT INTO actions (speech_log_id, title, status, due_date, completed, created_at) "
                            "VALUES (?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kActions; ++i) {
            const int phrase = i * (kPhrases / kActions);
            const char* status = zuvo::bench::kActionStatuses[i % 3];
            // Row ids start at 1 while i starts at 0, so action 7 belongs to phrase 70, whose id
            // is 71.
            q.bind(1, phrase + 1);
            q.bind(2, "follow up on item " + std::to_string(i));
            q.bind(3, status);
            if (i % 2) q.bind(4, "next week"); else q.bind(4);
            q.bind(5, std::string(status) == "done" ? 1 : 0);
            // An action carries its phrase's time, which gives 100 actions per day.
            q.bind(6, zuvo::format_local_seconds(phrase_moment(phrase)));
            q.exec();
            q.reset();
        }
    }
}

fs::path fixture_path() { return zuvo::bench::fixture_store("store_1m_phrases_100k_actions.db", fill_store); }

const zuvo::Database& store() {
    static const zuvo::Database db(fixture_path());
    return db;
}

// The pages as the notes window reads them.
const zuvo::History& history() {
    store();  // the file is built and brought to the current schema first
    static const zuvo::History h(fixture_path());
    return h;
}

zuvo::PhraseQuery on_day(const std::string& day) {
    zuvo::PhraseQuery q;
    q.from = q.to = day;
    return q;
}

void BM_SaveSpeech(benchmark::State& state) {
    // Into a copy of the large file, so that the fixture stays as built.
    const fs::path scratch = zuvo::bench::data_dir() / "scratch.db";
    // Overwriting gives each call of this function a fresh copy, so the count checked below starts
    // again from kPhrases.
    fs::copy_file(fixture_path(), scratch, fs::copy_options::overwrite_existing);
    zuvo::Database db(scratch);
    int i = 0;
    for (auto _ : state) db.save_speech_at("a new phrase " + std::to_string(i++), {"Notes", "Terminal"}, db.now());
    // After the loop i equals the number of saves, so the stored total must have grown by exactly
    // that many.
    if (zuvo::History(scratch).phrases({}, 1, 1).second != kPhrases + i) state.SkipWithError("a phrase was lost");
    fs::remove(scratch);
}

void BM_FirstPage(benchmark::State& state) {
    // Fetched before the loop, so that building or opening the store is not timed.
    const auto& h = history();
    for (auto _ : state) {
        auto page = h.phrases({}, 1, 10);
        if (page.first.size() != 10 || page.second != kPhrases) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_DayFilteredPage(benchmark::State& state) {
    const auto& h = history();
    const auto day = on_day(zuvo::format_local(middle_day(), "%Y-%m-%d"));
    for (auto _ : state) {
        auto page = h.phrases(day, 2, 10);
        // A day holds about 1,000 phrases; 900 leaves some slack.
        if (page.first.size() != 10 || page.second < 900) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_DeepPage(benchmark::State& state) {
    const auto& h = history();
    for (auto _ : state) {
        // Page 99,995 of 100,000, with 999,940 rows ahead of it, and still a full page.
        auto page = h.phrases({}, kPhrases / 10 - 5, 10);
        if (page.first.size() != 10) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

// The phrases of the three hours from `start`, all or only those not processed yet.
void read_three_hours(benchmark::State& state, zuvo::TimePoint start, bool unprocessed_only) {
    const auto& db = store();
    const std::string from = zuvo::format_local_seconds(start), to = zuvo::format_local_seconds(start + hours(3));
    for (auto _ : state) {
        auto rows = db.get_logs_from_time_range(from, to, unprocessed_only);
        // Three hours are 10,800 s, which at 86.4 s apart makes about 125 phrases.
        if (rows.size() < 100) state.SkipWithError("wrong range");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ThreeHourRange(benchmark::State& state) { read_three_hours(state, middle_day() + hours(9), false); }

// The newest phrases are the unprocessed ones.
void BM_ThreeHourRangeUnprocessed(benchmark::State& state) {
    // Starts about a day before the last phrase, so the three hours lie wholly within the 5,000
    // unprocessed ones.
    read_three_hours(state, phrase_moment(kPhrases - 1000), true);
}

void BM_ActionsByStatusAndDay(benchmark::State& state) {
    const auto& h = history();
    zuvo::ItemQuery query;
    query.day = zuvo::format_local(middle_day(), "%Y-%m-%d");
    query.status = "snoozed";
    for (auto _ : state) {
        auto page = h.actions(query, 1, 10);
        // One status in three out of 100 actions a day leaves about 33 matches.
        if (page.first.empty() || page.second < 20) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_ActionsFirstPage(benchmark::State& state) {
    const auto& h = history();
    for (auto _ : state) {
        auto page = h.actions({}, 1, 10);
        if (page.first.size() != 10 || page.second != kActions) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

}  // namespace

BENCHMARK(BM_SaveSpeech)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayFilteredPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeHourRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeHourRangeUnprocessed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionsByStatusAndDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionsFirstPage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
