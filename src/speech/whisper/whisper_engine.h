#pragma once
// The "whisper" speech engine: a Whisper model run on this machine, no service and no key. The
// audio is cut into utterances as for the transcription-service engine, each utterance goes
// through the model on the recognizer's request thread, and the text keeps the model's own
// capitals and punctuation. "read this" speaks with the offline synthesizer.
//
// The model (whisper_model: a Hugging Face name or a folder) is looked up at every start, so that
// a missing one is a sentence at Start; it is loaded once per run, on a thread of its own, the
// first time listening starts, and kept for the later ones.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/paths.h"
#include "speech/audio.h"
#include "speech/engine.h"
#include "speech/vad.h"

namespace zuvo {

// The utterance cutting the engine uses: a phrase ends after a shorter pause than the cloud
// engines wait for, chosen by the word-error-rate benchmark (bench/dictation_bench.cpp).
VadSettings whisper_vad_settings();

struct WhisperEngineOptions {
    AudioSourceFactory make_source;  // empty: make_audio_source
    VadSettings vad = whisper_vad_settings();
    size_t read_frames = 320;  // 20 ms of input per read
    // Shorter voiced sound is not transcribed: Whisper invents a phrase from near silence.
    int min_voiced_ms = 200;
    // The encoder on the utterance's own length (plus a margin) rather than 30 s of padding; none:
    // for the models where that keeps the error rate (whisper::trimming_holds).
    std::optional<bool> trim_encoder;
    // Transcribe at the first short pause, before the hangover confirms the utterance's end, so
    // that the text is ready when it does; dropped if speech resumes. Gives the same text as off.
    bool speculate = true;
    // Told each time a phrase's text was ready from such a run (for tests and measurements).
    std::function<void()> on_answered_ahead;
    // Where "read this" plays; empty: the default speaker.
    AudioSinkFactory make_sink;
    // Where the Hugging Face cache is looked for; empty: the process environment.
    EnvLookup env;
};

std::unique_ptr<Engine> make_whisper_engine(WhisperEngineOptions options);
// Loads the model as a start would, and waits for it: for a start-up that loads it ahead, and
// for measurements that leave the load out. Throws SpeechError as a start would.
void load_whisper_model(const std::string& name_or_folder, const EnvLookup& env);
std::unique_ptr<Engine> make_whisper_engine();

}  // namespace zuvo
