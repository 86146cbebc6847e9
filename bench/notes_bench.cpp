// The AI Notes window over a store of long use: 100,000 phrases, 10,000 summaries and 100,000
// action items. Building one page of a tab (store read and widgets) and opening the window.
// The store file is built once and kept in the build folder. Widgets render offscreen.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>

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
const char* const kStatuses[] = {"todo", "done", "snoozed"};
const char* const kPriorities[] = {"high", "medium", "low"};
const char* const kApps[] = {"Notes, Terminal", "Mail", "Notes, Browser, Slack, Calendar, Music", "Editor"};

fs::path fixture_path() { return fs::path(ZUVO_BENCH_DATA_DIR) / "notes_100k.db"; }

// 2024-01-01 local time; one phrase every 15 minutes, so about 1,000 days.
zuvo::TimePoint moment(int i) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm)) + minutes(15) * i + microseconds(1 + i % 997);
}

void build_fixture(const fs::path& target) {
    const fs::path partial = target.string() + ".partial";
    fs::remove(partial);
    std::fprintf(stderr, "building %s (once) ...\n", target.c_str());
    zuvo::Database schema(partial);  // the program's own schema and indexes
    SQLite::Database db(partial.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("PRAGMA synchronous = OFF");
    SQLite::Transaction tx(db);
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
        const char* status = kStatuses[i % 3];
        a.bind(1, run * 10 + 1);
        a.bind(2, "follow up on item " + std::to_string(i) + " of run " + std::to_string(run));
        a.bind(3, status);
        a.bind(4, std::string(status) == "done" ? 1 : 0);
        a.bind(5, zuvo::format_local_seconds(moment(run * 10 + 9)));
        a.exec();
        a.reset();
    }
    tx.commit();
    fs::rename(partial, target);
}

struct Fixture {
    std::shared_ptr<zuvo::Database> db;
    zuvo::IconImages icons;
    QWidget owner;
    zuvo::notes::NotesWindowContext context() {
        zuvo::notes::NotesWindowContext c;
        c.db = db;
        c.icons = &icons;
        c.main_geometry = QRect(100, 50, 400, 500);
        c.screen_size = QSize(1920, 1080);
        c.owner = &owner;
        c.open_url = [](const QString&) {};
        return c;
    }
};

Fixture& fixture() {
    static Fixture* f = [] {
        fs::create_directories(fs::path(ZUVO_BENCH_DATA_DIR));
        if (!fs::exists(fixture_path())) build_fixture(fixture_path());
        auto* f = new Fixture;
        f->db = std::make_shared<zuvo::Database>(fixture_path());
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

zuvo::notes::NotesWindow& window() {
    static zuvo::notes::NotesWindow* w = [] {
        auto* w = new zuvo::notes::NotesWindow(fixture().context());
        w->show();
        settle();
        return w;
    }();
    return *w;
}

// Pages near the start and deep in the list, in turn.
int page_of(int i, int total_pages) { return i % 2 ? 1 : 1 + (i * 7919) % total_pages; }

void BM_SummariesPage(benchmark::State& state) {
    auto* tab = window().summaries();
    int i = 0;
    for (auto _ : state) {
        tab->load_task_page(page_of(i++, kSummaries / 10));
        settle();
        if (tab->summaries().size() != 10) state.SkipWithError("wrong page");
    }
}

void BM_ActionsPage(benchmark::State& state) {
    auto* tab = window().actions();
    int i = 0;
    for (auto _ : state) {
        tab->load_action_page(page_of(i++, kActions / 10));
        settle();
        if (tab->items().size() != 10) state.SkipWithError("wrong page");
    }
}

void BM_DictationPage(benchmark::State& state) {
    auto* tab = window().dictation();
    int i = 0;
    for (auto _ : state) {
        tab->load_log_page(page_of(i++, kPhrases / 10));
        settle();
        if (tab->rows().size() != 10) state.SkipWithError("wrong page");
    }
}

void BM_OpenWindow(benchmark::State& state) {
    // Opening builds the window and loads the first page of all three lists, then shows it.
    auto& f = fixture();
    for (auto _ : state) {
        zuvo::notes::NotesWindowHolder holder;
        auto* w = holder.open([&] { return f.context(); });
        settle();
        state.PauseTiming();
        w->close_details();
        settle();
        state.ResumeTiming();
    }
}

}  // namespace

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
