// The main window's costs a user feels: how long the installed zuvo takes until its window is on
// the screen (next to a Qt program that only shows an empty window, in the same run and on the
// same X server), how much memory it holds while idle, and how long the UI thread is held up by
// messages logged from another thread.
#include <benchmark/benchmark.h>

// Before any Qt header: Qt's "emit" keyword would clash with the scripted engine's emit().
#include "scripted_engine.h"

#include <poll.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include "ai/ai_processor.h"
#include "core/settings.h"
#include "dictation/speech_recognizer.h"
#include "gui/main_window.h"
#include "platform/fake.h"
#include "platform/posix.h"
#include "test_util.h"
#include "x_session.h"

// Last: Xlib's macros (Bool, Status, None, ...) would break any Qt header after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace zuvo;

// --------------------------------------------------------------------------- start-up to mapped

struct StartupRig {
    test::XSession x;
    test::TempDir home;
    fs::path zuvo;
    Display* display = nullptr;

    StartupRig() {
        fs::path prefix = fs::path(ZUVO_BUILD_DIR) / "bench-install";
        PosixRunner runner;
        RunOptions options;
        options.timeout = seconds(120);
        auto r = runner.run({ZUVO_CMAKE, "--install", ZUVO_BUILD_DIR, "--prefix", prefix.string()}, options);
        if (!r.ok()) throw std::runtime_error("cmake --install failed: " + r.err);
        zuvo = prefix / "bin/zuvo";
        display = XOpenDisplay(x.display().c_str());
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    }
    ~StartupRig() { XCloseDisplay(display); }

    std::map<std::string, std::string> env(const fs::path& home_dir) const {
        auto e = x.env();
        e["HOME"] = home_dir.string();
        e["QT_QPA_PLATFORM"] = "xcb";
        // No service is configured, so nothing goes to the network.
        e["ZUVO_SPEECH_ENGINE"] = "local";
        return e;
    }

    static bool named(Display* d, Window w, const std::string& name, int depth = 0) {
        char* title = nullptr;
        bool found = XFetchName(d, w, &title) && title && name == title;
        if (title) XFree(title);
        if (found || depth > 2) return found;
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count && !found; ++i) found = named(d, children[i], name, depth + 1);
        if (children) XFree(children);
        return found;
    }

    // Starts the program and waits until a window with `title` is mapped; returns the time taken
    // and leaves the program running in `process`.
    duration<double> start_until_mapped(const std::vector<std::string>& argv, const std::string& title,
                                        std::unique_ptr<test::ChildProcess>& process) {
        return start_until_mapped(argv, title, process, home.path());
    }
    duration<double> start_until_mapped(const std::vector<std::string>& argv, const std::string& title,
                                        std::unique_ptr<test::ChildProcess>& process, const fs::path& home_dir) {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
        }
        auto t0 = steady_clock::now();
        process = std::make_unique<test::ChildProcess>(argv, env(home_dir));
        for (;;) {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == MapNotify && named(display, e.xmap.window, title)) return steady_clock::now() - t0;
            }
            if (steady_clock::now() - t0 > seconds(60)) throw std::runtime_error(title + " did not map");
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
        }
    }

    static StartupRig& get() {
        static StartupRig rig;
        return rig;
    }
};

void stop(std::unique_ptr<test::ChildProcess>& p) {
    p->signal(SIGKILL);
    p->wait(seconds(30));
    p.reset();
}

// One round is the minimal window, then zuvo, then (when ZUVO_BENCH_OTHER_ZUVO names one) another
// installed zuvo, an older build say: side by side, so that a machine that gets busier or quieter
// during the run weighs on all of them alike. The counters are medians over the rounds; the ratios
// are each zuvo's median over the minimal window's.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void startup_to_mapped(benchmark::State& state, bool first_start) {
    auto& rig = StartupRig::get();
    const char* other_env = std::getenv("ZUVO_BENCH_OTHER_ZUVO");
    const std::string other = other_env ? other_env : "";
    struct Program {
        std::string path;
        std::string title;
        test::TempDir home;  // kept from round to round: an existing store
        std::vector<double> ms;
    };
    std::vector<std::unique_ptr<Program>> programs;
    for (const auto& [path, title] : std::vector<std::pair<std::string, std::string>>{
             {ZUVO_MINIMAL_WINDOW, "minimal-window"}, {rig.zuvo.string(), "Vocette"}, {other, "Vocette"}}) {
        if (path.empty()) continue;
        programs.push_back(std::make_unique<Program>());
        programs.back()->path = path;
        programs.back()->title = title;
    }
    auto run = [&rig](Program& program, const fs::path& home_dir) {
        std::unique_ptr<test::ChildProcess> p;
        auto t = rig.start_until_mapped({program.path}, program.title, p, home_dir);
        // Gone before the next program starts, and its store with it settled.
        std::this_thread::sleep_for(milliseconds(300));
        stop(p);
        return duration<double, std::milli>(t).count();
    };
    // An existing store is one an earlier start made and left.
    if (!first_start)
        for (auto& program : programs) run(*program, program->home.path());
    for (auto _ : state) {
        double zuvo_ms = 0;
        for (size_t i = 0; i < programs.size(); ++i) {
            std::optional<test::TempDir> fresh;
            if (first_start) fresh.emplace();
            double ms = run(*programs[i], fresh ? fresh->path() : programs[i]->home.path());
            programs[i]->ms.push_back(ms);
            if (i == 1) zuvo_ms = ms;
        }
        state.SetIterationTime(zuvo_ms / 1000.0);
    }
    const double minimal = median(programs[0]->ms);
    state.counters["minimal_ms"] = minimal;
    state.counters["zuvo_ms"] = median(programs[1]->ms);
    state.counters["zuvo_ratio"] = median(programs[1]->ms) / minimal;
    if (programs.size() > 2) {
        state.counters["other_ms"] = median(programs[2]->ms);
        state.counters["other_ratio"] = median(programs[2]->ms) / minimal;
    }
}

