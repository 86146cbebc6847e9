#include "speech/utterances.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "core/logger.h"
#include "core/settings.h"
#include "core/serial_worker.h"
#include "core/web_text.h"

namespace zuvo {

namespace {

using namespace std::chrono_literals;

// How long a stop waits for a request in flight to give up before leaving it to finish alone.
constexpr auto kStopGrace = 2s;
// Push-to-talk: the input read after the release still belongs to the utterance, so that the last
// word, which the microphone's buffers deliver late, is not cut.
constexpr int kHeldTailMs = 60;

enum class HoldCommand { begin, keep, drop };

// An utterance recognized ahead of its close, and whether speech went on meanwhile.
struct Speculation {
    Utterance utterance;
    std::atomic<bool> drop{false};
    std::promise<std::optional<RecognitionResult>> promise;
    std::shared_future<std::optional<RecognitionResult>> result = promise.get_future().share();
};

bool same_audio(const Utterance& a, const Utterance& b) {
    return a.start_sample == b.start_sample && a.samples == b.samples;
}

// A stop waits at most kStopGrace for any thread: a request in flight or a device read may not
// be interruptible, and then the thread finishes alone with the session it holds.
struct RecognitionSession : std::enable_shared_from_this<RecognitionSession> {
    UtteranceRecognizerOptions options;
    std::shared_ptr<UtteranceService> service;
    std::function<void(const RecognitionEventArgs&)> on_recognized;
    std::function<void(const CancellationEventArgs&)> on_canceled;
    std::unique_ptr<AudioSource> source;

    // Reads the input and cuts it into utterances, so that a slow reply never makes it drop samples.
    SerialWorker capture{kStopGrace};
    // Posts the utterances one at a time and delivers the events; stopping means the session has
    // ended (stopped, or canceled by a failure).
    SerialWorker requests{kStopGrace};
    // Recognizes an utterance ahead of its close (speculate_after_ms), so that neither the input
    // nor the answers wait for it.
    SerialWorker ahead{kStopGrace};
    std::mutex speculation_mu;
    std::shared_ptr<Speculation> speculation;  // the latest begun, until an utterance takes it

    // Events are delivered under this lock and only while not stopped, so that once a stop has
    // taken the lock no event follows.
    std::mutex deliver_mu;
    std::atomic<bool> stopped{false};
    // A stop closed the input: the end of the sound is no failure, and what was heard goes out.
    std::atomic<bool> finishing{false};

    // Push-to-talk: what begin_utterance and end_utterance asked, taken by the capture thread.
    bool held_utterances = false;
    std::chrono::milliseconds muted_start{0};
    std::mutex hold_mu;
    std::deque<std::pair<HoldCommand, std::chrono::milliseconds>> hold_commands;

    void command(HoldCommand c, std::chrono::milliseconds muted) {
        std::lock_guard lock(hold_mu);
        hold_commands.emplace_back(c, muted);
    }

    void end() {
        requests.request_stop();
        source->close();
        drop_speculation();
    }

    void drop_speculation() {
        std::lock_guard lock(speculation_mu);
        if (speculation) speculation->drop = true;
        speculation.reset();
    }

    // After each read: begins the recognition of the utterance at its first pause long enough,
    // and drops it when speech resumes before the hangover has ended it.
    void speculate(const VoiceActivityDetector& vad, bool closed, bool& begun) {
        if (!vad.in_utterance()) {
            begun = false;  // closed: the utterance's handler takes the speculation
            return;
        }
        const int quiet = vad.silence_ms();
        if (quiet == 0) {
            if (begun && !closed) drop_speculation();
            begun = false;
            return;
        }
        if (begun || quiet < std::max(options.speculate_after_ms, options.vad.trailing_keep_ms)) return;
        begun = true;
        auto u = vad.peek();
        if (!u || u->voiced_ms < options.min_voiced_ms) return;
        auto sp = std::make_shared<Speculation>();
        sp->utterance = std::move(*u);
        {
            std::lock_guard lock(speculation_mu);
            if (speculation) speculation->drop = true;
            speculation = sp;
        }
        ahead.post([self = shared_from_this(), sp] {
            std::optional<RecognitionResult> r;
            try {
                if (!sp->drop) r = self->service->recognize_ahead(sp->utterance, sp->drop);
            } catch (const std::exception&) {
                r.reset();  // the utterance goes through recognize, which reports it
            }
            if (sp->drop) r.reset();
            sp->promise.set_value(std::move(r));
        });
    }

    // The speculation's result when it was begun on exactly this audio; none otherwise.
    std::optional<RecognitionResult> speculated(const Utterance& utterance) {
        std::shared_ptr<Speculation> sp;
        {
            std::lock_guard lock(speculation_mu);
            if (!speculation || speculation->utterance.start_sample > utterance.start_sample) return std::nullopt;
            sp = std::move(speculation);
            speculation.reset();
        }
        if (!same_audio(sp->utterance, utterance)) {
            sp->drop = true;  // speech went on after it began: its audio is not this utterance's
            return std::nullopt;
        }
        while (sp->result.wait_for(20ms) != std::future_status::ready)
            if (requests.stopping() || ahead.stopping()) return std::nullopt;
        return sp->result.get();
    }

