// The store at the size of years of daily use: 1,000,000 phrases and 100,000 action items spread
// over about 1,000 days. The file is built once, in one transaction, and kept in the build folder.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/clock.h"
#include "store/database.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kPhrases = 1'000'000;
constexpr int kActions = 100'000;
constexpr int kDays = 1'000;
const char* const kStatuses[] = {"todo", "done", "snoozed"};
const char* const kApps[] = {"Notes, Terminal", "Mail", "Notes, Browser, Slack", "Editor"};

// 2023-06-01 00:00 local time; every phrase is 86.4 s after the one before, so 1,000 per day.
zuvo::TimePoint first_moment() {
    std::tm tm{};
    tm.tm_year = 2023 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

zuvo::TimePoint phrase_moment(int i) { return first_moment() + microseconds(int64_t{86'400'000} * i + 1 + i % 997); }

// A day in the middle of the stored years.
zuvo::TimePoint middle_day() { return first_moment() + hours(24 * (kDays / 2)); }

fs::path data_dir() { return fs::path(ZUVO_BENCH_DATA_DIR); }

fs::path fixture_path() { return data_dir() / "store_1m_phrases_100k_actions.db"; }

void build_fixture(const fs::path& target) {
    const fs::path partial = target.string() + ".partial";
    fs::remove(partial);
    std::fprintf(stderr, "building %s (once) ...\n", target.c_str());
    zuvo::Database schema(partial);  // the program's own schema and indexes
    SQLite::Database db(partial.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("PRAGMA synchronous = OFF");
    SQLite::Transaction tx(db);
    {
        SQLite::Statement q(db,
                            "INSERT INTO speech_log (speech_text, application_name, timestamp, ai_processed) "
                            "VALUES (?, ?, ?, ?)");
        for (int i = 0; i < kPhrases; ++i) {
            q.bind(1, "dictated phrase number " + std::to_string(i) + " about the quarterly plan and the next steps");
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
            const char* status = kStatuses[i % 3];
            q.bind(1, phrase + 1);
            q.bind(2, "follow up on item " + std::to_string(i));
            q.bind(3, status);
            if (i % 2) q.bind(4, "next week"); else q.bind(4);
            q.bind(5, std::string(status) == "done" ? 1 : 0);
            q.bind(6, zuvo::format_local_seconds(phrase_moment(phrase)));
            q.exec();
            q.reset();
        }
    }
    tx.commit();
    fs::rename(partial, target);
    ::sync();  // so that the write-back of the new file does not run under the first measurements
}

const zuvo::Database& store() {
    static const zuvo::Database db = [] {
        fs::create_directories(data_dir());
        if (!fs::exists(fixture_path())) build_fixture(fixture_path());
        return zuvo::Database(fixture_path());
    }();
    return db;
}

void BM_SaveSpeech(benchmark::State& state) {
    // Into a copy of the large file, so that the fixture stays as built.
    store();
    const fs::path scratch = data_dir() / "scratch.db";
    fs::copy_file(fixture_path(), scratch, fs::copy_options::overwrite_existing);
    zuvo::Database db(scratch);
    int i = 0;
    for (auto _ : state) db.save_speech("a new phrase " + std::to_string(i++), {"Notes", "Terminal"});
    if (db.get_speech_paginated(1, 1).second != kPhrases + i) state.SkipWithError("a phrase was lost");
    fs::remove(scratch);
}

void BM_FirstPage(benchmark::State& state) {
    const auto& db = store();
    for (auto _ : state) {
        auto page = db.get_speech_paginated(1, 10);
        if (page.first.size() != 10 || page.second != kPhrases) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_DayFilteredPage(benchmark::State& state) {
    const auto& db = store();
    const std::string day = zuvo::format_local(middle_day(), "%Y-%m-%d");
    for (auto _ : state) {
        auto page = db.get_speech_paginated(2, 10, day);
        if (page.first.size() != 10 || page.second < 900) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_DeepPage(benchmark::State& state) {
    const auto& db = store();
    for (auto _ : state) {
        auto page = db.get_speech_paginated(kPhrases / 10 - 5, 10);
        if (page.first.size() != 10) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_ThreeHourRange(benchmark::State& state) {
    const auto& db = store();
    const auto start = middle_day() + hours(9);
    const std::string from = zuvo::format_local_seconds(start), to = zuvo::format_local_seconds(start + hours(3));
    for (auto _ : state) {
        auto rows = db.get_logs_from_time_range(from, to, false);
        if (rows.size() < 100) state.SkipWithError("wrong range");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ThreeHourRangeUnprocessed(benchmark::State& state) {
    const auto& db = store();
    // The newest phrases are the unprocessed ones.
    const auto start = phrase_moment(kPhrases - 1000);
    const std::string from = zuvo::format_local_seconds(start), to = zuvo::format_local_seconds(start + hours(3));
    for (auto _ : state) {
        auto rows = db.get_logs_from_time_range(from, to, true);
        if (rows.size() < 100) state.SkipWithError("wrong range");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ActionsByStatusAndDay(benchmark::State& state) {
    const auto& db = store();
    const std::string day = zuvo::format_local(middle_day(), "%Y-%m-%d");
    for (auto _ : state) {
        auto page = db.get_actions_paginated(1, 10, "snoozed", day);
        if (page.first.empty() || page.second < 20) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_ActionsFirstPage(benchmark::State& state) {
    const auto& db = store();
    for (auto _ : state) {
        auto page = db.get_actions_paginated(1, 10);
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
