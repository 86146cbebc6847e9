// From the recognized event to the last character of a ten-word phrase in the receiving terminal:
// X11 (Xvfb, xterm, libxdo) and a Wayland session (headless sway, foot, wtype), in the same run.
// Each figure is the whole path of a phrase: the open-application list, the hand-over to the
// store and the typing, up to the terminal's program having read the last character.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "dictation/speech_recognizer.h"
#include "platform/application_list.h"
#include "platform/factories.h"
#include "platform/fake.h"
#include "platform/keyboard.h"
#include "platform/posix.h"
#include "scripted_engine.h"
#include "sway_session.h"
#include "test_util.h"
#include "x_session.h"

namespace {

using namespace std::chrono;
using namespace zuvo;

const std::string kPhrase = "please send the quarterly report to the whole team before friday";

void measure(benchmark::State& state, std::shared_ptr<Keyboard> keyboard, std::shared_ptr<AppTracker> tracker,
             const std::filesystem::path& typed) {
    test::TempDir dir;
    test::init_test_logging(dir.path());
    RecognizerParts parts;
    parts.engine = std::make_shared<test::ScriptedEngine>("offline speech", false);
    parts.keyboard = std::move(keyboard);
    parts.clipboard = std::make_shared<FakeClipboard>();
    parts.app_tracker = std::move(tracker);
    parts.database = std::make_shared<Database>(dir / "zuvo.db");
    SpeechRecognizer recognizer([](const std::string&) {}, parts);
    recognizer.set_writing_enabled(true);
    recognizer.start();
    RecognitionEventArgs event;
    event.result.text = kPhrase;
    RecognitionEventArgs enter;
    enter.result.text = "zuvo, press enter";
    std::string expected;
    std::vector<double> times_ms;
    for (auto _ : state) {
        expected += kPhrase;
        auto start = steady_clock::now();
        recognizer.handle_result(event);
        while (test::read_file(typed) != expected) {
            if (steady_clock::now() - start > seconds(20)) {
                state.SkipWithError(("the phrase did not arrive: '" + test::read_file(typed) + "'").c_str());
                recognizer.stop();
                return;
            }
            std::this_thread::sleep_for(microseconds(200));
        }
        const duration<double> took = steady_clock::now() - start;
        state.SetIterationTime(took.count());
        times_ms.push_back(took.count() * 1000);
        // The next phrase on a line of its own, outside the measured time.
        recognizer.handle_result(enter);
        expected += "\n";
        while (test::read_file(typed) != expected) std::this_thread::sleep_for(milliseconds(1));
    }
    recognizer.wait_until_phrases_stored(seconds(10));
    recognizer.stop();
    std::sort(times_ms.begin(), times_ms.end());
    if (!times_ms.empty()) state.counters["median_ms"] = times_ms[times_ms.size() / 2];
}

void BM_RecognizedToTypedX11(benchmark::State& state) {
    test::XSession x;
    test::TempDir dir;
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    setenv("DISPLAY", x.display().c_str(), 1);
    auto runner = std::make_shared<PosixRunner>();
    measure(state, make_x11_keyboard(),
            std::make_shared<AppTracker>(make_x11_application_list(runner, std::make_shared<ProcFsProcessList>())), typed);
}
BENCHMARK(BM_RecognizedToTypedX11)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);

void BM_RecognizedToTypedSway(benchmark::State& state) {
    test::SwaySession sway;
    auto typed = sway.dir() / "typed.txt";
    sway.open_foot_writing_to(typed);
    // wtype, started from here, joins the session as its clients do.
    for (const auto& [k, v] : sway.env())
        if (k == "WAYLAND_DISPLAY" || k == "XDG_RUNTIME_DIR") setenv(k.c_str(), v.c_str(), 1);
    auto runner = std::make_shared<PosixRunner>();
    measure(state, make_wtype_keyboard(runner),
            std::make_shared<AppTracker>(with_fallback(make_sway_application_list(sway.env().at("SWAYSOCK")),
                                                       make_x11_application_list(runner, std::make_shared<ProcFsProcessList>(), false),
                                                       "wmctrl")),
            typed);
}
BENCHMARK(BM_RecognizedToTypedSway)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
