#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "dictation/speech_recognizer.h"
#include "platform/fake.h"
#include "platform/posix.h"
#include "scripted_engine.h"
#include "speech/local.h"
#include "speech_audio.h"
#include "test_util.h"
#include "x_session.h"

namespace {

using namespace std::chrono;
using namespace zuvo;

// The recognizer on the scripted engine with a real store, no pauses between words, and the
// keyboard and tracker given.
RecognizerParts scripted_parts(const test::TempDir& dir, std::shared_ptr<Keyboard> keyboard,
                               std::shared_ptr<AppTracker> tracker) {
    RecognizerParts parts;
    parts.engine = std::make_shared<test::ScriptedEngine>("offline speech", false);
    parts.keyboard = std::move(keyboard);
    parts.clipboard = std::make_shared<FakeClipboard>();
    parts.app_tracker = std::move(tracker);
    parts.database = std::make_shared<Database>(dir / "zuvo.db");
    parts.sleep = [](duration<double>) {};
    return parts;
}

RecognitionEventArgs ten_word_phrase() {
    RecognitionEventArgs event;
    event.result.text = "please send the quarterly report to the whole team before friday";
    return event;
}

// One dictated phrase through the recognizer: command detection, the open-application list (its
// tools answered by a fake, their output parsed for real), the store (a real SQLite file), the
// counters and the start of typing on a keyboard that costs nothing.
void BM_PhraseHandling(benchmark::State& state) {
    test::TempDir dir;
    test::init_test_logging(dir.path());
    auto runner = std::make_shared<FakeRunner>();
    runner->answers["which xdotool"] = {0, false, "/usr/bin/xdotool\n", ""};
    runner->answers["xdotool search --onlyvisible --class "] = {0, false, "101\n102\n", ""};
    runner->answers["xdotool getwindowpid 101"] = {0, false, "11\n", ""};
    runner->answers["xdotool getwindowpid 102"] = {0, false, "12\n", ""};
    runner->answers["wmctrl -x -l"] = {0, false, "0x1 0 xterm.XTerm h ~\n0x2 0 Navigator.Firefox h x\n", ""};
    auto processes = std::make_shared<FakeProcessList>();
    processes->processes = {{11, "xterm"}, {12, "firefox"}};

    SpeechRecognizer recognizer([](const std::string&) {},
                                scripted_parts(dir, std::make_shared<FakeKeyboard>(),
                                               std::make_shared<AppTracker>(make_x11_application_list(runner, processes))));
    recognizer.set_writing_enabled(true);
    recognizer.start();
    const RecognitionEventArgs event = ten_word_phrase();
    // The phrase is stored on the writer's thread; its cost is counted all the same.
    for (auto _ : state) {
        recognizer.handle_result(event);
        recognizer.wait_until_phrases_stored(seconds(10));
    }
    recognizer.stop();
}
// Median over repetitions of 50 phrases each.
BENCHMARK(BM_PhraseHandling)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(9)->DisplayAggregatesOnly(true);

// From the recognized event to the first key pressed, with the real X11 open-application tracker
// (xdotool, wmctrl, /proc) over 30 open windows under Xvfb: what the user waits before typing
// begins. Counter median_ms; the label names the applications stored with the last phrase.
void BM_RecognizedToFirstKeyX11(benchmark::State& state) {
    test::XSession x;
    std::vector<std::unique_ptr<test::ChildProcess>> windows;
    for (int i = 0; i < 30; ++i)
        windows.push_back(std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"xterm", "-title", "open-" + std::to_string(i), "-e", "sleep", "600"}, x.env()));
    const bool all_up = test::wait_until([&] {
        const std::string list = x.run({"wmctrl", "-l"});
        return std::count(list.begin(), list.end(), '\n') >= 30;
    });
    if (!all_up) {
        state.SkipWithError("the 30 windows did not come up");
        return;
    }
    setenv("DISPLAY", x.display().c_str(), 1);

    test::TempDir dir;
    test::init_test_logging(dir.path());
    std::mutex m;
    std::optional<steady_clock::time_point> first_key;
    auto keyboard = std::make_shared<FakeKeyboard>();
    keyboard->on_call = [&](const std::string&) {
        std::lock_guard lock(m);
        if (!first_key) first_key = steady_clock::now();
    };
    RecognizerParts parts = scripted_parts(
        dir, keyboard,
        std::make_shared<AppTracker>(
            make_x11_application_list(std::make_shared<PosixRunner>(), std::make_shared<ProcFsProcessList>())));
    SpeechRecognizer recognizer([](const std::string&) {}, parts);
    recognizer.set_writing_enabled(true);
    recognizer.start();
    const RecognitionEventArgs event = ten_word_phrase();
    std::vector<double> times_ms;
    for (auto _ : state) {
        {
            std::lock_guard lock(m);
            first_key.reset();
        }
        const auto start = steady_clock::now();
        recognizer.handle_result(event);
        steady_clock::time_point key_at;
        {
            std::lock_guard lock(m);
            key_at = first_key.value_or(steady_clock::now());
        }
        const duration<double> took = key_at - start;
        state.SetIterationTime(took.count());
        times_ms.push_back(took.count() * 1000);
        // The phrase's store write (and anything it waits for) ends outside the measured time.
        state.PauseTiming();
        recognizer.wait_until_phrases_stored(seconds(30));
        state.ResumeTiming();
    }
    recognizer.stop();
    std::sort(times_ms.begin(), times_ms.end());
    if (!times_ms.empty()) state.counters["median_ms"] = times_ms[times_ms.size() / 2];
    const auto rows = parts.database->get_unprocessed_logs(1000);
    if (!rows.empty()) state.SetLabel("stored with: " + rows.back().application_name.value_or("(none)"));
}
BENCHMARK(BM_RecognizedToFirstKeyX11)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9)->Repetitions(1);

