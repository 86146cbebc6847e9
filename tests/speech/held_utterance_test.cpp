// Push-to-talk in the engine layer: with held utterances on, only what is heard between
// begin_utterance and end_utterance is recognized, as one utterance that silence does not end, and
// it comes out only after the end; a dropped one gives nothing. The input is handed over in steps
// by the test, so that each command falls between two known stretches of sound.
#include <gmock/gmock.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "speech/local.h"
#include "speech/utterances.h"
#include "speech_audio.h"
#include "test_util.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// The microphone as the test feeds it: a read waits until the test has pushed enough samples.
class PushedSource : public AudioSource {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<int16_t> queue;
        bool closed = false;
        bool waiting = false;  // a read waits for more than the queue holds
    };
    explicit PushedSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void open() override {}
    size_t read(int16_t* samples, size_t frames) override {
        std::unique_lock lock(state_->mutex);
        state_->waiting = true;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return state_->closed || state_->queue.size() >= frames; });
        state_->waiting = false;
        if (state_->closed) return 0;
        std::copy_n(state_->queue.begin(), frames, samples);
        state_->queue.erase(state_->queue.begin(), state_->queue.begin() + static_cast<std::ptrdiff_t>(frames));
        return frames;
    }
    void close() override {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<State> state_;
};

class HeldUtterances : public ::testing::Test {
protected:
    AudioSourceFactory sources() {
        return [state = state](const std::string&) { return std::make_unique<PushedSource>(state); };
    }

    // Hands the samples to the input and returns once the recognizer has read them all.
    void push(const std::vector<int16_t>& samples) {
        std::unique_lock lock(state->mutex);
        state->queue.insert(state->queue.end(), samples.begin(), samples.end());
        state->changed.notify_all();
        ASSERT_TRUE(state->changed.wait_for(lock, 60s, [&] { return state->waiting && state->queue.size() < 320; }));
    }
    static std::vector<int16_t> silence(int ms) { return std::vector<int16_t>(static_cast<size_t>(16 * ms), 0); }

    void listen(Recognizer& r) {
        r.recognized = [this](const RecognitionEventArgs& e) {
            std::lock_guard lock(mutex);
            texts.push_back(e.result.text);
            arrived.notify_all();
        };
        r.canceled = [](const CancellationEventArgs& e) { ADD_FAILURE() << "canceled: " << e.error_details; };
        r.start_continuous_recognition();
    }
    std::vector<std::string> texts_after(std::chrono::milliseconds wait, size_t count = 1) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, wait, [&] { return texts.size() >= count; });
        return texts;
    }

    std::shared_ptr<PushedSource::State> state = std::make_shared<PushedSource::State>();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;
};

// pocketsphinx's own test recording of a person's voice (see local_test.cpp).
const std::filesystem::path kRecording =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";

TEST_F(HeldUtterances, PocketsphinxHearsOnlyTheHeldSpeechAndOnlyOnceTheKeyIsLetGo) {
    const auto speech = test::read_wav_samples(kRecording);
    SpeechConfig config;
    config.held_utterances = true;
    auto r = make_local_recognizer(config, sources());
    listen(*r);

    // Spoken before any press, and a second of silence after it: nothing is heard.
    push(speech);
    push(silence(1000));
    EXPECT_TRUE(texts_after(300ms).empty());

    // Held over the speech and well past its end: silence ends nothing while the key is down.
    r->begin_utterance({});
    push(speech);
    push(silence(1500));
    EXPECT_TRUE(texts_after(300ms).empty()) << "recognized before the release";

    r->end_utterance(true);
    push(silence(200));  // the tail after the release
    const auto heard = texts_after(20s);
    ASSERT_EQ(heard.size(), 1u) << ::testing::PrintToString(heard);
    EXPECT_THAT(heard[0], ::testing::HasSubstr("made")) << heard[0];

    // A dropped one, speech and all, gives nothing.
    r->begin_utterance({});
    push(speech);
    r->end_utterance(false);
    push(silence(500));
    EXPECT_EQ(texts_after(500ms, 2).size(), 1u);
    r->stop_continuous_recognition();
}

// What the service is sent, as it is sent.
struct RecordingService : UtteranceService {
    std::mutex mutex;
    std::vector<Utterance> sent;
    UtteranceOutcome recognize(const Utterance& u) override {
        std::lock_guard lock(mutex);
        sent.push_back(u);
        return RecognitionResult{ResultReason::RecognizedSpeech, "utterance " + std::to_string(sent.size())};
    }
    void abort_request() override {}
    std::string secret() const override { return {}; }
};

TEST_F(HeldUtterances, AServiceIsSentTheHeldSoundPlusTheTailAsOneUtteranceOnRelease) {
    auto service = std::make_shared<RecordingService>();
    SpeechConfig config;
    config.held_utterances = true;
    UtteranceRecognizerOptions o;
    o.make_source = sources();
    auto r = make_utterance_recognizer(config, o, [service] { return service; });
    listen(*r);

    std::vector<int16_t> tone(16 * 400);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(i % 40 < 20 ? 8000 : -8000);
    push(tone);  // before the press: never sent
    r->begin_utterance({});
    push(tone);
    push(silence(2000));  // longer than any silence that ends an utterance
    push(tone);
    EXPECT_TRUE(texts_after(300ms).empty()) << "sent before the release";
    r->end_utterance(true);
    push(silence(100));
    ASSERT_EQ(texts_after(10s), std::vector<std::string>{"utterance 1"});
    {
        std::lock_guard lock(service->mutex);
        ASSERT_EQ(service->sent.size(), 1u);
        // The tone, the silence, the tone, and 60 ms of tail (read in whole 20 ms steps).
        EXPECT_EQ(service->sent[0].samples.size(), static_cast<size_t>(16 * (400 + 2000 + 400 + 60)));
        EXPECT_EQ(service->sent[0].samples.front(), 8000);
    }

    r->begin_utterance({});
    push(tone);
    r->end_utterance(false);
    push(silence(200));
    EXPECT_EQ(texts_after(300ms, 2).size(), 1u) << "a dropped utterance was sent";

    // While the start cue plays, the input is taken as silence.
    r->begin_utterance(100ms);
    push(tone);
    r->end_utterance(true);
    push(silence(100));
    ASSERT_EQ(texts_after(10s, 2).size(), 2u);
    {
        std::lock_guard lock(service->mutex);
        const auto& held = service->sent.at(1).samples;
        ASSERT_EQ(held.size(), static_cast<size_t>(16 * (400 + 60)));
        EXPECT_EQ(std::count(held.begin(), held.begin() + 1600, int16_t{0}), 1600);
        EXPECT_EQ(held[1600], 8000);
    }
    r->stop_continuous_recognition();
}

}  // namespace
}  // namespace zuvo