void BM_StartupToWindowMapped_ExistingStore(benchmark::State& state) { startup_to_mapped(state, false); }
BENCHMARK(BM_StartupToWindowMapped_ExistingStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_StartupToWindowMapped_FirstStart(benchmark::State& state) { startup_to_mapped(state, true); }
BENCHMARK(BM_StartupToWindowMapped_FirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Resident memory once the window is up and nothing happens (3 s after mapping).
void BM_IdleResidentMemory(benchmark::State& state) {
    auto& rig = StartupRig::get();
    long zuvo_kb = 0, minimal_kb = 0;
    for (auto _ : state) {
        std::unique_ptr<test::ChildProcess> p;
        rig.start_until_mapped({rig.zuvo.string()}, "Vocette", p);
        std::this_thread::sleep_for(seconds(3));  // idle is the point: nothing to wait for
        zuvo_kb = rss_kb(p->pid());
        stop(p);
        rig.start_until_mapped({ZUVO_MINIMAL_WINDOW}, "minimal-window", p);
        std::this_thread::sleep_for(seconds(3));
        minimal_kb = rss_kb(p->pid());
        stop(p);
    }
    state.counters["zuvo_MB"] = zuvo_kb / 1024.0;
    state.counters["minimal_MB"] = minimal_kb / 1024.0;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ log messages from a thread

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Measures the processor time the UI thread spends on each event it delivers: unlike the wall
// clock, it does not count the time the thread waits for a core on a busy machine.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0 || QThread::currentThread() != thread()) {
            bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        double t0 = thread_cpu_ms();
        bool r = QApplication::notify(receiver, event);
        longest_event_cpu_ms = std::max(longest_event_cpu_ms, thread_cpu_ms() - t0);
        --depth_;
        return r;
    }
    double longest_event_cpu_ms = 0;

private:
    int depth_ = 0;
};

TimingApplication* timing_app = nullptr;

struct WindowRig {
    test::TempDir dir;
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::unique_ptr<VocetteGUI> window;

    WindowRig() {
        test::init_test_logging(dir.path());
        install_settings(Settings{});
        RecognizerParts parts;
        parts.engine = std::make_shared<test::ScriptedEngine>("offline speech", false);
        parts.keyboard = std::make_shared<FakeKeyboard>();
        parts.clipboard = std::make_shared<FakeClipboard>();
        parts.database = std::make_shared<Database>(dir / "zuvo.db");
        parts.app_tracker = std::make_shared<AppTracker>(
            make_x11_application_list(std::make_shared<FakeRunner>(), std::make_shared<FakeProcessList>()));
        recognizer = std::make_unique<SpeechRecognizer>([](const std::string&) {}, parts);
        MainWindowServices services;
        services.make_hotkey_listener = [] { return std::make_unique<FakeHotkeyListener>(); };
        services.accessibility_trusted = [] { return std::optional<bool>(); };
        services.track = [](const std::string&, const std::string&) {};
        services.store = parts.database;
        services.resource_dir = fs::path(ZUVO_RESOURCES);
        window = std::make_unique<VocetteGUI>(*recognizer, services);
        window->toggle_logs_expand();  // the log on screen: the costly case
        window->show();
    }
};

// `count` messages of `size` characters logged from another thread. Reports the time until the
// last one is on screen; as max_stall_ms, the longest the UI thread went without turning its event
// loop (a 1 ms timer's largest gap, which on a loaded machine includes waiting for a core); and as
// max_event_cpu_ms, the most processor time the UI thread spent on one event.
void log_burst(benchmark::State& state, int count, size_t size) {
    WindowRig rig;
    double worst_stall = 0;
    int round = 0;
    timing_app->longest_event_cpu_ms = 0;
    for (auto _ : state) {
        ++round;
        const QString tag = "round " + QString::number(round) + " last";
        QTextDocument* document = rig.window->findChild<QTextEdit*>("log_area")->document();
        QEventLoop loop;
        QElapsedTimer since_tick;
        double max_gap = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            max_gap = std::max(max_gap, since_tick.nsecsElapsed() / 1e6);
            since_tick.restart();
            if (document->lastBlock().text().startsWith(tag)) loop.quit();
        });
        since_tick.start();
        tick.start();
        auto t0 = steady_clock::now();
        std::thread producer([&] {
            std::string body(size, 'x');
            for (int i = 0; i + 1 < count; ++i) rig.window->log_message(std::to_string(i) + " " + body);
            rig.window->log_message(tag.toStdString() + " " + body);
        });
        loop.exec();
        state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
        producer.join();
        worst_stall = std::max(worst_stall, max_gap);
    }
    state.counters["max_stall_ms"] = worst_stall;
    state.counters["max_event_cpu_ms"] = timing_app->longest_event_cpu_ms;
}

void BM_TenThousandLogMessagesFromAnotherThread(benchmark::State& state) { log_burst(state, 10000, 60); }
BENCHMARK(BM_TenThousandLogMessagesFromAnotherThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OneMegabyteLogMessageFromAnotherThread(benchmark::State& state) { log_burst(state, 1, 1 << 20); }
BENCHMARK(BM_OneMegabyteLogMessageFromAnotherThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The in-process window draws offscreen; the programs started above use their own X server.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TimingApplication app(argc, argv);
    timing_app = &app;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
