#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>

#include "dictation/speech_recognizer.h"
#include "platform/fake.h"
#include "platform/posix.h"
#include "azure_audio.h"
#include "scripted_engine.h"
#include "speech/local.h"
#include "store/history.h"
#include "speech/vad.h"
#include "speech/whisper/model.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/transcriber.h"
#include "speech/whisper/whisper_engine.h"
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

// A keyboard that takes its time over every phrase, as a slow typing tool does.
class SlowKeyboard : public FakeKeyboard {
public:
    explicit SlowKeyboard(milliseconds per_phrase) : per_phrase_(per_phrase) {}
    void type_actions(const KeyActions& actions) override {
        std::this_thread::sleep_for(per_phrase_);
        FakeKeyboard::type_actions(actions);
    }

private:
    milliseconds per_phrase_;
};

// Two phrases delivered back to back by the engine's thread while the keyboard takes 100 ms per
// phrase: how long the engine's thread is held (its next request waits that long), and how long
// after the first phrase's delivery the second one is handled (stored). The keyboard's own time
// is not what is measured: it types both all the same. Counters engine_held_ms and
// second_handled_ms, means over the iterations.
void BM_SlowKeyboardNextPhrase(benchmark::State& state) {
    constexpr auto kTyping = milliseconds(100);
    test::TempDir dir;
    test::init_test_logging(dir.path());
    auto runner = std::make_shared<FakeRunner>();
    runner->answers["which xdotool"] = {1, false, "", ""};
    runner->answers["which wmctrl"] = {1, false, "", ""};
    auto keyboard = std::make_shared<SlowKeyboard>(kTyping);
    auto parts = scripted_parts(dir, keyboard,
                                std::make_shared<AppTracker>(make_x11_application_list(runner, std::make_shared<FakeProcessList>())));
    auto engine = std::static_pointer_cast<test::ScriptedEngine>(parts.engine);
    // Called on the writer's thread once a phrase is stored: the mark that it has been handled.
    std::mutex m;
    std::condition_variable stored_changed;
    int stored = 0;
    parts.on_first_dictation = [&](int) {
        std::lock_guard lock(m);
        ++stored;
        stored_changed.notify_all();
    };
    SpeechRecognizer recognizer([](const std::string&) {}, std::move(parts));
    recognizer.set_writing_enabled(true);
    recognizer.start();
    double held_ms = 0, handled_ms = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string first = "first phrase " + std::to_string(round);
        const std::string second = "second phrase " + std::to_string(round++);
        const auto t0 = steady_clock::now();
        engine->emit_recognized(first);
        engine->emit_recognized(second);
        const auto t1 = steady_clock::now();
        {
            std::unique_lock lock(m);
            stored_changed.wait_for(lock, seconds(10), [&] { return stored == 2 * round; });
        }
        const auto t2 = steady_clock::now();
        held_ms += duration<double, std::milli>(t1 - t0).count();
        handled_ms += duration<double, std::milli>(t2 - t0).count();
        state.SetIterationTime(duration<double>(t2 - t0).count());
        // Both are typed before the next round begins.
        test::wait_until([&] { return keyboard->typed_text().ends_with(second); });
    }
    recognizer.stop();
    state.counters["engine_held_ms"] = held_ms / static_cast<double>(state.iterations());
    state.counters["second_handled_ms"] = handled_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SlowKeyboardNextPhrase)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
    const auto rows = zuvo::History(parts.database->db_path()).phrases({}, 1, 1).first;
    if (!rows.empty()) state.SetLabel("stored with: " + rows.front().application_name.value_or("(none)"));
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

// Words as a transcript is scored: lower case, punctuation gone, hyphenated words apart, and the
// titles Whisper abbreviates written out as the LibriVox transcriptions write them.
std::vector<std::string> scored_words(const std::string& text) {
    std::string cleaned;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        cleaned += std::isalnum(u) || c == '\'' ? static_cast<char>(std::tolower(u)) : ' ';
    }
    static const std::map<std::string, std::string> spelled = {{"mr", "mister"}, {"mrs", "missus"}, {"dr", "doctor"}};
    std::vector<std::string> words;
    for (auto& w : words_of(cleaned)) {
        auto it = spelled.find(w);
        words.push_back(it == spelled.end() ? w : it->second);
    }
    return words;
}

struct ErrorCount {
    size_t errors = 0, words = 0;
    void add(const std::string& said, const std::string& heard) {
        const auto s = scored_words(said);
        errors += word_errors(s, scored_words(heard));
        words += s.size();
    }
    double percent() const { return words ? 100.0 * static_cast<double>(errors) / static_cast<double>(words) : 0.0; }
};

