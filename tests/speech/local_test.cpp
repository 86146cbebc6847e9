/*
 * Exercises the offline decoder, and the recognizer around it, with a recorded voice, with silence
 * and with audio sources made here to stall, to wait or to throw. The decoder tests feed samples
 * directly and look at the phrases returned. The recognizer tests set their handlers first, then
 * start, wait for a signal from the other thread, and stop. The stalling and waiting sources keep
 * their flags in a shared struct with its own mutex, so a test can follow a source that the
 * recognizer owns and may already have destroyed.
 */
#include <gmock/gmock.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "speech/local.h"
#include "speech_audio.h"
#include "test_util.h"

namespace zuvo {
namespace {

using zuvo::test::TempDir;

// Splits at white space only: case and punctuation stay part of a word, and an empty text gives an
// empty list. The tests compare words rather than whole texts, because the decoder may mishear the
// end of the phrase.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Read speech from pocketsphinx's own test recordings (pocketsphinx-testdata): a person's voice,
// which the offline model hears better than a synthetic one. "he might even have been made
// amiable himself": a decoder's first phrase, before it has adapted to the voice, ends wrong.
const std::filesystem::path kRecording =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
const std::vector<std::string> kWordsHeard = {"he", "might", "even", "have", "been", "made"};

TEST(LocalDecoder, RecognisesSpokenEnglishAsOneUtterance) {
    auto samples = zuvo::test::read_wav_samples(kRecording);
    samples.resize(samples.size() + kInputSampleRate, 0);  // a second of silence ends it

    LocalDecoder decoder;
    // The whole clip goes in with one call, so the returned list holds every phrase that ended
    // inside it.
    auto texts = decoder.feed(samples.data(), samples.size());
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
    EXPECT_THAT(words_of(texts[0]), ::testing::IsSupersetOf(kWordsHeard)) << texts[0];
    // The added silence has already closed the phrase, so nothing may be left over to be delivered
    // a second time.
    EXPECT_TRUE(decoder.finish().empty());
}

TEST(LocalDecoder, SilenceGivesNothing) {
    LocalDecoder decoder;
    std::vector<int16_t> silence(kInputSampleRate * 2, 0);
    EXPECT_TRUE(decoder.feed(silence.data(), silence.size()).empty());
    EXPECT_TRUE(decoder.finish().empty());
}

TEST(LocalEngine, NeedsNoKeyAndNamesItselfOffline) {
    auto engine = make_engine("local");
    EXPECT_FALSE(engine->needs_key());
    EXPECT_EQ(engine->display_name(), "offline speech");
}

TEST(LocalRecognizer, DeliversThePhraseFromAWavFileOnItsOwnThread) {
    SpeechConfig config;
    config.audio_input = kRecording.string();
    auto recognizer = make_engine("local")->make_recognizer(config);

    std::promise<std::pair<std::string, std::thread::id>> first;
    std::atomic<int> events{0};
    // Runs on the recognizer's thread. A promise takes a value only once and throws on the second,
    // so only the first event sets it; the counter still sees further events, and the check after
    // the stop fails if there were any.
    recognizer->recognized = [&](const RecognitionEventArgs& e) {
        if (events++ == 0) first.set_value({e.result.text, std::this_thread::get_id()});
    };
    recognizer->canceled = [&](const CancellationEventArgs&) { ADD_FAILURE() << "canceled"; };
    recognizer->start_continuous_recognition();
    auto got = first.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [text, thread] = got.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_THAT(words_of(text), ::testing::IsSupersetOf(kWordsHeard)) << text;
    recognizer->stop_continuous_recognition();
    EXPECT_EQ(events.load(), 1);
}

// A source whose reads hang until the test lets them go, whatever close() says: a stalled device.
class StalledSource : public AudioSource {
public:
    // Owned jointly by the test and the source, because the source outlives the recognizer here.
    // The mutex guards all three flags.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool reading = false, released = false, destroyed = false;
    };
    explicit StalledSource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    // Tells the test that the reader has let go of its source. The lock is released at the end of
    // the body, before the member gate_ gives up its share of the mutex.
    ~StalledSource() override {
        std::lock_guard lock(gate_->mutex);
        gate_->destroyed = true;
        gate_->changed.notify_all();
    }
    void open() override {}
    // Announces that the reader is inside the call, then blocks until the test sets released. The
    // wait gives up the mutex meanwhile, so the test can take it. The 0 returned means no more
    // audio.
    size_t read(int16_t*, size_t) override {
        std::unique_lock lock(gate_->mutex);
        gate_->reading = true;
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [&] { return gate_->released; });
        return 0;
    }
    // Does not wake read(), which is what makes this a stall: a stop that relied on close() to end
    // the reading would hang.
    void close() override {}

private:
    std::shared_ptr<Gate> gate_;
};

