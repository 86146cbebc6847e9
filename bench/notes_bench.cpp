// The AI Notes window over a store of long use: 100,000 phrases, 10,000 summaries and 100,000
// action items. Building one page of a tab (store read and widgets) and opening the window.
// Then one store whose newest summary is very long (1 MB and 3.5 MB): the time the UI thread
// spends opening the window, opening that summary's detail view and going back to the list.
// The store files are built once and kept in the build folder. Widgets render offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <functional>

#include "bench_store.h"
#include "core/clock.h"
#include "gui/notes/actions_tab.h"
#include "gui/notes/dictation_tab.h"
#include "gui/notes/notes_window.h"
#include "gui/notes/summaries_tab.h"
#include "gui/theme.h"
#include "store/database.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kPhrases = 100'000;
constexpr int kSummaries = 10'000;
constexpr int kActions = 100'000;
const char* const kPriorities[] = {"high", "medium", "low"};
const char* const kApps[] = {"Notes, Terminal", "Mail", "Notes, Browser, Slack, Calendar, Music", "Editor"};

// 2024-01-01 local time; one phrase every 15 minutes, so about 1,000 days.
zuvo::TimePoint moment(int i) {
    return zuvo::bench::local_midnight(2024, 1, 1) + minutes(15) * i + microseconds(1 + i % 997);
}

void fill_store(SQLite::Database& db) {
    SQLite::Statement p(db, "INSERT INTO speech_log (speech_text, application_name, timestamp, ai_processed) "
                            "VALUES (?, ?, ?, 1)");
    for (int i = 0; i < kPhrases; ++i) {
        p.bind(1, "dictated phrase number " + std::to_string(i) +
                      (i % 7 ? " about the quarterly plan" :
                               " about the quarterly plan, the hiring of two engineers, the budget for the "
                               "next year and the move of the office to the other side of the town in spring"));
        if (i % 5 == 0) p.bind(2); else p.bind(2, kApps[i % 4]);
        p.bind(3, zuvo::format_store_timestamp(moment(i)));
        p.exec();
        p.reset();
    }
    // Ten phrases make one run; every run has one summary and ten action items.
    SQLite::Statement t(db, "INSERT INTO tasks (speech_log_id, title, description, priority, status, category, "
                            "completed, created_at) VALUES (?, ?, ?, ?, 'pending', ?, 0, ?)");
    for (int i = 0; i < kSummaries; ++i) {
        t.bind(1, i * 10 + 1);
        t.bind(2, "Summary of run " + std::to_string(i) + " about the plans for the coming weeks");
        if (i % 4) t.bind(3, "What was dictated in this run, in a few sentences that the card cuts after "
                             "twenty-five words so that it stays short, and the detail view shows whole.");
        else t.bind(3, "");
        t.bind(4, kPriorities[i % 3]);
        t.bind(5, i % 2 ? "Work" : "Meetings");
        t.bind(6, zuvo::format_local_seconds(moment(i * 10 + 9)));
        t.exec();
        t.reset();
    }
    SQLite::Statement a(db, "INSERT INTO actions (speech_log_id, title, status, completed, created_at) "
                            "VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < kActions; ++i) {
        const int run = i / 10;
        const char* status = zuvo::bench::kActionStatuses[i % 3];
        a.bind(1, run * 10 + 1);
        a.bind(2, "follow up on item " + std::to_string(i) + " of run " + std::to_string(run));
        a.bind(3, status);
        a.bind(4, std::string(status) == "done" ? 1 : 0);
        a.bind(5, zuvo::format_local_seconds(moment(run * 10 + 9)));
        a.exec();
        a.reset();
    }
}

struct Fixture {
    std::shared_ptr<zuvo::Database> db;
    std::shared_ptr<zuvo::IconImages> icon_set = std::make_shared<zuvo::IconImages>();
    zuvo::IconImages& icons = *icon_set;
    QWidget owner;
    zuvo::NotesWindowContext context() {
        zuvo::NotesWindowContext c;
        c.db = db;
        c.icons = icon_set;
        c.main_geometry = QRect(100, 50, 400, 500);
        c.screen_size = QSize(1920, 1080);
        c.owner = &owner;
        c.open_url = [](const QString&) {};
        return c;
    }
};

Fixture& fixture() {
    static Fixture* f = [] {
        auto* f = new Fixture;
        f->db = std::make_shared<zuvo::Database>(zuvo::bench::fixture_store("notes_100k.db", fill_store));
        f->icons = zuvo::load_icons(fs::path(ZUVO_SOURCE_DIR) / "resources");
        return f;
    }();
    return *f;
}

// Lets the window lay out, paint and drop the cards of the page before.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

zuvo::NotesWindow& window() {
    static zuvo::NotesWindow* w = [] {
        auto* w = new zuvo::NotesWindow(fixture().context());
        w->show();
        settle();
        return w;
    }();
    return *w;
}

// Pages near the start and deep in the list, in turn.
int page_of(int i, int total_pages) { return i % 2 ? 1 : 1 + (i * 7919) % total_pages; }

