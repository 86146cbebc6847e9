#include "speech/local.h"

#include <espeak-ng/speak_lib.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <variant>

#include "core/serial_worker.h"
#include "speech/system_library.h"

namespace zuvo {
namespace {

// The offline engine's libraries, opened on first use (see system_library.h).
struct PocketsphinxLibrary {
    // Its command-line and logging helpers come from sphinxbase, which it loads.
    SystemLibrary lib{"libpocketsphinx.so.3", "The offline speech recognizer pocketsphinx"};
    ZUVO_LIBRARY_FUNCTION(lib, cmd_ln_free_r);
    ZUVO_LIBRARY_FUNCTION(lib, cmd_ln_init);
    ZUVO_LIBRARY_FUNCTION(lib, err_set_logfp);
    ZUVO_LIBRARY_FUNCTION(lib, ps_args);
    ZUVO_LIBRARY_FUNCTION(lib, ps_end_utt);
    ZUVO_LIBRARY_FUNCTION(lib, ps_free);
    ZUVO_LIBRARY_FUNCTION(lib, ps_get_hyp);
    ZUVO_LIBRARY_FUNCTION(lib, ps_get_in_speech);
    ZUVO_LIBRARY_FUNCTION(lib, ps_init);
    ZUVO_LIBRARY_FUNCTION(lib, ps_process_raw);
    ZUVO_LIBRARY_FUNCTION(lib, ps_start_utt);
};

const PocketsphinxLibrary& pocketsphinx() {
    static const PocketsphinxLibrary library;
    return library;
}

struct EspeakLibrary {
    SystemLibrary lib{"libespeak-ng.so.1", "The offline speech synthesizer espeak-ng"};
    ZUVO_LIBRARY_FUNCTION(lib, espeak_Initialize);
    ZUVO_LIBRARY_FUNCTION(lib, espeak_SetSynthCallback);
    ZUVO_LIBRARY_FUNCTION(lib, espeak_Synchronize);
    ZUVO_LIBRARY_FUNCTION(lib, espeak_Synth);
};

const EspeakLibrary& espeak() {
    static const EspeakLibrary library;
    return library;
}

// pocketsphinx writes pages of model details to stderr; route them away from the console.
void quiet_pocketsphinx() {
    static std::once_flag once;
    std::call_once(once, [] { pocketsphinx().err_set_logfp(nullptr); });
}

// 20 ms: fine enough that the end of an utterance is seen within one frame of voice activity.
constexpr size_t kFeedStep = kInputSampleRate / 50;
// Silence frames (10 ms each) that end an utterance: short enough for a quick answer, long enough
// not to split a sentence at the gap between two words.
constexpr const char* kPostSpeechFrames = "15";

}  // namespace

LocalModel LocalModel::installed() {
    const std::string dir = "/usr/share/pocketsphinx/model/en-us";
    return {dir + "/en-us", dir + "/en-us.lm.bin", dir + "/cmudict-en-us.dict"};
}

struct LocalDecoder::Impl {
    const PocketsphinxLibrary& lib = pocketsphinx();
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    bool in_utterance = false;
    bool held = false;  // push-to-talk: silence ends nothing
    std::vector<int16_t> pending;

