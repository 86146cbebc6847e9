// Building the AI request for an interval of 5,000 phrases, reading the largest reply accepted,
// and the scheduler's wake-ups while a run is hours away, counted with a sleeper that moves a
// fake clock instead of waiting.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ai/ai_processor.h"
#include "ai/reply.h"
#include "ai/request.h"
#include "core/settings.h"
#include "store/database.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using zuvo::LocalTime;
using zuvo::make_local;

namespace {

constexpr int kPhrases = 5000;

// Binary mode copies the bytes with no newline translation. ZUVO_AI_BENCH_PROMPT is a path set at
// compile time.
std::string read_prompt() {
    std::ifstream in(ZUVO_AI_BENCH_PROMPT, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<zuvo::SpeechLogRow> interval_rows() {
    static const char* const texts[] = {
        "Remind me to send the revised budget to Anna before Friday's meeting",
        "The login page throws a null pointer when the session cookie is missing",
        "Café order for the team offsite: twelve lattes and pastries, ask Zoë about allergies",
        "Draft the release notes for version two point three and mention the new export",
        "Call the dentist tomorrow morning to move the appointment"};
    static const char* const apps[] = {"Mail, Calendar", "Code, Terminal", "Notes", "Browser, Slack"};
    std::vector<zuvo::SpeechLogRow> rows;
    for (int i = 0; i < kPhrases; ++i) {
        char ts[40];
        // Rows are two seconds apart, which gives 30 a minute and 1800 an hour. Row 0 falls at
        // 12:00:00 and the last, i = 4999, at 14:46:38, so all of them lie inside the 12:00 to
        // 15:00 interval named in the user prompt. The fraction varies but is the same on every
        // run: for i = 1 it is .007919.
        std::snprintf(ts, sizeof ts, "2026-05-01 %02d:%02d:%02d.%06d", 12 + i / 1800, (i / 30) % 60, (i * 2) % 60,
                      (i * 7919) % 1000000);
        std::optional<std::string> app;
        // Indexes divisible by 7 (0, 7, 14 and so on, 715 rows in all) keep an empty optional, so
        // the JSON builder also meets phrases that have no application.
        if (i % 7) app = apps[i % 4];
        rows.push_back({i + 1, texts[i % 5], app, ts});
    }
    return rows;
}

void BM_BuildRequest5000Phrases(benchmark::State& state) {
    // The rows and the prompt are made before the loop, so neither formatting timestamps nor
    // reading the file counts in the measured time.
    auto rows = interval_rows();
    std::string system_prompt = read_prompt();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string json = zuvo::build_phrases_json(rows);
        std::string user = zuvo::build_user_prompt(
            json, zuvo::format_interval_text(make_local(2026, 5, 1, 12), make_local(2026, 5, 1, 15)));
        std::string body = zuvo::build_request_body(system_prompt, user);
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildRequest5000Phrases)->Unit(benchmark::kMillisecond);

// The phrases JSON alone, the piece that grows with the interval.
void BM_PhrasesJson5000(benchmark::State& state) {
    auto rows = interval_rows();
    // The result is used nowhere else; DoNotOptimize keeps the compiler from dropping the work.
    for (auto _ : state) benchmark::DoNotOptimize(zuvo::build_phrases_json(rows));
}
BENCHMARK(BM_PhrasesJson5000)->Unit(benchmark::kMillisecond);

// The largest reply text an answer can carry (4 MiB) when it is nothing but brackets: refused by
// the nesting limit before the parser builds a level.
void BM_ReplyOf4MiBBracketsRefused(benchmark::State& state) {
    const std::string text(4 * 1024 * 1024, '[');
    for (auto _ : state) benchmark::DoNotOptimize(zuvo::parse_reply_group(text, [](const std::string&) {}));
}
BENCHMARK(BM_ReplyOf4MiBBracketsRefused)->Unit(benchmark::kMillisecond);

// A well-formed reply of about 4 MiB (many topics): the nesting scan and the parse of the
// largest answer accepted.
void BM_ReplyOf4MiBTopicsParsed(benchmark::State& state) {
    const std::string topic =
        R"({"topic_title": "Quarterly budget", "summary": "Numbers for Anna.", "primary_app_context": "Mail",)"
        R"( "activity_type": "planning", "action_items": [{"task": "Send the budget", "assignee_context": "Me",)"
        R"( "priority": "high", "due_date": "Friday"}]})";
    // Each round appends one topic and a comma. The + 2 in the loop's test covers that comma and a
    // spare byte, so the finished text stays below 4,194,304 bytes.
    std::string text = "[";
    while (text.size() + topic.size() + 2 < 4 * 1024 * 1024) text += topic + ",";
    // The last round leaves a trailing comma, which JSON does not allow. Overwriting it closes the
    // array without changing the length.
    text.back() = ']';
    size_t topics = 0;
    for (auto _ : state) {
        auto parsed = zuvo::parse_reply_group(text, [](const std::string&) {});
        // A refused reply is recorded as 0 topics, so the counter tells a quick refusal from a
        // full parse.
        topics = parsed ? parsed->size() : 0;
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["topics"] = static_cast<double>(topics);
}
BENCHMARK(BM_ReplyOf4MiBTopicsParsed)->Unit(benchmark::kMillisecond);

// Owns a fresh folder for its own lifetime. mkdtemp writes the chosen name over the X's in place,
// so it needs the writable string, and path is set only afterwards. The destructor passes an
// error_code so that a failed removal does not throw.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string t = (fs::temp_directory_path() / "zuvo-ai-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path = t;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A clock that moves only through advance(). The mutex lets one thread read it while another moves
// it. Fractional seconds are cut to whole system_clock ticks.
class FakeTime {
public:
    explicit FakeTime(LocalTime start) : now_(zuvo::to_system(start)) {}
    zuvo::TimePoint now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(duration<double> d) {
        std::lock_guard lock(mutex_);
        now_ += duration_cast<system_clock::duration>(d);
    }

private:
    mutable std::mutex mutex_;
    zuvo::TimePoint now_;
};

// Counts the waits and moves the fake clock by each; stops the scheduler at `stop_at`.
class CountingSleeper : public zuvo::Sleeper {
public:
    CountingSleeper(FakeTime& time, LocalTime stop_at) : time_(time), stop_at_(stop_at) {}
    // Returns at once instead of waiting. After wake() a call neither counts nor moves the clock
    // until reset(). The stop test follows the advance, so the wait that reaches stop_at_ is
    // counted too, and on_stop runs on the thread that called sleep_for.
    void sleep_for(duration<double> d) override {
        if (woken_) return;
        ++wakeups;
        longest_gap = std::max(longest_gap, d.count());
        shortest_gap = std::min(shortest_gap, d.count());
        time_.advance(d);
        if (zuvo::to_local(time_.now()) >= stop_at_ && on_stop) on_stop();
    }
    void wake() override { woken_ = true; }
    void reset() override { woken_ = false; }
    std::function<void()> on_stop;
    long wakeups = 0;
    // The shortest gap starts far above any expected wait, so that the first one replaces it.
    double longest_gap = 0, shortest_gap = 1e9;

private:
    FakeTime& time_;
    LocalTime stop_at_;
    std::atomic<bool> woken_{false};
};

// From 15:00:30 (that run done) to 17:00, while the 18:00 run is more than an hour away.
void BM_SchedulerWakeupsFarFromRun(benchmark::State& state) {
    zuvo::Settings settings;
    settings.ai_api_key = "bench-key-not-sent";
    settings.ai_base_url = "http://127.0.0.1:9/v1";
    zuvo::install_settings(settings);
    TempFolder dir;
    auto db = std::make_shared<zuvo::Database>(dir.path / "zuvo.db");
    // The 15:00 run is created and completed in the store before a scheduler starts, so the
    // clock's start at 15:00:30 finds that run already done.
    db->get_or_create_scheduled_run("2026-05-01 15:00:00");
    db->mark_scheduled_run_completed("2026-05-01 15:00:00", 0);
    const LocalTime start = make_local(2026, 5, 1, 15, 0, 30), stop = make_local(2026, 5, 1, 17, 0);
    // 15:00:30 to 17:00 is 7170 seconds, about 1.99 hours, so the hourly rate divides by slightly
    // less than two.
    const double hours_walked = duration<double>(stop - start).count() / 3600;
    long wakeups = 0;
    double longest = 0, shortest = 0;
    for (auto _ : state) {
        // Time, sleeper and processor are new in each iteration, so counts do not add up across
        // iterations. The order matters: the sleeper and the processor's clock refer to `time`,
        // which is declared first and therefore destroyed last.
        FakeTime time(start);
        auto sleeper = std::make_shared<CountingSleeper>(time, stop);
        zuvo::AIProcessor p(db, [](const std::string&) {});
        p.set_clock([&time] { return time.now(); });
        p.set_sleeper(sleeper);
        // Set before the scheduler starts, because a wait may reach the stop time at any point
        // after that.
        sleeper->on_stop = [&p] { p.stop_scheduler(); };
        p.start_scheduler();
        p.join_scheduler();
        // These counters are plain numbers without a lock, so they are read after join_scheduler()
        // has returned. The values reported are those of the last iteration.
        wakeups = sleeper->wakeups;
        longest = sleeper->longest_gap;
        shortest = sleeper->shortest_gap;
    }
    state.counters["wakeups"] = static_cast<double>(wakeups);
    state.counters["wakeups_per_hour"] = static_cast<double>(wakeups) / hours_walked;
    state.counters["shortest_gap_s"] = shortest;
    state.counters["longest_gap_s"] = longest;
}
BENCHMARK(BM_SchedulerWakeupsFarFromRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