    template <typename F>
    void deliver(F&& f) {
        std::lock_guard lock(deliver_mu);
        if (stopped) return;
        f();
    }

    void capture_loop() {
        if (held_utterances) return held_capture_loop();
        VoiceActivityDetector vad(options.vad);
        std::vector<int16_t> buffer(std::max<size_t>(1, options.read_frames));
        std::vector<Utterance> done;
        std::string failure;
        bool speculating = false;
        size_t muted_left = static_cast<size_t>(options.vad.sample_rate) * static_cast<size_t>(muted_start.count()) / 1000;
        try {
            for (;;) {
                const size_t n = source->read(buffer.data(), buffer.size());
                if (n == 0) {
                    // A stop closes the source; anything else that ends the input (a device that
                    // went away) is a lost connection to the audio, and the caller must hear of it.
                    if (!requests.stopping() && !finishing) failure = "The audio input stopped delivering sound.";
                    break;
                }
                const size_t mute = std::min(muted_left, n);
                std::fill_n(buffer.begin(), mute, int16_t{0});
                muted_left -= mute;
                vad.feed(std::span<const int16_t>(buffer.data(), n), done);
                if (options.speculate_after_ms > 0) speculate(vad, !done.empty(), speculating);
                if (!done.empty() && !push(done)) break;
            }
            // The utterance being spoken when the input ended is sent all the same.
            vad.flush(done);
            push(done);
        } catch (const std::exception& e) {
            failure = std::string("The audio input failed: ") + e.what();
        }
        if (!failure.empty())
            requests.post([self = shared_from_this(), failure] { self->fail(UtteranceFailure{failure}); });
    }

    // Push-to-talk: only the input between a begin and an end is kept, as one utterance; no
    // silence ends it and nothing outside it goes anywhere.
    void held_capture_loop() {
        const size_t rate = static_cast<size_t>(options.vad.sample_rate);
        const size_t tail = rate * kHeldTailMs / 1000;
        const size_t limit = rate * static_cast<size_t>(std::max(1, options.vad.max_utterance_ms)) / 1000;
        std::vector<int16_t> buffer(std::max<size_t>(1, options.read_frames));
        std::vector<int16_t> held;
        bool collecting = false;
        std::optional<size_t> tail_left;  // after the release: what is still to come of the tail
        size_t muted_left = 0;            // after the press: what is still to be silenced
        uint64_t position = 0;
        std::string failure;
        auto send = [&] {
            Utterance u;
            u.start_sample = position - held.size();
            u.speech_end_sample = u.decided_at_sample = position;
            u.voiced_ms = static_cast<int>(held.size() * 1000 / rate);
            u.samples = std::move(held);
            held.clear();
            requests.post([self = shared_from_this(), u = std::move(u)] { self->handle(u); });
        };
        try {
            for (;;) {
                const size_t n = source->read(buffer.data(), buffer.size());
                if (n == 0) {
                    if (!requests.stopping() && !finishing) failure = "The audio input stopped delivering sound.";
                    break;
                }
                position += n;
                // Taken after the read, which returned what was heard up to now: the samples of the
                // read during which a press came are taken, and those of a release start its tail.
                {
                    std::lock_guard lock(hold_mu);
                    for (const auto& [c, muted] : hold_commands) {
                        if (c == HoldCommand::begin) {
                            held.clear();
                            collecting = true;
                            tail_left.reset();
                            muted_left = rate * static_cast<size_t>(muted.count()) / 1000;
                        } else if (collecting && c == HoldCommand::keep) {
                            tail_left = tail;
                        } else {
                            collecting = false;
                            held.clear();
                        }
                    }
                    hold_commands.clear();
                }
                if (!collecting) continue;
                const size_t mute = std::min(muted_left, n);
                std::fill_n(buffer.begin(), mute, int16_t{0});
                muted_left -= mute;
                held.insert(held.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
                if (tail_left) {
                    *tail_left -= std::min(*tail_left, n);
                    if (*tail_left == 0) {
                        collecting = false;
                        tail_left.reset();
                        send();
                    }
                } else if (held.size() >= limit) {
                    send();  // a very long hold goes in parts, as speech that goes on
                }
            }
            // A stop while the key is held sends what was said so far.
            if (collecting && !held.empty()) send();
        } catch (const std::exception& e) {
            failure = std::string("The audio input failed: ") + e.what();
        }
        if (!failure.empty())
            requests.post([self = shared_from_this(), failure] { self->fail(UtteranceFailure{failure}); });
    }

    bool push(std::vector<Utterance>& done) {
        bool open = true;
        for (auto& u : done) {
            if (u.voiced_ms < options.min_voiced_ms) continue;
            if (open) open = requests.post([self = shared_from_this(), u = std::move(u)] { self->handle(u); });
        }
        done.clear();
        return open;
    }

    void handle(const Utterance& utterance) {
        if (options.speculate_after_ms > 0) {
            if (auto ready = speculated(utterance)) {
                if (options.on_answered_ahead) options.on_answered_ahead();
                deliver([&] {
                    if (on_recognized) on_recognized(RecognitionEventArgs{*ready});
                });
                return;
            }
            if (requests.stopping()) return;
        }
        auto outcome = service->recognize(utterance);
        if (auto* result = std::get_if<RecognitionResult>(&outcome)) {
            deliver([&] {
                if (on_recognized) on_recognized(RecognitionEventArgs{*result});
            });
            return;
        }
        fail(std::get<UtteranceFailure>(std::move(outcome)));
    }

    void fail(UtteranceFailure failure) {
        if (requests.stopping()) return;  // stopped while the request was out: not a failure of the service
        failure.message = redact_key(failure.message, service->secret());
        zuvo::log(failure.message, "ERROR");
        // The session is over, as when the service drops its connection; the caller starts anew.
        end();
        deliver([&] {
            if (on_canceled) {
                CancellationEventArgs args;
                args.result.reason = ResultReason::Canceled;
                args.error_details = failure.message;
                args.lasting = failure.lasting;
                on_canceled(args);
            }
        });
    }
};

class UtteranceRecognizer : public Recognizer {
public:
    UtteranceRecognizer(const SpeechConfig& config, UtteranceRecognizerOptions options,
                        std::function<std::shared_ptr<UtteranceService>()> connect)
        : config_(config), options_(std::move(options)), connect_(std::move(connect)) {}
    ~UtteranceRecognizer() override { stop_continuous_recognition(); }

