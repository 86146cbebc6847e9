#pragma once
// The "azure" speech engine: recognition and synthesis over the Azure speech REST services.
//
// Recognition cuts the audio input into utterances (see vad.h) and posts each one, in order and
// one at a time, to the short-audio recognition service; every reply becomes one `recognized` or
// `canceled` event on the recognizer's own thread. After a `canceled` event the recognizer has
// ended, as a service session does when its connection drops: the caller makes a new one.
// Synthesis posts SSML and plays the returned WAV through an AudioSink.
#include <chrono>
#include <memory>
#include <string>

#include "speech/audio.h"
#include "speech/engine.h"
#include "speech/vad.h"

namespace zuvo {

struct AzureEngineOptions {
    AudioSourceFactory make_source;  // empty: make_audio_source
    AudioSinkFactory make_sink;      // empty: make_default_audio_sink
    VadSettings vad;
    std::chrono::milliseconds connect_timeout{5000};
    // The service answers within seconds even for the longest utterance it takes.
    std::chrono::milliseconds read_timeout{30000};
    // The whole of one request, however the service paces its answer: at most this for one
    // utterance or one text spoken.
    std::chrono::milliseconds request_timeout{120000};
    // Trust store for https; the system's default paths are used when this file does not exist.
    std::string ca_cert_file = "/etc/ssl/certs/ca-certificates.crt";
    size_t read_frames = 320;  // 20 ms of input per read
};

std::unique_ptr<Engine> make_azure_engine(AzureEngineOptions options);
std::unique_ptr<Engine> make_azure_engine();

}  // namespace zuvo