TEST(LocalRecognizer, StopReturnsWhileTheAudioDeviceIsStalled) {
    auto gate = std::make_shared<StalledSource::Gate>();
    auto recognizer = make_local_recognizer(SpeechConfig{}, [gate](const std::string&) {
        return std::make_unique<StalledSource>(gate);
    });
    recognizer->canceled = [](const CancellationEventArgs&) { ADD_FAILURE() << "a stop is no cancellation"; };
    recognizer->start_continuous_recognition();
    {
        // The stop must meet a reader that is already blocked. Without this wait it could come
        // before the first read and prove nothing.
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->reading; });
    }
    // Runs on another thread so that this one can put a limit on it. It has to be ready while
    // released is still false.
    auto stopped = std::async(std::launch::async, [&] { recognizer->stop_continuous_recognition(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Destroyed while read() is still blocked, so the reader left behind must not need the
    // recognizer any more.
    recognizer.reset();
    // The device comes back: the left-behind reader ends and takes its source with it.
    std::unique_lock lock(gate->mutex);
    gate->released = true;
    gate->changed.notify_all();
    // The wait releases the mutex, which both the woken read() and the source's destructor need
    // before destroyed can become true.
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->destroyed; }));
}

// Plays its samples as fast as they are read, then waits for close() as a microphone does.
class SpeakerThenRoomSource : public AudioSource {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool all_read = false, closed = false;
    };
    SpeakerThenRoomSource(std::vector<int16_t> samples, std::shared_ptr<State> state)
        : samples_(std::move(samples)), state_(std::move(state)) {}
    void open() override {}
    // Hands out at most what is left: with 300 samples remaining and 512 asked for, it copies 300
    // and returns 300. The next call finds nothing left, reports all_read and blocks until
    // close(), so the decoder gets neither an end of input nor any silence.
    size_t read(int16_t* out, size_t frames) override {
        std::unique_lock lock(state_->mutex);
        if (at_ == samples_.size()) {
            state_->all_read = true;  // everything before was fed to the decoder
            state_->changed.notify_all();
            state_->changed.wait(lock, [&] { return state_->closed; });
            return 0;
        }
        const size_t n = std::min(frames, samples_.size() - at_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out);
        at_ += n;
        return n;
    }
    // Sets the flag under the mutex, so that a read() just about to wait cannot miss it.
    void close() override {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->changed.notify_all();
    }

private:
    std::vector<int16_t> samples_;
    size_t at_ = 0;
    std::shared_ptr<State> state_;
};

// A user who stops right after the last word, before the pause that would end the phrase, still
// gets the phrase: it is delivered before the stop returns, and no cancellation follows.
TEST(LocalRecognizer, AStopWhileThePhraseIsSpokenDeliversItBeforeReturning) {
    auto samples = zuvo::test::read_wav_samples(kRecording);
    // Multiplies before dividing, as 85 / 100 alone would be 0 in integers: 200000 samples become
    // 170000.
    samples.resize(samples.size() * 85 / 100);  // cut off in mid-sentence
    auto state = std::make_shared<SpeakerThenRoomSource::State>();
    auto recognizer = make_local_recognizer(SpeechConfig{}, [&](const std::string&) {
        return std::make_unique<SpeakerThenRoomSource>(samples, state);
    });
    std::mutex mutex;
    std::vector<std::string> texts;
    recognizer->recognized = [&](const RecognitionEventArgs& e) {
        std::lock_guard lock(mutex);
        texts.push_back(e.result.text);
    };
    recognizer->canceled = [](const CancellationEventArgs&) { ADD_FAILURE() << "a stop is no cancellation"; };
    recognizer->start_continuous_recognition();
    {
        std::unique_lock lock(state->mutex);
        ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->all_read; }));
    }
    {
        // The phrase must still be open here; otherwise the text below could not be put down to
        // the stop.
        std::lock_guard lock(mutex);
        ASSERT_TRUE(texts.empty()) << "the phrase ended before the stop: " << texts[0];
    }
    recognizer->stop_continuous_recognition();
    std::lock_guard lock(mutex);
    ASSERT_EQ(texts.size(), 1u);
    // Asks for fewer words than kWordsHeard, since the phrase is cut short and its later words may
    // be heard differently.
    EXPECT_THAT(words_of(texts[0]), ::testing::IsSupersetOf({"he", "might", "even"})) << texts[0];
}

TEST(LocalRecognizer, AnAudioInputThatFailsCancelsWithTheReason) {
    class FailingSource : public AudioSource {
    public:
        void open() override {}
        size_t read(int16_t*, size_t) override {
            // Leaves read() as an exception on the recognizer's side; the test expects its text in
            // the canceled event, behind a prefix that names the audio input.
            throw SpeechError("The microphone stopped delivering sound: Device unavailable");
        }
        void close() override {}
    };
    auto recognizer = make_local_recognizer(SpeechConfig{}, [](const std::string&) {
        return std::make_unique<FailingSource>();
    });
    std::promise<std::string> details;
    recognizer->canceled = [&](const CancellationEventArgs& e) { details.set_value(e.error_details); };
    recognizer->start_continuous_recognition();
    auto got = details.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(got.get(), "The audio input failed: The microphone stopped delivering sound: Device unavailable");
    recognizer->stop_continuous_recognition();
}

TEST(LocalRecognizer, StartFailsWithTheAudioInputsReason) {
    SpeechConfig config;
    config.audio_input = "/nonexistent/speech.wav";
    auto recognizer = make_engine("local")->make_recognizer(config);
    try {
        // The missing file is reported by an exception to the caller of start, not by a canceled
        // event.
        recognizer->start_continuous_recognition();
        FAIL() << "started without audio";
    } catch (const SpeechError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Cannot read the audio file '/nonexistent/speech.wav'"));
    }
    recognizer->stop_continuous_recognition();  // harmless after a failed start
}

}  // namespace
}  // namespace zuvo
