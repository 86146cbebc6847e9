#pragma once
// Recognition by a service that takes one utterance per request (the azure and openai engines):
// the audio input is cut into utterances on this machine (see vad.h) and each goes to the service,
// in order and one at a time; every answer becomes one `recognized` or `canceled` event on the
// recognizer's own thread. After a `canceled` event the recognizer has ended, as a service session
// does when its connection drops: the caller makes a new one. A stop sends the utterance still
// being spoken and delivers its answer before it returns (see finish_limit).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "speech/audio.h"
#include "speech/engine.h"
#include "speech/vad.h"

namespace zuvo {

struct UtteranceFailure {
    std::string message;  // a sentence for the log and the user; the service's key is taken out
    bool lasting = false;  // trying again cannot help (a refused key)
};
using UtteranceOutcome = std::variant<RecognitionResult, UtteranceFailure>;

// One connection to the service, made for every start of recognition.
class UtteranceService {
public:
    virtual ~UtteranceService() = default;
    virtual UtteranceOutcome recognize(const Utterance& utterance) = 0;
    // Makes a request in flight return; called by a stop from another thread.
    virtual void abort_request() = 0;
    // Taken out of every failure text.
    virtual std::string secret() const = 0;
    // The same recognition begun ahead, before the utterance is known to be over (see
    // speculate_after_ms): the result, or none when `drop` was raised or it failed (the utterance
    // then goes through recognize as usual). Only a service that costs nothing per request (a
    // model on this machine) offers it.
    virtual std::optional<RecognitionResult> recognize_ahead(const Utterance&, const std::atomic<bool>& drop) {
        (void)drop;
        return std::nullopt;
    }
};

struct UtteranceRecognizerOptions {
    AudioSourceFactory make_source;  // empty: make_audio_source
    VadSettings vad;
    size_t read_frames = 320;  // 20 ms of input per read
    // Utterances with less voiced sound than this are not sent: too short to hold a word.
    int min_voiced_ms = 0;
    // How long a stop lets the utterance being spoken (and any still waiting) go to the service
    // and its answer be delivered; a request still out then is given up.
    std::chrono::milliseconds finish_limit{1500};
    // When more than 0: after this much silence (at least vad.trailing_keep_ms, so that what is
    // recognized is exactly what a close would give) the utterance so far goes to
    // recognize_ahead on a thread of its own; if the hangover then ends it unchanged, that result
    // is the answer, and if speech resumes first, it is dropped. 0: every utterance waits for its
    // close.
    int speculate_after_ms = 0;
    // Told on the request thread each time a result recognized ahead is the answer (measurements).
    std::function<void()> on_answered_ahead;
};

// `connect` runs on every start and throws SpeechError when the service cannot be used.
std::unique_ptr<Recognizer> make_utterance_recognizer(const SpeechConfig& config, UtteranceRecognizerOptions options,
                                                      std::function<std::shared_ptr<UtteranceService>()> connect);

// Throws SpeechError naming `what` when the key is empty (when `required`) or holds anything but
// printable ASCII, which could not be sent in a header or would add headers of its own.
void check_service_key(const std::string& key, const std::string& what, bool required = true);

}  // namespace zuvo
