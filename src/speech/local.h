#pragma once
// The offline engine: pocketsphinx with the US English model recognises, its voice-activity
// detection ends each phrase, and espeak-ng speaks through the default speaker.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/audio.h"
#include "speech/engine.h"

namespace zuvo {

struct LocalModel {
    std::string hmm;   // acoustic model folder
    std::string lm;    // language model
    std::string dict;  // pronunciation dictionary
    static LocalModel installed();  // the Debian pocketsphinx-en-us model
};

// pocketsphinx with utterances cut at the end of speech. Not thread-safe: one feeder at a time.
class LocalDecoder {
public:
    explicit LocalDecoder(const LocalModel& model = LocalModel::installed());  // throws SpeechError
    ~LocalDecoder();
    LocalDecoder(const LocalDecoder&) = delete;
    LocalDecoder& operator=(const LocalDecoder&) = delete;

    // Feeds 16 kHz mono samples; returns the text of every utterance that ended within them
    // (utterances without any recognised word are left out).
    std::vector<std::string> feed(const int16_t* samples, size_t count);
    // Ends an utterance still in progress and returns its text, if any.
    std::vector<std::string> finish();
    // Push-to-talk: a fresh utterance that only end_held ends, whatever silence it holds; what was
    // fed before is dropped. end_held returns its text (empty for no words).
    void begin_held();
    std::string end_held();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::unique_ptr<Recognizer> make_local_recognizer(const SpeechConfig& config,
                                                  AudioSourceFactory sources = make_audio_source);
std::unique_ptr<Engine> make_local_engine();

// espeak-ng, played through `make_sink` (empty: the default speaker). Throws SpeechError when
// espeak-ng cannot start or there is no speaker.
std::unique_ptr<Synthesizer> make_local_synthesizer(const AudioSinkFactory& make_sink = {});

}  // namespace zuvo