    std::string end_utterance() {
        lib.ps_end_utt(ps);
        const char* hyp = lib.ps_get_hyp(ps, nullptr);
        std::string text = hyp ? hyp : "";
        lib.ps_start_utt(ps);
        in_utterance = false;
        return text;
    }
};

LocalDecoder::LocalDecoder(const LocalModel& model) : impl_(std::make_unique<Impl>()) {
    quiet_pocketsphinx();
    const auto& lib = impl_->lib;
    impl_->config = lib.cmd_ln_init(nullptr, lib.ps_args(), TRUE, "-hmm", model.hmm.c_str(), "-lm", model.lm.c_str(),
                                    "-dict", model.dict.c_str(), "-vad_postspeech", kPostSpeechFrames,
                                    // The second, flat-lexicon pass runs over the whole utterance
                                    // once it has ended, so the user waits for it after the last
                                    // sound: about 90 ms for a sentence. Without it, the best path
                                    // through the first pass's word lattice makes no more errors
                                    // on our test recordings (a few fewer) and takes about 30 ms.
                                    "-fwdflat", "no",
                                    // The spectral noise estimate goes astray on very clean input
                                    // (digital silence between phrases) and eats the first words.
                                    "-remove_noise", "no", nullptr);
    if (!impl_->config) throw SpeechError("The offline speech model could not be configured.");
    impl_->ps = lib.ps_init(impl_->config);
    if (!impl_->ps) {
        lib.cmd_ln_free_r(impl_->config);
        throw SpeechError("The offline speech model could not be loaded from " + model.hmm +
                          " (is pocketsphinx-en-us installed?).");
    }
    lib.ps_start_utt(impl_->ps);
}

LocalDecoder::~LocalDecoder() {
    impl_->lib.ps_end_utt(impl_->ps);
    impl_->lib.ps_free(impl_->ps);
    impl_->lib.cmd_ln_free_r(impl_->config);
}

std::vector<std::string> LocalDecoder::feed(const int16_t* samples, size_t count) {
    // Always the same step, whatever the caller's buffer size, so that a file gives the same text
    // whether it is fed at once or as it plays.
    std::vector<std::string> texts;
    auto& pending = impl_->pending;
    pending.insert(pending.end(), samples, samples + count);
    size_t at = 0;
    for (; at + kFeedStep <= pending.size(); at += kFeedStep) {
        impl_->lib.ps_process_raw(impl_->ps, pending.data() + at, kFeedStep, FALSE, FALSE);
        bool speech = impl_->lib.ps_get_in_speech(impl_->ps) != 0;
        if (speech || impl_->held) {
            impl_->in_utterance = true;
        } else if (impl_->in_utterance) {
            if (auto text = impl_->end_utterance(); !text.empty()) texts.push_back(std::move(text));
        }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return texts;
}

std::vector<std::string> LocalDecoder::finish() {
    if (!impl_->pending.empty()) {
        impl_->lib.ps_process_raw(impl_->ps, impl_->pending.data(), impl_->pending.size(), FALSE, FALSE);
        impl_->pending.clear();
    }
    if (!impl_->in_utterance) return {};
    auto text = impl_->end_utterance();
    if (text.empty()) return {};
    return {text};
}

void LocalDecoder::begin_held() {
    impl_->pending.clear();
    impl_->lib.ps_end_utt(impl_->ps);
    impl_->lib.ps_start_utt(impl_->ps);
    impl_->held = true;
    impl_->in_utterance = true;
}

std::string LocalDecoder::end_held() {
    impl_->held = false;
    auto texts = finish();
    return texts.empty() ? std::string() : texts.front();
}

namespace {

// Push-to-talk: the input read after the release still belongs to the utterance (see utterances.cpp).
constexpr size_t kHeldTailSamples = kInputSampleRate * 60 / 1000;
enum class HoldCommand { begin, keep, drop };

// Listens on one thread, delivers events on another, so a slow handler never makes the
// microphone drop samples. A stop waits a bounded time for the audio thread: a stalled device can
// keep a read from returning, and then the thread is left to end alone with the state it shares.
class LocalRecognizer : public Recognizer {
public:
    LocalRecognizer(SpeechConfig config, AudioSourceFactory sources)
        : config_(std::move(config)), sources_(std::move(sources)) {}

    ~LocalRecognizer() override { stop_continuous_recognition(); }

    void start_continuous_recognition() override {
        stop_continuous_recognition();  // a session that ended by itself is closed first
        auto s = std::make_shared<Session>();
        s->source = sources_(config_.audio_input);
        s->source->open();
        s->decoder = std::make_unique<LocalDecoder>();
        s->recognized = recognized;
        s->canceled = canceled;
        s->held_utterances = config_.held_utterances;
        s->muted_start = config_.muted_start;
        s->audio.post([s] { s->listen(); });
        session_ = std::move(s);
    }

    // The phrase still being spoken is decoded and delivered before this returns, together with
    // any phrase still waiting for its handler, for at most kFinishLimit; what is left then is dropped.
    void stop_continuous_recognition() override {
        if (!session_) return;
        auto s = std::move(session_);
        s->stopping = true;
        s->source->close();
        s->audio.stop();  // the audio thread has posted its last phrase (or is left behind, stalled)
        if (!s->events.on_worker_thread()) {
            auto delivered = std::make_shared<std::promise<void>>();
            auto done = delivered->get_future();
            if (s->events.post([delivered] { delivered->set_value(); })) done.wait_for(kFinishLimit);
        }
        s->events.stop();  // from a handler: the events thread ends after it
    }

    void begin_utterance(std::chrono::milliseconds muted) override {
        if (session_) session_->command(HoldCommand::begin, muted);
    }
    void end_utterance(bool keep) override {
        if (session_) session_->command(keep ? HoldCommand::keep : HoldCommand::drop, {});
    }

private:
    using Event = std::variant<RecognitionEventArgs, CancellationEventArgs>;
    static constexpr auto kStopGrace = std::chrono::seconds(2);
    static constexpr auto kFinishLimit = std::chrono::milliseconds(1500);

    struct Session : std::enable_shared_from_this<Session> {
        std::unique_ptr<AudioSource> source;
        std::unique_ptr<LocalDecoder> decoder;
        std::function<void(const RecognitionEventArgs&)> recognized;
        std::function<void(const CancellationEventArgs&)> canceled;
        SerialWorker audio{kStopGrace};
        SerialWorker events;
        std::atomic<bool> stopping{false};  // a stop closed the input
        bool held_utterances = false;
        std::chrono::milliseconds muted_start{0};
        std::mutex hold_mu;
        std::deque<std::pair<HoldCommand, std::chrono::milliseconds>> hold_commands;

        void command(HoldCommand c, std::chrono::milliseconds muted) {
            std::lock_guard lock(hold_mu);
            hold_commands.emplace_back(c, muted);
        }

        // Push-to-talk: only what comes between a begin and an end reaches the decoder. Taken
        // after each read, whose samples were heard up to now (see utterances.cpp).
        void take_commands(bool& collecting, std::optional<size_t>& tail_left, size_t& muted_left) {
            std::lock_guard lock(hold_mu);
            for (const auto& [c, muted] : hold_commands) {
                if (c == HoldCommand::begin) {
                    decoder->begin_held();
                    collecting = true;
                    tail_left.reset();
                    muted_left = kInputSampleRate * static_cast<size_t>(muted.count()) / 1000;
                } else if (collecting && c == HoldCommand::keep) {
                    tail_left = kHeldTailSamples;
                } else if (collecting) {
                    decoder->end_held();
                    collecting = false;
                }
            }
            hold_commands.clear();
        }

        void listen() {
            std::vector<int16_t> buffer(kFeedStep);
            std::string failure = "The audio input stopped delivering sound.";
            bool collecting = false;
            std::optional<size_t> tail_left;
            size_t muted_left = kInputSampleRate * static_cast<size_t>(muted_start.count()) / 1000;
            try {
                for (;;) {
                    size_t n = source->read(buffer.data(), buffer.size());
                    if (n == 0) break;
                    if (!held_utterances) {
                        const size_t mute = std::min(muted_left, n);
                        std::fill_n(buffer.begin(), mute, int16_t{0});
                        muted_left -= mute;
                        for (auto& text : decoder->feed(buffer.data(), n)) recognized_text(std::move(text));
                        continue;
                    }
                    take_commands(collecting, tail_left, muted_left);
                    if (!collecting) continue;
                    const size_t mute = std::min(muted_left, n);
                    std::fill_n(buffer.begin(), mute, int16_t{0});
                    muted_left -= mute;
                    decoder->feed(buffer.data(), n);  // held: silence ends nothing, so nothing comes out
                    if (tail_left) {
                        *tail_left -= std::min(*tail_left, n);
                        if (*tail_left == 0) {
                            collecting = false;
                            tail_left.reset();
                            if (auto text = decoder->end_held(); !text.empty()) recognized_text(std::move(text));
                        }
                    }
                }
                // The phrase being spoken when the input ended is not lost.
                for (auto& text : decoder->finish()) recognized_text(std::move(text));
            } catch (const std::exception& e) {
                failure = std::string("The audio input failed: ") + e.what();
            }
            if (stopping) return;
            // The input ended without being asked to: that is a lost connection to the audio.
            CancellationEventArgs e;
            e.result.reason = ResultReason::Canceled;
            e.error_details = failure;
            post(std::move(e));
        }

        void recognized_text(std::string text) {
            RecognitionEventArgs e;
            e.result.reason = ResultReason::RecognizedSpeech;
            e.result.text = std::move(text);
            post(std::move(e));
        }

        void post(Event e) {
            events.post([self = shared_from_this(), e = std::move(e)] { self->deliver(e); });
        }

        void deliver(const Event& e) {
            if (auto* r = std::get_if<RecognitionEventArgs>(&e)) {
                if (recognized) recognized(*r);
            } else if (canceled) {
                canceled(std::get<CancellationEventArgs>(e));
            }
        }
    };

    SpeechConfig config_;
    AudioSourceFactory sources_;
    std::shared_ptr<Session> session_;
};

// espeak-ng keeps global state: one synthesis at a time in the whole process.
std::mutex& espeak_mutex() {
    static std::mutex m;
    return m;
}

int collect_samples(short* wav, int count, espeak_EVENT* events) {
    if (wav && count > 0 && events) {
        auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
        out->insert(out->end(), wav, wav + count);
    }
    return 0;
}

class LocalSynthesizer : public Synthesizer {
public:
    explicit LocalSynthesizer(std::unique_ptr<AudioSink> sink) : sink_(std::move(sink)) {
        std::lock_guard lock(espeak_mutex());
        static int rate = espeak().espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate <= 0) throw SpeechError("The offline speech synthesizer (espeak-ng) could not be started.");
        rate_ = rate;
        espeak().espeak_SetSynthCallback(&collect_samples);
    }

    ~LocalSynthesizer() override { worker_.stop(); }

    void speak_text_async(const std::string& text) override {
        worker_.post([this, text] { speak(text); });
    }

private:
    void speak(const std::string& text) {
        std::vector<int16_t> samples;
        {
            std::lock_guard lock(espeak_mutex());
            espeak().espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &samples);
            espeak().espeak_Synchronize();
        }
        try {
            sink_->play(std::move(samples), rate_);
        } catch (const SpeechError&) {
            // The speaker went away after we started; nothing else to play on.
        }
    }

    std::unique_ptr<AudioSink> sink_;
    int rate_ = 22050;
    SerialWorker worker_;  // one text after another
};

class LocalEngine : public Engine {
public:
    bool gives_case_and_punctuation() const override { return false; }
    std::string display_name() const override { return "offline speech"; }
    bool needs_key() const override { return false; }
    std::unique_ptr<Recognizer> make_recognizer(const SpeechConfig& config) override {
        return make_local_recognizer(config);
    }
    std::unique_ptr<Synthesizer> make_synthesizer(const SpeechConfig&) override {
        return make_local_synthesizer();
    }
};

}  // namespace

std::unique_ptr<Recognizer> make_local_recognizer(const SpeechConfig& config, AudioSourceFactory sources) {
    return std::make_unique<LocalRecognizer>(config, std::move(sources));
}

std::unique_ptr<Engine> make_local_engine() { return std::make_unique<LocalEngine>(); }

std::unique_ptr<Synthesizer> make_local_synthesizer(const AudioSinkFactory& make_sink) {
    return std::make_unique<LocalSynthesizer>(make_sink ? make_sink() : make_default_audio_sink());
}

}  // namespace zuvo
