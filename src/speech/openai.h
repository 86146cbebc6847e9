#pragma once
// The "openai" speech engine: any service that speaks the OpenAI audio transcription protocol (a
// server on this machine or the network, or a cloud service). The audio is cut into utterances
// here as for the azure engine, and each goes as a WAV file in one multipart POST to
// {base}/audio/transcriptions. "read this" speaks with the offline synthesizer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/web_client.h"
#include "speech/audio.h"
#include "speech/engine.h"
#include "speech/vad.h"

namespace zuvo {

namespace openai {

inline constexpr const char* kTranscriptionsPath = "/audio/transcriptions";

struct FormField {
    std::string name;
    std::string value;
    std::string filename;      // a file part when set
    std::string content_type;  // of a file part
};

// A multipart/form-data body of `fields` separated by `boundary`; the boundary must not occur in
// any value.
std::string multipart_body(const std::vector<FormField>& fields, const std::string& boundary);

// The form of one utterance: file (a WAV of the samples), model, response_format=json, and
// language and prompt when they are not empty.
std::vector<FormField> transcription_form(const std::vector<int16_t>& samples, int sample_rate,
                                          const SpeechConfig& config);

// The `text` of a json answer; absent when the body is not a JSON object with a text string.
std::optional<std::string> parse_transcription(const std::string& body);

}  // namespace openai

struct OpenAIEngineOptions {
    AudioSourceFactory make_source;  // empty: make_audio_source
    VadSettings vad;
    size_t read_frames = 320;  // 20 ms of input per read
    // A local model may take a while for a long utterance; a cloud service answers in seconds.
    WebTimeouts timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(120000),
                         std::chrono::milliseconds(120000)};
    // Shorter voiced sound is not sent: services tend to invent a phrase from near silence.
    int min_voiced_ms = 200;
    // Where "read this" plays the offline synthesizer's speech; empty: the default speaker.
    AudioSinkFactory make_sink;
};

std::unique_ptr<Engine> make_openai_engine(OpenAIEngineOptions options);
std::unique_ptr<Engine> make_openai_engine();

}  // namespace zuvo
