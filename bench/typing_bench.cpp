// From the recognized event to the last character of a ten-word phrase in the receiving window:
// X11 (Xvfb, xterm, libxdo), a wlroots session (headless sway, foot, wtype) and GNOME (headless
// mutter, a GTK 4 window, the real remote-desktop portal), in the same run; each with a phrase of
// ASCII words and one with non-Latin words (which the portal pastes). Each figure is the whole
// path of a phrase: the open-application list, the hand-over to the store and the typing, up to
// the receiving program having the last character.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>


#include "desktop_session.h"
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
const std::string kNonLatinPhrase = "please send the квартальный отчёт to the whole команда before friday";

// One phrase after another into the receiving window, each on a line of its own.
class PhraseTyper {
public:
    PhraseTyper(std::string phrase, std::shared_ptr<Keyboard> keyboard, std::shared_ptr<AppTracker> tracker,
                std::filesystem::path typed)
        : phrase_(std::move(phrase)), typed_(std::move(typed)) {
        test::init_test_logging(dir_.path());
        RecognizerParts parts;
        parts.engine = std::make_shared<test::ScriptedEngine>("offline speech", false);
        parts.keyboard = std::move(keyboard);
        parts.clipboard = std::make_shared<FakeClipboard>();
        parts.app_tracker = std::move(tracker);
        parts.database = std::make_shared<Database>(dir_ / "zuvo.db");
        recognizer_ = std::make_unique<SpeechRecognizer>([](const std::string&) {}, parts);
        recognizer_->set_writing_enabled(true);
        recognizer_->start();
    }
    ~PhraseTyper() {
        recognizer_->wait_until_phrases_stored(seconds(10));
        recognizer_->stop();
    }

    // Seconds from the recognized event to the phrase's last character in the window; absent when
    // it did not arrive (`what` then says what did).
    std::optional<double> once(std::string& what) {
        RecognitionEventArgs event;
        event.result.text = phrase_;
        expected_ += phrase_;
        auto start = steady_clock::now();
        recognizer_->handle_result(event);
        while (test::read_file(typed_) != expected_) {
            if (steady_clock::now() - start > seconds(20)) {
                what = "the phrase did not arrive: '" + test::read_file(typed_) + "'";
                return std::nullopt;
            }
            std::this_thread::sleep_for(microseconds(200));
        }
        const duration<double> took = steady_clock::now() - start;
        // The next phrase on a line of its own, outside the measured time.
        RecognitionEventArgs enter;
        enter.result.text = "zuvo, press enter";
        recognizer_->handle_result(enter);
        expected_ += "\n";
        while (test::read_file(typed_) != expected_) std::this_thread::sleep_for(milliseconds(1));
        return took.count();
    }

private:
    test::TempDir dir_;
    std::string phrase_;
    std::filesystem::path typed_;
    std::string expected_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
};

void report_median(benchmark::State& state, std::vector<double> times_ms) {
    std::sort(times_ms.begin(), times_ms.end());
    if (!times_ms.empty()) state.counters["median_ms"] = times_ms[times_ms.size() / 2];
}

void measure(benchmark::State& state, const std::string& phrase, std::shared_ptr<Keyboard> keyboard,
             std::shared_ptr<AppTracker> tracker, const std::filesystem::path& typed) {
    PhraseTyper typer(phrase, std::move(keyboard), std::move(tracker), typed);
    std::vector<double> times_ms;
    for (auto _ : state) {
        std::string what;
        auto took = typer.once(what);
        if (!took) {
            state.SkipWithError(what.c_str());
            return;
        }
        state.SetIterationTime(*took);
        times_ms.push_back(*took * 1000);
    }
    report_median(state, times_ms);
}

