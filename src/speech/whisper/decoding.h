#pragma once
// Greedy decoding of one encoded utterance, without timestamps: the start sequence (previous-text
// prompt, <|startoftranscript|>, language, <|transcribe|>, <|notimestamps|>), then one token at a
// time with the generation config's suppression, a bound on the length and a guard against loops.
#include <atomic>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "speech/whisper/model.h"

namespace zuvo::whisper {

// The special tokens decoding needs, by id (from the tokenizer, or the configuration).
struct SpecialTokens {
    int eot = -1;             // <|endoftext|>
    int sot = -1;             // <|startoftranscript|>
    int start_of_prev = -1;   // <|startofprev|>
    int transcribe = -1;      // <|transcribe|>
    int no_timestamps = -1;   // <|notimestamps|>
    int no_speech = -1;       // <|nocaptions|> (<|nospeech|> in later vocabularies); -1: none
    std::vector<int> languages;  // the language tokens, in the vocabulary's order
    std::vector<int> suppress;        // never written
    std::vector<int> begin_suppress;  // not written as the first token
};

struct DecodeOptions {
    int language = -1;          // a language token; -1: detected from the first step
    std::vector<int> prompt;    // previous-text ids (without <|startofprev|>); empty: none
    int max_tokens = 224;       // text tokens at most
    float temperature = 0.0f;   // 0: greedy, else sampled
    int loop_ngram = 4;         // a repeat of this many tokens ends the text before the repeat
    uint32_t seed = 0;          // for sampling
};

struct Decoded {
    std::vector<int> tokens;     // text tokens, without the end token
    int language = -1;
    float avg_logprob = 0.0f;    // over the text tokens and the end
    float no_speech_prob = 0.0f; // of the no-speech token right after <|startoftranscript|>
    bool stopped = false;        // the stop flag ended it
    bool loop_cut = false;       // a repeat was cut off
    bool at_bound = false;       // max_tokens reached before the end token
};

// Throws SpeechError for token ids the model does not have.
Decoded decode_utterance(const WhisperModel& model, const EncoderOutput& encoded, const SpecialTokens& special,
                         const DecodeOptions& options, const std::atomic<bool>& stop);

// Text bytes over their zlib-compressed bytes: high for text that repeats itself.
float compression_ratio(std::string_view text);

// The log-softmax of `logits` in place, -inf entries kept.
void log_softmax(std::vector<float>& logits);

}  // namespace zuvo::whisper
