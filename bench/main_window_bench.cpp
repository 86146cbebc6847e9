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

#include <ctime>
#include <fstream>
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

    std::map<std::string, std::string> env() const {
        auto e = x.env();
        e["HOME"] = home.path().string();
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
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
        }
        auto t0 = steady_clock::now();
        process = std::make_unique<test::ChildProcess>(argv, env());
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

void BM_StartupToWindowMapped_MinimalQtProgram(benchmark::State& state) {
    auto& rig = StartupRig::get();
    for (auto _ : state) {
        std::unique_ptr<test::ChildProcess> p;
        state.SetIterationTime(rig.start_until_mapped({ZUVO_MINIMAL_WINDOW}, "minimal-window", p).count());
        stop(p);
    }
}
BENCHMARK(BM_StartupToWindowMapped_MinimalQtProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly();

void BM_StartupToWindowMapped_InstalledZuvo(benchmark::State& state) {
    auto& rig = StartupRig::get();
    for (auto _ : state) {
        std::unique_ptr<test::ChildProcess> p;
        state.SetIterationTime(rig.start_until_mapped({rig.zuvo.string()}, "Vocette", p).count());
        stop(p);
    }
}
BENCHMARK(BM_StartupToWindowMapped_InstalledZuvo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly();

// Another installed zuvo to compare with (an older build, say), named by ZUVO_BENCH_OTHER_ZUVO.
void BM_StartupToWindowMapped_OtherZuvo(benchmark::State& state) {
    const char* other = std::getenv("ZUVO_BENCH_OTHER_ZUVO");
    if (!other || !*other) {
        state.SkipWithError("set ZUVO_BENCH_OTHER_ZUVO to the zuvo executable of another installation");
        for (auto _ : state) {
        }
        return;
    }
    auto& rig = StartupRig::get();
    for (auto _ : state) {
        std::unique_ptr<test::ChildProcess> p;
        state.SetIterationTime(rig.start_until_mapped({other}, "Vocette", p).count());
        stop(p);
    }
}
BENCHMARK(BM_StartupToWindowMapped_OtherZuvo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly();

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
        parts.app_tracker = std::make_shared<AppTracker>("linux", std::make_shared<FakeRunner>(),
                                                         std::make_shared<FakeProcessList>(), nullptr);
        recognizer = std::make_unique<SpeechRecognizer>([](const std::string&) {}, parts);
        MainWindowServices services;
        services.make_hotkey_listener = [] { return std::make_unique<FakeHotkeyListener>(); };
        services.accessibility_trusted = [] { return std::optional<bool>(); };
        services.track = [](const std::string&, const std::string&) {};
        services.make_ai_processor = [](std::shared_ptr<const Database>, LogCallback) { return std::unique_ptr<AIProcessor>(); };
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