// Loads pages near the start and deep in the list in turn, each laid out and painted; `shown` is
// the number of cards the page holds.
template <typename Load, typename Shown>
void load_pages(benchmark::State& state, int total_pages, Load&& load, Shown&& shown) {
    int i = 0;
    for (auto _ : state) {
        load(page_of(i++, total_pages));
        settle();
        if (shown() != 10) state.SkipWithError("wrong page");
    }
}

void BM_SummariesPage(benchmark::State& state) {
    auto* tab = window().summaries();
    load_pages(
        state, kSummaries / 10, [&](int page) { tab->load_task_page(page); }, [&] { return tab->summaries().size(); });
}

void BM_ActionsPage(benchmark::State& state) {
    auto* tab = window().actions();
    load_pages(
        state, kActions / 10, [&](int page) { tab->load_action_page(page); }, [&] { return tab->items().size(); });
}

void BM_DictationPage(benchmark::State& state) {
    auto* tab = window().dictation();
    load_pages(
        state, kPhrases / 10, [&](int page) { tab->load_log_page(page); }, [&] { return tab->rows().size(); });
}

void BM_OpenWindow(benchmark::State& state) {
    // Opening builds the window and loads the first page of all three lists, then shows it.
    auto& f = fixture();
    for (auto _ : state) {
        zuvo::NotesWindowHolder holder;
        auto* w = holder.open([&] { return f.context(); });
        settle();
        state.PauseTiming();
        w->close_details();
        settle();
        state.ResumeTiming();
    }
}

// One summary of `bytes` bytes of ordinary words, the newest of a few short ones.
std::function<void(SQLite::Database&)> long_summary_store(size_t bytes) {
    return [bytes](SQLite::Database& db) {
        const std::string sentence = "the team agreed to move the release by one week and to review the plan again ";
        std::string description;
        description.reserve(bytes + sentence.size());
        while (description.size() < bytes) description += sentence;
        description.resize(bytes);
        SQLite::Statement t(db, "INSERT INTO tasks (speech_log_id, title, description, priority, status, category, "
                                "completed, created_at) VALUES (1, ?, ?, 'medium', 'pending', 'Work', 0, ?)");
        for (int i = 0; i < 5; ++i) {
            t.bind(1, i == 4 ? "A very long summary" : "Short summary " + std::to_string(i));
            t.bind(2, i == 4 ? description : "A few words.");
            t.bind(3, zuvo::format_local_seconds(moment(i)));
            t.exec();
            t.reset();
        }
    };
}

struct LongFixture : Fixture {
    explicit LongFixture(size_t bytes) {
        const std::string name = "notes_long_" + std::to_string(bytes) + ".db";
        db = std::make_shared<zuvo::Database>(zuvo::bench::fixture_store(name, long_summary_store(bytes)));
        icons = zuvo::load_icons(fs::path(ZUVO_SOURCE_DIR) / "resources");
    }
};

// Seconds of `step` and of the events it leaves behind (layout, paint).
template <typename Step>
double timed(Step&& step) {
    const auto start = steady_clock::now();
    step();
    settle();
    return duration<double>(steady_clock::now() - start).count();
}

// What the user waits for with a long summary: opening the window (its first page shows the
// summary's card), opening the summary, and "← Back". Argument: the summary's size in bytes (1,000
// for the same steps with a short summary).
void BM_LongSummaryOpenWindow(benchmark::State& state) {
    LongFixture f(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        zuvo::NotesWindowHolder holder;
        zuvo::NotesWindow* w = nullptr;
        state.SetIterationTime(timed([&] { w = holder.open([&] { return f.context(); }); }));
        w->close_details();
        settle();
    }
}

void BM_LongSummaryDetail(benchmark::State& state) {
    LongFixture f(static_cast<size_t>(state.range(0)));
    zuvo::NotesWindowHolder holder;
    auto* w = holder.open([&] { return f.context(); });
    settle();
    auto* tab = w->summaries();
    const zuvo::TaskRecord longest = tab->summaries().front();
    for (auto _ : state) {
        state.SetIterationTime(timed([&] { tab->show_task_detail(longest); }));
        tab->show_task_list();
        settle();
    }
    w->close_details();
    settle();
}

void BM_LongSummaryBack(benchmark::State& state) {
    LongFixture f(static_cast<size_t>(state.range(0)));
    zuvo::NotesWindowHolder holder;
    auto* w = holder.open([&] { return f.context(); });
    settle();
    auto* tab = w->summaries();
    const zuvo::TaskRecord longest = tab->summaries().front();
    for (auto _ : state) {
        tab->show_task_detail(longest);
        settle();
        state.SetIterationTime(timed([&] { tab->show_task_list(); }));
    }
    w->close_details();
    settle();
}

}  // namespace

BENCHMARK(BM_LongSummaryOpenWindow)->Arg(1'000)->Arg(1'000'000)->Arg(3'500'000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSummaryDetail)->Arg(1'000)->Arg(1'000'000)->Arg(3'500'000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSummaryBack)->Arg(1'000)->Arg(1'000'000)->Arg(3'500'000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummariesPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionsPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictationPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
