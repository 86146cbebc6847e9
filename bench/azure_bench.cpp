// Azure engine timings: how soon an utterance is on its way once the speaker has stopped
// (the silence window included), and what voice-activity detection costs per second of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "azure_audio.h"
#include "azure_mock.h"
#include "speech/azure.h"
#include "speech/vad.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using namespace zuvo;

// The speech is made on the first call and kept for the rest of the process, so later callers
// share one vector. The temporary folder is needed only while the samples are produced.
const std::vector<int16_t>& speech_sample() {
    static const auto samples = [] {
        test::TempDir dir;
        return test::spoken_samples(dir.path(), {"Thank you very much, see you tomorrow."}, 0, 0.3);
    }();
    return samples;
}

// Gives the position just past the last sample louder than 300 in either direction: {0, -500, 10}
// gives 2. Returns 0 when nothing is that loud or the input is empty.
size_t last_loud_sample(const std::vector<int16_t>& s) {
    for (size_t i = s.size(); i-- > 0;)
        if (std::abs(s[i]) > 300) return i + 1;
    return 0;
}

void BM_VadCostPerSecondOfAudio(benchmark::State& state) {
    // Ten seconds of speech and pauses, fed in 20 ms reads as the engine does.
    std::vector<int16_t> audio;
    // Speech and one-second gaps are appended until there are at least 160,000 samples, then the
    // surplus is cut off, so the later figures can rely on exactly ten seconds.
    while (audio.size() < 10 * 16000u) {
        audio.insert(audio.end(), speech_sample().begin(), speech_sample().end());
        const auto gap = test::silence(1.0);
        audio.insert(audio.end(), gap.begin(), gap.end());
    }
    audio.resize(10 * 16000);
    std::vector<Utterance> out;
    for (auto _ : state) {
        // A new detector for each pass keeps state left by the previous one from affecting the
        // result.
        VoiceActivityDetector vad;
        // 320 samples at 16,000 a second are 20 ms, which makes 500 reads here. The min() keeps a
        // shorter last read inside the buffer.
        for (size_t i = 0; i < audio.size(); i += 320)
            vad.feed(std::span<const int16_t>(audio.data() + i, std::min<size_t>(320, audio.size() - i)), out);
        benchmark::DoNotOptimize(out.data());
        out.clear();
    }
    // One item is one second of audio: items/s is seconds of audio handled per second.
    state.SetItemsProcessed(state.iterations() * 10);
    // The rate is audio seconds per second of run time, and kInvert turns it over. For 100
    // iterations in 0.02 s, 1000 / 0.02 is 50,000, which inverts to 0.00002 s, or 20 microseconds.
    state.counters["us_per_audio_second"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VadCostPerSecondOfAudio)->Unit(benchmark::kMicrosecond);

void BM_UtteranceEndToRequestLeaving(benchmark::State& state) {
    const std::string key = "00112233445566778899aabbccddeeff";
    test::AzureSpeechMock mock(key);
    const auto& speech = speech_sample();
    const size_t speech_end = last_loud_sample(speech);
    test::MemoryAudioSource* source = nullptr;
    AzureEngineOptions options;
    options.make_source = [&](const std::string&) {
        auto s = std::make_unique<test::MemoryAudioSource>(speech, 1.0, 3.0);  // real-time pace
        source = s.get();
        return s;
    };
    auto engine = make_azure_engine(options);
    SpeechConfig config;
    config.subscription_key = key;
    config.endpoint = mock.base_url();
    for (auto _ : state) {
        // The mock outlives the iterations and its count keeps growing, so the wait below is for
        // one arrival more than there were before.
        const size_t before = mock.arrivals(test::MockService::Recognition);
        auto recognizer = engine->make_recognizer(config);
        test::RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        if (!mock.wait_for_arrivals(test::MockService::Recognition, before + 1, 30s)) {
            state.SkipWithError("no request arrived");
            break;
        }
        events.wait_for(1, 10s);
        // Read before recognition is stopped: `source` is a bare pointer to an object handed over
        // to the engine, which may release it on stopping.
        const auto spoken_end = source->delivered_at(speech_end);
        recognizer->stop_continuous_recognition();
        // Taken after the stop, as the newest request. If a pause splits the sentence into several
        // requests, the last one is measured.
        const auto latest = mock.requests(test::MockService::Recognition).back().arrived;
        state.SetIterationTime(std::chrono::duration<double>(latest - spoken_end).count());
    }
}
// Manual time reports the interval given to SetIterationTime instead of the whole loop. The count
// is fixed at five because each iteration plays the speech at real-time pace.
BENCHMARK(BM_UtteranceEndToRequestLeaving)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
