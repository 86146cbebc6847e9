#pragma once
// The speech engine layer: what the dictation engine relies on from a speech service, whatever
// serves it (the Azure REST service, the offline pocketsphinx engine, a scripted test engine).
//
// A Recognizer delivers `recognized` and `canceled` on a thread of its own, one event at a time,
// in order. start/stop block until recognition has started/stopped; after stop returns no further
// event is delivered. A Synthesizer speaks text without blocking its caller.
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace zuvo {

struct SpeechConfig {
    std::string subscription_key;
    std::string region;
    std::string speech_recognition_language = "en-US";
    std::string endpoint;      // recognition base address (azure)
    std::string tts_endpoint;  // synthesis base address (azure)
    std::string audio_input = "default";  // "default" microphone, or the path of a WAV file
    // The transcription service (openai): base address, bearer key (empty: none sent), model,
    // language (empty: the service decides) and the words it should expect (empty: none).
    std::string transcription_base_url = "https://api.openai.com/v1";
    std::string transcription_api_key;
    std::string transcription_model = "whisper-1";
    std::string transcription_language;
    std::string transcription_prompt;
    // The offline Whisper engine's model: a Hugging Face name or a folder (whisper).
    std::string whisper_model = "openai/whisper-base.en";
    // Push-to-talk: the input is open and read from the start, but only what comes between
    // begin_utterance and end_utterance is recognized, as one utterance that silence does not end.
    bool held_utterances = false;
    // The input's first this much is taken as silence: the start cue plays then.
    std::chrono::milliseconds muted_start{0};
};

// The result reasons, named as the speech SDK names them.
enum class ResultReason { RecognizedSpeech, NoMatch, Canceled };
std::string to_string(ResultReason reason);

struct RecognitionResult {
    ResultReason reason = ResultReason::RecognizedSpeech;
    std::string text;
};

struct RecognitionEventArgs {
    RecognitionResult result;
};

struct CancellationEventArgs {
    RecognitionResult result;   // reason Canceled
    std::string error_details;  // for the log file only; never carries a key
    bool lasting = false;       // trying again cannot help (the service refused the key)
};

// A failure of the engine layer; what() is a sentence fit for the user.
class SpeechError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // Set both before start_continuous_recognition.
    std::function<void(const RecognitionEventArgs&)> recognized;
    std::function<void(const CancellationEventArgs&)> canceled;
    virtual void start_continuous_recognition() = 0;  // throws SpeechError on failure
    virtual void stop_continuous_recognition() = 0;
    // Push-to-talk (held_utterances): the utterance starts now, dropping what was heard before,
    // its first `muted` as silence (the start cue plays then); end_utterance closes it a moment
    // later (so that the last word is not cut) and its text comes as `recognized`, or nothing when
    // `keep` is false. Neither waits. An engine that cannot hold an utterance ignores both.
    virtual void begin_utterance(std::chrono::milliseconds muted) { (void)muted; }
    virtual void end_utterance(bool keep) { (void)keep; }
};

class Synthesizer {
public:
    virtual ~Synthesizer() = default;
    virtual void speak_text_async(const std::string& text) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual std::string display_name() const = 0;  // "Azure Speech", "offline speech", "transcription service"
    virtual bool needs_key() const = 0;
    // Whether its text comes with capitals and punctuation; the offline engine's has neither.
    virtual bool gives_case_and_punctuation() const { return true; }
    virtual std::unique_ptr<Recognizer> make_recognizer(const SpeechConfig& config) = 0;
    // Throws when no synthesizer can be built (no audio output, ...).
    virtual std::unique_ptr<Synthesizer> make_synthesizer(const SpeechConfig& config) = 0;
};

// The engine named by the speech_engine setting (see SpeechEngine); throws SpeechError for a
// name no engine answers to.
std::unique_ptr<Engine> make_engine(const std::string& name);

// The words of that log line that lead to the model's download: the main window makes them a link
// to the settings window's Speech page.
inline constexpr const char* kWhisperDownloadLinkText = "Download it in Settings, Speech";

// The speech_engine setting with "auto" decided (resolve_speech_engine in core/settings.h), looking
// for the Whisper model on this machine. When "auto" comes down to the pocketsphinx engine, the log
// says once per run that a Whisper model does far better and how to get one.
std::string choose_speech_engine(const std::string& setting, const std::string& speech_key,
                                 const std::string& transcription_base_url, const std::string& whisper_model);

}  // namespace zuvo