void BM_RecognizedToTypedX11(benchmark::State& state, const std::string& phrase) {
    test::XSession x;
    test::TempDir dir;
    auto typed = dir / "typed.txt";
    x.open_xterm_writing_to(typed);
    setenv("DISPLAY", x.display().c_str(), 1);
    auto runner = std::make_shared<PosixRunner>();
    measure(state, phrase, make_x11_keyboard(),
            std::make_shared<AppTracker>(make_x11_application_list(runner, std::make_shared<ProcFsProcessList>())), typed);
}
BENCHMARK_CAPTURE(BM_RecognizedToTypedX11, ascii, kPhrase)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);
BENCHMARK_CAPTURE(BM_RecognizedToTypedX11, non_latin, kNonLatinPhrase)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);

void BM_RecognizedToTypedSway(benchmark::State& state, const std::string& phrase) {
    test::SwaySession sway;
    auto typed = sway.dir() / "typed.txt";
    sway.open_foot_writing_to(typed);
    // wtype, started from here, joins the session as its clients do.
    for (const auto& [k, v] : sway.env())
        if (k == "WAYLAND_DISPLAY" || k == "XDG_RUNTIME_DIR") setenv(k.c_str(), v.c_str(), 1);
    auto runner = std::make_shared<PosixRunner>();
    measure(state, phrase, make_wtype_keyboard(runner),
            std::make_shared<AppTracker>(with_fallback(make_sway_application_list(sway.env().at("SWAYSOCK")),
                                                       make_x11_application_list(runner, std::make_shared<ProcFsProcessList>(), false),
                                                       "wmctrl")),
            typed);
}
BENCHMARK_CAPTURE(BM_RecognizedToTypedSway, ascii, kPhrase)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);
BENCHMARK_CAPTURE(BM_RecognizedToTypedSway, non_latin, kNonLatinPhrase)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);

// The portal takes calls only from the session's user (it looks into the caller's /proc entry), so
// the typing runs in a child process as that user, one phrase for each byte this process sends,
// and each answer comes back as the seconds it took (negative: it did not arrive).
void BM_RecognizedToTypedGnomePortal(benchmark::State& state, const std::string& phrase) {
    test::DesktopSession gnome(test::Desktop::Gnome);
    auto typed = gnome.dir() / "typed.txt";
    gnome.open_receiver(typed);
    auto user = test::unprivileged_user();
    int to_child[2], from_child[2];
    if (!user || ::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
        state.SkipWithError("no session user or pipes");
        return;
    }
    const auto env = gnome.env();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) ::_exit(125);
        // A process that changed its user is closed to others until it says otherwise, and the portal
        // reads its /proc entry.
        ::prctl(PR_SET_DUMPABLE, 1);
        for (const auto& [name, value] : env) value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
        int status = 0;
        try {
            auto runner = std::make_shared<PosixRunner>();
            auto keyboard = make_portal_keyboard(start_remote_desktop("", std::chrono::minutes(1)), make_wl_clipboard(runner));
            PhraseTyper typer(phrase, keyboard,
                              std::make_shared<AppTracker>(
                                  make_x11_application_list(runner, std::make_shared<ProcFsProcessList>())),
                              typed);
            char go = 0;
            while (::read(to_child[0], &go, 1) == 1) {
                std::string what;
                const double took = typer.once(what).value_or(-1);
                if (took < 0) std::fprintf(stderr, "%s\n", what.c_str());
                if (::write(from_child[1], &took, sizeof took) != sizeof took) break;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
        ::_exit(status);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The user's click on Share.
    if (!gnome.answer_dialog(true)) state.SkipWithError("the remote-desktop dialog did not come");
    std::vector<double> times_ms;
    for (auto _ : state) {
        if (state.error_occurred()) break;
        const char go = 1;
        double took = -1;
        if (::write(to_child[1], &go, 1) != 1 || ::read(from_child[0], &took, sizeof took) != sizeof took || took < 0) {
            state.SkipWithError("the phrase did not arrive");
            break;
        }
        state.SetIterationTime(took);
        times_ms.push_back(took * 1000);
    }
    ::close(to_child[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(from_child[0]);
    report_median(state, times_ms);
}
BENCHMARK_CAPTURE(BM_RecognizedToTypedGnomePortal, ascii, kPhrase)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);
BENCHMARK_CAPTURE(BM_RecognizedToTypedGnomePortal, non_latin, kNonLatinPhrase)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
