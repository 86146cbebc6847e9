// The offline Whisper engine's parts and whole phrases, with whisper-tiny and whisper-base: the
// log-mel front end, the encoder on the utterance's length against the padded 30 s, one decoder
// step and the vocabulary projection in it, 3-s and 10-s espeak-ng phrases end to end, and the
// word error rate on the LibriVox clips both ways. The models are fetched into the build folder's
// hub cache on the first run. Argument "threads": OpenBLAS threads (0: every core).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/whisper/transcriber.h"
#include "speech_audio.h"
#include "test_util.h"

using namespace zuvo;
using namespace zuvo::whisper;

namespace {

const char* const model_names[] = {"openai/whisper-tiny", "openai/whisper-base"};
const std::filesystem::path librivox = "/usr/share/pocketsphinx/test/data/librivox";

EnvLookup bench_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        if (name == "HF_HUB_CACHE") return std::string(ZUVO_BENCH_HF_CACHE);
        return std::nullopt;
    };
}

// One model in memory at a time, so that the resident-memory counters are that model's.
Transcriber& transcriber(int model) {
    static int which = -1;
    static std::unique_ptr<Transcriber> loaded;
    if (which != model) {
        loaded.reset();
        loaded = Transcriber::load(find_model(model_names[model], bench_env()));
        which = model;
    }
    return *loaded;
}

std::vector<float> to_float(const std::vector<int16_t>& samples) {
    std::vector<float> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) pcm[i] = samples[i] / 32768.0f;
    return pcm;
}

struct Phrase {
    std::string said;
    std::vector<float> pcm;
};

// 0: about 3 s, 1: about 10 s of espeak-ng speech, no silence after it.
const Phrase& phrase(int which) {
    static const std::vector<Phrase> phrases = [] {
        const char* texts[] = {
            "hello world this is a test of dictation",
            "please send the quarterly report to the whole team before the meeting on friday, and remember to "
            "include the sales figures from last month together with a short summary"};
        test::TempDir dir;
        std::vector<Phrase> out;
        for (const char* text : texts) {
            const auto wav = dir.path() / "phrase.wav";
            test::make_speech_wav(text, wav, 0.0);
            out.push_back({text, to_float(test::read_wav_samples(wav))});
        }
        return out;
    }();
    return phrases[which];
}

struct Clip {
    std::string said;
    std::vector<float> pcm;
};

const std::vector<Clip>& clips() {
    static const std::vector<Clip> all = [] {
        std::vector<Clip> out;
        std::ifstream in(librivox / "transcription");
        for (std::string line; std::getline(in, line);) {
            const auto open = line.rfind('('), close = line.rfind(')'), end = line.find("</s>");
            if (open == std::string::npos || close == std::string::npos || end == std::string::npos) continue;
            const auto wav = librivox / (line.substr(open + 1, close - open - 1) + ".wav");
            out.push_back({line.substr(3, end - 3), to_float(test::read_wav_samples(wav))});
        }
        return out;
    }();
    return all;
}

// Lower-case words without punctuation; "mister" as Whisper writes it, small numbers as words.
std::vector<std::string> words_of(const std::string& text) {
    static const char* const numbers[] = {"zero", "one", "two",   "three", "four", "five",
                                          "six",  "seven", "eight", "nine", "ten"};
    std::string cleaned;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        cleaned += std::isalnum(u) || c == '\'' ? static_cast<char>(std::tolower(u)) : ' ';
    }
    std::istringstream in(cleaned);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        if (w == "mister") w = "mr";
        if (w.size() <= 2 && std::all_of(w.begin(), w.end(), ::isdigit) && std::stoi(w) <= 10) w = numbers[std::stoi(w)];
        words.push_back(w);
    }
    return words;
}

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

double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0;
}

void threads(int n) { set_blas_threads(n); }

const std::atomic<bool> no_stop{false};

// Args: seconds of audio.
void BM_Mel(benchmark::State& state) {
    const MelFrontEnd front;
    std::vector<float> pcm = phrase(1).pcm;
    pcm.resize(static_cast<size_t>(state.range(0)) * 16000);
    for (auto _ : state) benchmark::DoNotOptimize(front.compute(pcm).values.data());
}
BENCHMARK(BM_Mel)->Arg(3)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

// Args: model (0 tiny, 1 base), trimmed (1) or padded to 30 s (0), threads. The 3-s phrase.
void BM_Encoder(benchmark::State& state) {
    Transcriber& t = transcriber(static_cast<int>(state.range(0)));
    threads(static_cast<int>(state.range(2)));
    const auto& pcm = phrase(0).pcm;
    const size_t padded = state.range(1) ? pcm.size() + static_cast<size_t>(TranscribeOptions{}.trim_margin_seconds * 16000) : 480000;
    const LogMel mel = t.mel().compute(pcm, padded);
    for (auto _ : state) benchmark::DoNotOptimize(t.model().encode(mel).values.data());
    state.counters["positions"] = (mel.frames + 1) / 2;
}
BENCHMARK(BM_Encoder)
    ->ArgNames({"model", "trimmed", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}, {2, 0}})
    ->Unit(benchmark::kMillisecond);