    void start_continuous_recognition() override {
        if (session_) {
            if (!session_->requests.stopping()) return;  // already recognizing
            stop_continuous_recognition();  // ended by a failure: begin a fresh session
        }
        auto s = std::make_shared<RecognitionSession>();
        s->options = options_;
        s->service = connect_();
        s->on_recognized = recognized;
        s->on_canceled = canceled;
        s->held_utterances = config_.held_utterances;
        s->muted_start = config_.muted_start;
        try {
            s->source = options_.make_source ? options_.make_source(config_.audio_input)
                                             : make_audio_source(config_.audio_input);
            if (!s->source) throw SpeechError("No audio input is available.");
            s->source->open();
        } catch (const SpeechError&) {
            throw;
        } catch (const std::exception& e) {
            throw SpeechError(std::string("The audio input could not be opened: ") + e.what());
        }
        s->capture.post([s] { s->capture_loop(); });
        session_ = std::move(s);
    }

    void stop_continuous_recognition() override {
        if (!session_) return;
        auto s = std::move(session_);
        if (!s->requests.on_worker_thread()) finish(*s);
        if (s->requests.on_worker_thread()) {
            s->stopped = true;  // the worker holds the delivery lock: this is a handler stopping us
        } else {
            std::lock_guard lock(s->deliver_mu);
            s->stopped = true;
        }
        s->end();
        s->service->abort_request();
        s->capture.stop();
        s->requests.stop();
        s->drop_speculation();
        s->ahead.stop();
    }

    void begin_utterance(std::chrono::milliseconds muted) override {
        if (session_) session_->command(HoldCommand::begin, muted);
    }
    void end_utterance(bool keep) override {
        if (session_) session_->command(keep ? HoldCommand::keep : HoldCommand::drop, {});
    }

private:
    // Ends the input and lets what it held reach the service and the caller, for at most the
    // finish limit; a request still out then is aborted by the stop.
    void finish(RecognitionSession& s) {
        if (s.requests.stopping()) return;  // ended by a failure: nothing more goes out
        const auto deadline = std::chrono::steady_clock::now() + options_.finish_limit;
        s.finishing = true;
        s.source->close();
        s.capture.stop();  // the utterance in progress is posted (or the read is stalled: left behind)
        auto answered = std::make_shared<std::promise<void>>();
        auto done = answered->get_future();
        if (s.requests.post([answered] { answered->set_value(); }) &&
            done.wait_until(deadline) != std::future_status::ready)
            zuvo::log("The last words before the stop are lost: the service gave no answer within " +
                          std::to_string(options_.finish_limit.count()) + " ms.",
                      "WARNING");
    }

    SpeechConfig config_;
    UtteranceRecognizerOptions options_;
    std::function<std::shared_ptr<UtteranceService>()> connect_;
    std::shared_ptr<RecognitionSession> session_;
};

}  // namespace

std::unique_ptr<Recognizer> make_utterance_recognizer(const SpeechConfig& config, UtteranceRecognizerOptions options,
                                                      std::function<std::shared_ptr<UtteranceService>()> connect) {
    return std::make_unique<UtteranceRecognizer>(config, std::move(options), std::move(connect));
}

void check_service_key(const std::string& key, const std::string& what, bool required) {
    if (key.empty()) {
        if (required) throw SpeechError(what + " is not set.");
        return;
    }
    if (auto problem = service_key_problem(key, what)) throw SpeechError(*problem);
}

}  // namespace zuvo