// The offline engine's word error rate over every clip (counters: wer_percent, words), each clip
// fed as fast as it is taken and followed by two seconds of silence.
void BM_OfflineWordErrorRate(benchmark::State& state) {
    size_t errors = 0, words = 0;
    ErrorCount librivox;
    for (auto _ : state) {
        errors = words = 0;
        librivox = {};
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
            if (clip.name.rfind("librivox-", 0) == 0) librivox.add(clip.said, heard);
        }
    }
    state.counters["wer_percent"] = 100.0 * static_cast<double>(errors) / static_cast<double>(words);
    state.counters["words"] = static_cast<double>(words);
    state.counters["clips"] = static_cast<double>(clips().size());
    // The five LibriVox clips alone, counted as the Whisper figures below count them.
    state.counters["librivox_wer_percent"] = librivox.percent();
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


// ---- The offline Whisper engine, measured beside pocketsphinx in the same run ----
//
// Models come from the build folder's hub cache, fetched on the first run. Model argument: 0
// whisper-tiny, 1 whisper-base, 2 whisper-base.en, 3 whisper-tiny.en. BLAS uses the cores this
// process may run on (run under `taskset -c 0,1` for a two-core figure).

const char* const kWhisperModels[] = {"openai/whisper-tiny", "openai/whisper-base", "openai/whisper-base.en",
                                      "openai/whisper-tiny.en"};

EnvLookup whisper_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        if (name == "HF_HUB_CACHE") return std::string(ZUVO_BENCH_HF_CACHE);
        if (name == "HOME") return std::string(std::getenv("HOME") ? std::getenv("HOME") : "/");
        return std::nullopt;
    };
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

bool ensure_whisper_model(benchmark::State& state, const std::string& name) {
    if (!whisper::model_present(name, whisper_env())) {
        const std::string cmd = std::string("'") + ZUVO_FETCH_SCRIPT + "' " + name + " '" + ZUVO_BENCH_HF_CACHE + "' >&2";
        if (std::system(cmd.c_str()) != 0 || !whisper::model_present(name, whisper_env())) {
            state.SkipWithError(("could not fetch " + name).c_str());
            return false;
        }
    }
    return true;
}

// One model loaded at a time: tiny and base together would blur the memory figure.
whisper::Transcriber* whisper_transcriber(benchmark::State& state, int model) {
    static int loaded_model = -1;
    static std::unique_ptr<whisper::Transcriber> loaded;
    if (loaded_model == model) return loaded.get();
    loaded.reset();
    loaded_model = -1;
    if (!ensure_whisper_model(state, kWhisperModels[model])) return nullptr;
    loaded = whisper::Transcriber::load(whisper::find_model(kWhisperModels[model], whisper_env()));
    whisper::set_blas_threads(usable_cores());
    loaded_model = model;
    return loaded.get();
}

double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0;
}