// One decoder step after ten tokens, cross-attention over the trimmed 3-s phrase. Args: model, threads.
void BM_DecoderStep(benchmark::State& state) {
    Transcriber& t = transcriber(static_cast<int>(state.range(0)));
    threads(static_cast<int>(state.range(1)));
    const auto& pcm = phrase(0).pcm;
    const EncoderOutput enc = t.model().encode(t.mel().compute(pcm, pcm.size() + 16000));
    auto dec = t.model().start(enc);
    std::vector<float> logits(t.config().vocab_size);
    const std::vector<int> head = {50258, 50259, 50359, 50363, 15947, 1002, 11, 341, 307, 257};
    t.model().decode(*dec, head, logits);
    const int token = 1500;
    for (auto _ : state) {
        dec->truncate(static_cast<int>(head.size()));
        t.model().decode(*dec, std::span<const int>(&token, 1), logits);
    }
}
BENCHMARK(BM_DecoderStep)->ArgNames({"model", "threads"})->ArgsProduct({{0, 1}, {2, 0}})->Unit(benchmark::kMillisecond);

// The step of the decoder that maps the hidden state onto the whole vocabulary (tied
// embedding, vocab × d_model). Args: model, threads.
void BM_VocabularyProjection(benchmark::State& state) {
    Transcriber& t = transcriber(static_cast<int>(state.range(0)));
    threads(static_cast<int>(state.range(1)));
    const int d = t.config().d_model, vocab = t.config().vocab_size;
    std::vector<float> embed(static_cast<size_t>(vocab) * d, 0.01f), x(d, 0.5f), y(vocab);
    for (auto _ : state) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, vocab, d, 1.0f, embed.data(), d, x.data(), 1, 0.0f, y.data(), 1);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_VocabularyProjection)->ArgNames({"model", "threads"})->ArgsProduct({{0, 1}, {2, 0}})->Unit(benchmark::kMillisecond);

// A whole phrase from samples to text. Args: model, phrase (0: 3 s, 1: 10 s), trimmed, threads.
// Counters: words wrong, resident memory.
void BM_Phrase(benchmark::State& state) {
    Transcriber& t = transcriber(static_cast<int>(state.range(0)));
    threads(static_cast<int>(state.range(3)));
    const Phrase& p = phrase(static_cast<int>(state.range(1)));
    TranscribeOptions options;
    options.language = "en";
    options.trim_encoder = state.range(2) != 0;
    std::string text;
    for (auto _ : state) text = t.transcribe(p.pcm, options, no_stop).text;
    state.counters["word_errors"] = static_cast<double>(word_errors(words_of(p.said), words_of(text)));
    state.counters["audio_s"] = static_cast<double>(p.pcm.size()) / 16000.0;
    state.counters["rss_mb"] = status_mb("VmRSS:");
    state.SetLabel(text);
}
BENCHMARK(BM_Phrase)
    ->ArgNames({"model", "phrase", "trimmed", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}, {2, 0}})
    ->Unit(benchmark::kMillisecond);

// Word error rate on the five LibriVox clips, language detected as the engine does by default.
// Args: model, trimmed, threads. Counters: wer_percent, rtf (compute time over audio time).
void BM_LibriVox(benchmark::State& state) {
    Transcriber& t = transcriber(static_cast<int>(state.range(0)));
    threads(static_cast<int>(state.range(2)));
    TranscribeOptions options;
    options.trim_encoder = state.range(1) != 0;
    size_t errors = 0, words = 0;
    double audio = 0, busy = 0;
    for (auto _ : state) {
        errors = words = 0;
        audio = busy = 0;
        for (const Clip& c : clips()) {
            const auto start = std::chrono::steady_clock::now();
            const std::string text = t.transcribe(c.pcm, options, no_stop).text;
            busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            audio += static_cast<double>(c.pcm.size()) / 16000.0;
            const auto said = words_of(c.said);
            errors += word_errors(said, words_of(text));
            words += said.size();
        }
    }
    state.counters["wer_percent"] = 100.0 * static_cast<double>(errors) / static_cast<double>(words);
    state.counters["words"] = static_cast<double>(words);
    state.counters["rtf"] = busy / audio;
    state.counters["rss_mb"] = status_mb("VmRSS:");
    state.counters["peak_rss_mb"] = status_mb("VmHWM:");
}
BENCHMARK(BM_LibriVox)
    ->ArgNames({"model", "trimmed", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}, {2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same both ways on synthesized speech: the eight phrases of the offline engine's benchmark,
// each with the 0.3 s before and after it that the utterance cutting keeps. Args: model, trimmed.
void BM_EspeakPhrases(benchmark::State& state) {
    static const std::vector<Clip> phrases = [] {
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
        test::TempDir dir;
        std::vector<Clip> out;
        for (const char* text : spoken) {
            test::make_speech_wav(text, dir.path() / "p.wav", 0.3);
            std::vector<float> pcm(4800, 0.0f);
            const auto said = to_float(test::read_wav_samples(dir.path() / "p.wav"));
            pcm.insert(pcm.end(), said.begin(), said.end());
            out.push_back({text, pcm});
        }
        return out;
    }();
    Transcriber& t = transcriber(static_cast<int>(state.range(0)));
    threads(0);
    TranscribeOptions options;
    options.language = "en";
    options.trim_encoder = state.range(1) != 0;
    size_t errors = 0, words = 0;
    for (auto _ : state) {
        errors = words = 0;
        for (const Clip& c : phrases) {
            const auto said = words_of(c.said);
            errors += word_errors(said, words_of(t.transcribe(c.pcm, options, no_stop).text));
            words += said.size();
        }
    }
    state.counters["wer_percent"] = 100.0 * static_cast<double>(errors) / static_cast<double>(words);
    state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_EspeakPhrases)
    ->ArgNames({"model", "trimmed"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    for (const char* name : model_names) {
        const std::string command = std::string("\"") + ZUVO_FETCH_SCRIPT + "\" " + name + " \"" + ZUVO_BENCH_HF_CACHE + "\"";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not fetch %s\n", name);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