// Thirty seconds of speech, made once.
const std::vector<int16_t>& thirty_seconds_of_speech() {
    static std::vector<int16_t> samples = [] {
        test::TempDir dir;
        std::vector<int16_t> all;
        const char* sentences[] = {
            "hello world this is a test of dictation",
            "please send the quarterly report to the whole team before friday",
            "the meeting about the new product starts at ten in the morning",
            "remember to buy milk bread and some fresh fruit on the way home",
        };
        for (int i = 0; all.size() < 30u * kInputSampleRate; ++i) {
            auto wav = dir / (std::to_string(i) + ".wav");
            test::make_speech_wav(sentences[i % 4], wav, 0.6);
            auto s = test::read_wav_samples(wav);
            all.insert(all.end(), s.begin(), s.end());
        }
        all.resize(30u * kInputSampleRate);
        return all;
    }();
    return samples;
}

// Recognition speed of the offline engine, audio fed as fast as it is taken.
void BM_LocalRecognition30s(benchmark::State& state) {
    const auto& speech = thirty_seconds_of_speech();
    size_t phrases = 0;
    for (auto _ : state) {
        LocalDecoder decoder;
        auto start = steady_clock::now();
        phrases = decoder.feed(speech.data(), speech.size()).size() + decoder.finish().size();
        state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
    }
    state.counters["phrases"] = static_cast<double>(phrases);
    state.counters["audio_s"] = 30;
}
BENCHMARK(BM_LocalRecognition30s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A microphone stand-in: the samples at real-time pace, then silence, noting when the last sound
// was handed over.
class PacedSamples : public AudioSource {
public:
    PacedSamples(const std::vector<int16_t>& samples, size_t speech_end) : samples_(samples), speech_end_(speech_end) {}
    void open() override { start_ = steady_clock::now(); }
    size_t read(int16_t* out, size_t frames) override {
        std::unique_lock lock(mutex_);
        auto due = start_ + microseconds((delivered_ + frames) * 1'000'000 / kInputSampleRate);
        wake_.wait_until(lock, due, [&] { return closed_; });
        if (closed_) return 0;
        for (size_t i = 0; i < frames; ++i) out[i] = delivered_ + i < samples_.size() ? samples_[delivered_ + i] : 0;
        if (delivered_ < speech_end_ && delivered_ + frames >= speech_end_) speech_end_at = steady_clock::now();
        delivered_ += frames;
        return frames;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake_.notify_all();
    }
    std::atomic<steady_clock::time_point> speech_end_at{};

private:
    const std::vector<int16_t>& samples_;
    size_t speech_end_;
    steady_clock::time_point start_;
    size_t delivered_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closed_ = false;
};

// The clips both offline measurements use: phrases spoken by espeak-ng, and the read speech and
// card names pocketsphinx ships as its own test recordings (pocketsphinx-testdata), with what was said.
struct Clip {
    std::string name;
    std::vector<int16_t> samples;
    std::string said;
};

const std::vector<Clip>& clips() {
    static const std::vector<Clip> all = [] {
        std::vector<Clip> out;
        test::TempDir dir;
        const char* spoken[] = {
            "please send the quarterly report to the whole team",
            "hello world this is a test of dictation",
            "the meeting about the new product starts at ten in the morning",
            "remember to buy milk bread and some fresh fruit on the way home",
            "can you call me back after lunch",
            "we need three more chairs in the conference room",
            "the weather is nice today so let us go for a walk",
            "open the door and turn on the lights",
        };
        int n = 0;
        for (const char* text : spoken) {
            const auto wav = dir / (std::to_string(n) + ".wav");
            test::make_speech_wav(text, wav, 0.0);
            out.push_back({"espeak-" + std::to_string(n++), test::read_wav_samples(wav), text});
        }
        // Transcription lines: "<s> words </s> (file id)".
        const std::filesystem::path data = "/usr/share/pocketsphinx/test/data";
        for (const auto& [folder, list] : {std::pair{"librivox", "transcription"}, std::pair{"cards", "cards.transcription"}}) {
            std::ifstream in(data / folder / list);
            for (std::string line; std::getline(in, line);) {
                const auto open = line.rfind('('), close = line.rfind(')');
                const auto s_end = line.find("</s>");
                if (open == std::string::npos || close == std::string::npos || s_end == std::string::npos) continue;
                const std::string id = line.substr(open + 1, close - open - 1);
                const auto wav = data / folder / (id + ".wav");
                if (!std::filesystem::exists(wav)) continue;
                out.push_back({std::string(folder) + "-" + id, test::read_wav_samples(wav), line.substr(3, s_end - 3)});
            }
        }
        return out;
    }();
    return all;
}

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Word-level edit distance: substitutions, insertions and deletions.
size_t word_errors(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
    std::vector<size_t> row(heard.size() + 1);
    for (size_t j = 0; j <= heard.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= said.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= heard.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

// The offline engine's word error rate over every clip (counters: wer_percent, words), each clip
// fed as fast as it is taken and followed by two seconds of silence.
void BM_OfflineWordErrorRate(benchmark::State& state) {
    size_t errors = 0, words = 0;
    for (auto _ : state) {
        errors = words = 0;
        LocalDecoder decoder;
        for (const auto& clip : clips()) {
            std::vector<int16_t> samples = clip.samples;
            samples.resize(samples.size() + 2 * kInputSampleRate, 0);
            std::string heard;
            for (auto& text : decoder.feed(samples.data(), samples.size())) heard += text + " ";
            for (auto& text : decoder.finish()) heard += text + " ";
            const auto said = words_of(clip.said);
            errors += word_errors(said, words_of(heard));
            words += said.size();
        }
    }
    state.counters["wer_percent"] = 100.0 * static_cast<double>(errors) / static_cast<double>(words);
    state.counters["words"] = static_cast<double>(words);
    state.counters["clips"] = static_cast<double>(clips().size());
}
BENCHMARK(BM_OfflineWordErrorRate)->Unit(benchmark::kMillisecond)->Iterations(1);

// From the last sound of a phrase to the recognized event, live at real-time pace. Argument: the
// clip: 0 is the espeak-ng phrase this figure has always been measured on, the others are clips of
// the error rate as well.
void BM_EndOfSpeechToRecognized(benchmark::State& state) {
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= clips().size()) {
        state.SkipWithError("no such clip (is pocketsphinx-testdata installed?)");
        return;
    }
    const Clip& clip = clips()[index];
    state.SetLabel(clip.name);
    std::vector<int16_t> samples = clip.samples;
    size_t end = samples.size();
    while (end > 0 && std::abs(samples[end - 1]) < 200) --end;  // the last audible sample
    samples.resize(end + 2 * kInputSampleRate, 0);

    for (auto _ : state) {
        PacedSamples* source = nullptr;
        auto recognizer = make_local_recognizer({}, [&](const std::string&) {
            auto s = std::make_unique<PacedSamples>(samples, end);
            source = s.get();
            return s;
        });
        std::mutex m;
        std::condition_variable cv;
        std::optional<steady_clock::time_point> recognized_at;
        // A read sentence may hold pauses that end a phrase early: the phrase measured is the
        // first one delivered after the last sound.
        recognizer->recognized = [&](const RecognitionEventArgs&) {
            const bool after_last_sound = source && source->speech_end_at.load() != steady_clock::time_point{};
            std::lock_guard lock(m);
            if (!recognized_at && after_last_sound) recognized_at = steady_clock::now();
            cv.notify_all();
        };
        recognizer->start_continuous_recognition();
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, seconds(30), [&] { return recognized_at.has_value(); });
        }
        // Read before stopping: the source belongs to the recognition session and ends with it.
        const steady_clock::time_point speech_end = source ? source->speech_end_at.load() : steady_clock::time_point{};
        recognizer->stop_continuous_recognition();
        if (!recognized_at) {
            state.SkipWithError("nothing recognised");
            break;
        }
        if (speech_end == steady_clock::time_point{} || *recognized_at < speech_end) {
            state.SkipWithError("the phrase was recognised before its last sound was heard");
            break;
        }
        state.SetIterationTime(duration<double>(*recognized_at - speech_end).count());
    }
}
// Clip 0 is the phrase this figure has always been measured on; 13 is card names from
// pocketsphinx's own recordings (its read sentences end phrases at pauses before their last sound).
// One phrase per repetition, so that the median is over phrases: a busy machine delays some of
// them by far more than the rest.
BENCHMARK(BM_EndOfSpeechToRecognized)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(13)
    ->Iterations(1)
    ->Repetitions(9)
    ->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
