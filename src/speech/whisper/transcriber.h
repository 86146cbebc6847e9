#pragma once
// Speech to text with a Whisper model: the model's files loaded and checked once, then one call
// per utterance (log-mel, encoder, greedy decoding with its guards, the tokenizer's text).
#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "speech/whisper/decoding.h"
#include "speech/whisper/mel.h"
#include "speech/whisper/model.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/tokenizer.h"

namespace zuvo::whisper {

struct TranscribeOptions {
    std::string language;  // "en", ...; "" = detect
    std::string prompt;    // previous-text prompt, "" = none
    bool trim_encoder = true;  // the encoder on the utterance's length (plus a margin), not 30 s
    double trim_margin_seconds = 1.0;  // silence after the utterance when trimmed
    int max_tokens = 224;
};

struct Transcript {
    std::string text;
    std::string language;  // "en", ...
    float avg_logprob = 0.0f;
    float no_speech_prob = 0.0f;
    bool stopped = false;  // the stop flag ended it: text holds what was written until then
};

// Whether the encoder runs trimmed by default, from the error rates measured trimmed and padded
// (BM_WhisperWordErrorRate, 18 clips): base.en loses 0.6 points, base 1.2 (two words; kept, as
// padding costs it about 0.9 s per phrase on two cores), tiny 6.5 and tiny.en 2.4 at any margin
// short of the whole 30 s. Models of base's shape (d_model 512, 6 encoder layers) only; larger
// ones are not measured.
bool trimming_holds(const ModelConfig& config);

class Transcriber {
public:
    // Loads (and checks) everything from the model's files; throws SpeechError.
    static std::unique_ptr<Transcriber> load(const ModelFiles& files);
    ~Transcriber();

    // 16 kHz mono samples in [-1, 1]. Utterances longer than 30 s are written 30 s at a time, each
    // part's text the prompt of the next. Returns soon after `stop` is set (between steps).
    Transcript transcribe(std::span<const float> pcm16k, const TranscribeOptions& options,
                          const std::atomic<bool>& stop);

    const ModelConfig& config() const { return config_; }
    const WhisperModel& model() const { return *model_; }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    const MelFrontEnd& mel() const { return *mel_; }
    const SpecialTokens& special_tokens() const { return special_; }

    // Decoding is tried once more, at this temperature, when the text looks invented.
    static constexpr float retry_temperature = 0.2f;
    static constexpr float max_compression_ratio = 2.4f;
    static constexpr float min_avg_logprob = -1.0f;
    static constexpr float no_speech_threshold = 0.6f;

private:
    Transcriber() = default;
    Transcript transcribe_window(std::span<const float> pcm, const TranscribeOptions& options,
                                 const std::string& prompt, const std::atomic<bool>& stop);

    std::unique_ptr<SafetensorsFile> weights_;
    ModelConfig config_;
    std::unique_ptr<WhisperModel> model_;
    Tokenizer tokenizer_;
    std::unique_ptr<MelFrontEnd> mel_;
    SpecialTokens special_;
};

}  // namespace zuvo::whisper