// The error rate of the Whisper engine as it runs: each clip (followed by two seconds of silence)
// cut into utterances with the engine's voice-activity settings and the given hangover, each
// utterance of enough voice transcribed with the engine's options (language detected, no prompt).
// Counters: librivox_wer_percent (the five LibriVox clips), espeak_wer_percent, all_wer_percent
// (every clip, as wer_percent of the pocketsphinx figure), rtf (inference time over audio time,
// LibriVox), utterances. Arguments: model, hangover in ms, trimmed encoder (1) or padded (0), the
// trimmed encoder's margin of silence in ms.
void BM_WhisperWordErrorRate(benchmark::State& state) {
    const int model = static_cast<int>(state.range(0));
    whisper::Transcriber* t = whisper_transcriber(state, model);
    if (!t) return;
    VadSettings vad = whisper_vad_settings();
    vad.end_silence_ms = static_cast<int>(state.range(1));
    const int min_voiced_ms = WhisperEngineOptions{}.min_voiced_ms;
    whisper::TranscribeOptions options;
    options.trim_encoder = state.range(2) != 0;
    options.trim_margin_seconds = static_cast<double>(state.range(3)) / 1000.0;
    const std::atomic<bool> no_stop{false};
    ErrorCount librivox, espeak, all;
    double infer_s = 0, audio_s = 0;
    size_t utterances = 0;
    for (auto _ : state) {
        librivox = espeak = all = {};
        infer_s = audio_s = 0;
        utterances = 0;
        for (const auto& clip : clips()) {
            std::vector<int16_t> samples = clip.samples;
            samples.resize(samples.size() + 2 * kInputSampleRate, 0);
            VoiceActivityDetector detector(vad);
            std::vector<Utterance> cut;
            detector.feed(samples, cut);
            detector.flush(cut);
            std::string heard;
            double clip_infer = 0;
            for (const auto& u : cut) {
                if (u.voiced_ms < min_voiced_ms) continue;
                std::vector<float> pcm(u.samples.size());
                for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<float>(u.samples[i]) / 32768.0f;
                const auto began = steady_clock::now();
                heard += t->transcribe(pcm, options, no_stop).text + " ";
                clip_infer += duration<double>(steady_clock::now() - began).count();
                ++utterances;
            }
            all.add(clip.said, heard);
            if (clip.name.rfind("librivox-", 0) == 0) {
                librivox.add(clip.said, heard);
                infer_s += clip_infer;
                audio_s += static_cast<double>(clip.samples.size()) / kInputSampleRate;
            } else if (clip.name.rfind("espeak-", 0) == 0) {
                espeak.add(clip.said, heard);
            }
        }
    }
    state.SetLabel(kWhisperModels[model]);
    state.counters["librivox_wer_percent"] = librivox.percent();
    state.counters["espeak_wer_percent"] = espeak.percent();
    state.counters["all_wer_percent"] = all.percent();
    state.counters["rtf"] = audio_s > 0 ? infer_s / audio_s : 0;
    state.counters["utterances"] = static_cast<double>(utterances);
    state.counters["rss_mb"] = status_mb("VmRSS:");
}
BENCHMARK(BM_WhisperWordErrorRate)
    ->ArgNames({"model", "hangover_ms", "trim", "margin_ms"})
    ->ArgsProduct({{0, 1, 2, 3}, {700}, {1, 0}, {1000}})
    ->ArgsProduct({{0, 1, 2}, {300, 500}, {1}, {1000}})
    ->ArgsProduct({{0, 1, 3}, {700}, {1}, {2000, 4000, 8000, 15000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Dictated sentences with the pauses people make between clauses: each clause spoken by espeak-ng
// (whose own pauses are under 150 ms), joined by silence of 250, 400 or 550 ms.
struct PausedSentence {
    std::string said;
    int pause_ms;
    std::vector<int16_t> samples;
};

const std::vector<PausedSentence>& paused_sentences() {
    static const std::vector<PausedSentence> all = [] {
        const std::vector<std::vector<std::string>> sentences = {
            {"please send the quarterly report", "the sales figures", "and a short summary to the whole team"},
            {"when you have a moment", "call the dentist", "and move my appointment to friday"},
            {"the meeting starts at ten", "so bring your laptop", "and the printed slides"},
            {"if the weather is nice tomorrow", "we will go for a walk in the park"},
        };
        test::TempDir dir;
        std::map<std::string, std::vector<int16_t>> spoken;
        for (const auto& clauses : sentences)
            for (const auto& c : clauses) {
                const auto wav = dir / "clause.wav";
                test::make_speech_wav(c, wav, 0.0);
                auto s = test::read_wav_samples(wav);
                size_t b = 0, e = s.size();
                while (b < e && std::abs(s[b]) < 200) ++b;
                while (e > b && std::abs(s[e - 1]) < 200) --e;
                spoken[c] = std::vector<int16_t>(s.begin() + static_cast<std::ptrdiff_t>(b), s.begin() + static_cast<std::ptrdiff_t>(e));
            }
        std::vector<PausedSentence> out;
        for (int pause : {250, 400, 550})
            for (const auto& clauses : sentences) {
                PausedSentence p{"", pause, std::vector<int16_t>(kInputSampleRate / 2, 0)};
                for (size_t i = 0; i < clauses.size(); ++i) {
                    if (i) p.samples.resize(p.samples.size() + static_cast<size_t>(pause) * kInputSampleRate / 1000, 0);
                    const auto& c = spoken[clauses[i]];
                    p.samples.insert(p.samples.end(), c.begin(), c.end());
                    p.said += (i ? " " : "") + clauses[i];
                }
                out.push_back(std::move(p));
            }
        return out;
    }();
    return all;
}

// The hangover, the silence that ends an utterance: how the error rate and the cutting of
// sentences into separate phrases follow it, on the paused sentences above. Counters:
// wer_percent, split_percent (sentences typed as more than one phrase), per pause length
// split_250/400/550. Arguments: model, hangover in ms.
void BM_WhisperHangover(benchmark::State& state) {
    const int model = static_cast<int>(state.range(0));
    whisper::Transcriber* t = whisper_transcriber(state, model);
    if (!t) return;
    VadSettings vad = whisper_vad_settings();
    vad.end_silence_ms = static_cast<int>(state.range(1));
    const int min_voiced_ms = WhisperEngineOptions{}.min_voiced_ms;
    const std::atomic<bool> no_stop{false};
    ErrorCount errors;
    size_t split = 0;
    std::map<int, int> split_at;
    for (auto _ : state) {
        errors = {};
        split = 0;
        split_at.clear();
        for (const auto& p : paused_sentences()) {
            std::vector<int16_t> samples = p.samples;
            samples.resize(samples.size() + 2 * kInputSampleRate, 0);
            VoiceActivityDetector detector(vad);
            std::vector<Utterance> cut;
            detector.feed(samples, cut);
            detector.flush(cut);
            std::string heard;
            size_t phrases = 0;
            for (const auto& u : cut) {
                if (u.voiced_ms < min_voiced_ms) continue;
                std::vector<float> pcm(u.samples.size());
                for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<float>(u.samples[i]) / 32768.0f;
                heard += t->transcribe(pcm, {}, no_stop).text + " ";
                ++phrases;
            }
            errors.add(p.said, heard);
            if (phrases > 1) {
                ++split;
                ++split_at[p.pause_ms];
            }
        }
    }
    state.SetLabel(kWhisperModels[model]);
    state.counters["wer_percent"] = errors.percent();
    state.counters["split_percent"] = 100.0 * static_cast<double>(split) / static_cast<double>(paused_sentences().size());
    for (int pause : {250, 400, 550}) state.counters["split_" + std::to_string(pause)] = split_at[pause];
}
BENCHMARK(BM_WhisperHangover)
    ->ArgNames({"model", "hangover_ms"})
    ->ArgsProduct({{0, 1}, {200, 300, 400, 500, 600, 700}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// From the last sound of a 3-s espeak-ng phrase to the engine's recognized event, live at
// real-time pace through the real engine: the hangover and the inference. Counters: rss_mb
// (resident memory while dictating), answered_ahead (phrases whose text was ready from the run
// begun at the first pause), text (as a label). Arguments: model, hangover in ms (0: the engine's
// own), transcription begun ahead of the hangover's end (1) or not (0).
void BM_WhisperEndOfSpeechToRecognized(benchmark::State& state) {
    const int model = static_cast<int>(state.range(0));
    if (!ensure_whisper_model(state, kWhisperModels[model])) return;
    load_whisper_model(kWhisperModels[model], whisper_env());
    whisper::set_blas_threads(usable_cores());
    WhisperEngineOptions options;
    options.env = whisper_env();
    if (state.range(1) > 0) options.vad.end_silence_ms = static_cast<int>(state.range(1));
    options.speculate = state.range(2) != 0;
    auto answered_ahead = std::make_shared<std::atomic<int>>(0);
    options.on_answered_ahead = [answered_ahead] { ++*answered_ahead; };
    const Clip& clip = clips()[0];
    std::vector<int16_t> samples = clip.samples;
    size_t end = samples.size();
    while (end > 0 && std::abs(samples[end - 1]) < 200) --end;
    samples.resize(end + 2 * kInputSampleRate, 0);
    PacedSamples* source = nullptr;
    options.make_source = [&](const std::string&) {
        auto s = std::make_unique<PacedSamples>(samples, end);
        source = s.get();
        return s;
    };
    auto engine = make_whisper_engine(options);
    SpeechConfig config;
    config.whisper_model = kWhisperModels[model];
    std::string text;
    for (auto _ : state) {
        auto recognizer = engine->make_recognizer(config);
        std::mutex m;
        std::condition_variable cv;
        std::optional<steady_clock::time_point> recognized_at;
        recognizer->recognized = [&](const RecognitionEventArgs& e) {
            std::lock_guard lock(m);
            if (!recognized_at) {
                recognized_at = steady_clock::now();
                text = e.result.text;
            }
            cv.notify_all();
        };
        recognizer->start_continuous_recognition();
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, seconds(30), [&] { return recognized_at.has_value(); });
        }
        const steady_clock::time_point speech_end = source ? source->speech_end_at.load() : steady_clock::time_point{};
        state.counters["rss_mb"] = status_mb("VmRSS:");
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
    state.SetLabel(std::string(kWhisperModels[model]) + ": " + text);
    state.counters["audio_s"] = static_cast<double>(end) / kInputSampleRate;
    state.counters["answered_ahead"] = answered_ahead->load();
}
BENCHMARK(BM_WhisperEndOfSpeechToRecognized)
    ->ArgNames({"model", "hangover_ms", "ahead"})
    ->ArgsProduct({{0, 1, 2}, {0}, {1, 0}})
    ->ArgsProduct({{1}, {200, 300}, {1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->DisplayAggregatesOnly(true);

// A stop while a 30-s utterance is transcribed, the flag the engine's stop sets raised from
// another thread after the given milliseconds (in the encoder, or in decoding): from the flag to
// the transcription's return. Arguments: model, milliseconds before the stop.
void BM_WhisperStopDuringInference(benchmark::State& state) {
    const int model = static_cast<int>(state.range(0));
    whisper::Transcriber* t = whisper_transcriber(state, model);
    if (!t) return;
    const auto& speech = thirty_seconds_of_speech();
    std::vector<float> pcm(speech.size());
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<float>(speech[i]) / 32768.0f;
    bool all_stopped = true;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        steady_clock::time_point raised;
        std::thread stopper([&] {
            std::this_thread::sleep_for(milliseconds(state.range(1)));
            raised = steady_clock::now();
            stop = true;
        });
        const auto transcript = t->transcribe(pcm, {}, stop);
        const auto returned = steady_clock::now();
        stopper.join();
        all_stopped = all_stopped && transcript.stopped;
        state.SetIterationTime(std::max(0.0, duration<double>(returned - raised).count()));
    }
    if (!all_stopped) state.SkipWithError("a transcription ended before the stop");
    state.SetLabel(kWhisperModels[model]);
}
BENCHMARK(BM_WhisperStopDuringInference)
    ->ArgNames({"model", "after_ms"})
    ->ArgsProduct({{0, 1}, {200, 800}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ---- Push-to-talk: from the key's release to the first key typed ----
//
// A 3-s phrase played as the microphone; the key goes down as the input opens and comes up 0.15 s
// after the last word; the figure is from the release to the keyboard's first call. Argument: 0
// pocketsphinx, 1 whisper-base.en (the default model). Run under `taskset -c 0,1` for two cores.
void BM_PushToTalkReleaseToFirstKey(benchmark::State& state) {
    const bool whisper = state.range(0) == 1;
    test::TempDir dir;
    test::init_test_logging(dir.path());
    const auto wav = dir / "phrase.wav";
    test::make_speech_wav("please send the quarterly report to the team today", wav, 0);
    const auto spoken = std::chrono::milliseconds(test::read_wav_samples(wav).size() / 16);
    std::shared_ptr<Engine> engine;
    SpeechConfig config;
    config.audio_input = wav.string();
    if (whisper) {
        config.whisper_model = kWhisperModels[2];
        if (!ensure_whisper_model(state, config.whisper_model)) return;
        WhisperEngineOptions o;
        o.env = whisper_env();
        load_whisper_model(config.whisper_model, o.env);  // loaded at start-up, not at the key
        engine = make_whisper_engine(o);
    } else {
        engine = make_engine("local");
    }
    std::vector<double> times_ms;
    for (auto _ : state) {
        auto keyboard = std::make_shared<FakeKeyboard>();
        std::mutex mutex;
        std::condition_variable typed;
        std::optional<std::chrono::steady_clock::time_point> first;
        keyboard->on_call = [&](const std::string&) {
            std::lock_guard lock(mutex);
            if (!first) first = std::chrono::steady_clock::now();
            typed.notify_all();
        };
        RecognizerParts parts;
        parts.engine = engine;
        parts.keyboard = keyboard;
        parts.clipboard = std::make_shared<FakeClipboard>();
        parts.app_tracker = std::make_shared<AppTracker>(
            make_x11_application_list(std::make_shared<FakeRunner>(), std::make_shared<FakeProcessList>()));
        parts.database = std::make_shared<Database>(dir / "zuvo.db");
        parts.config = config;
        parts.speech_key = "";
        SpeechRecognizer recognizer([](const std::string&) {}, parts);
        recognizer.set_writing_enabled(true);
        recognizer.set_push_to_talk(true);
        const auto opened = std::chrono::steady_clock::now();
        recognizer.push_to_talk_pressed();
        std::this_thread::sleep_until(opened + spoken + std::chrono::milliseconds(150));
        const auto released = std::chrono::steady_clock::now();
        recognizer.push_to_talk_released();
        std::unique_lock lock(mutex);
        if (!typed.wait_for(lock, std::chrono::seconds(30), [&] { return first.has_value(); })) {
            state.SkipWithError("nothing was typed after the release");
            return;
        }
        const std::chrono::duration<double> took = *first - released;
        state.SetIterationTime(took.count());
        times_ms.push_back(took.count() * 1000);
    }
    std::sort(times_ms.begin(), times_ms.end());
    if (!times_ms.empty()) state.counters["median_ms"] = times_ms[times_ms.size() / 2];
    state.counters["cores"] = usable_cores();
}
BENCHMARK(BM_PushToTalkReleaseToFirstKey)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
