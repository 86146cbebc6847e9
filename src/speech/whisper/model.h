#pragma once
// Whisper's encoder and decoder, every matrix product through BLAS. Float32 weights are used in
// place from the mapped weights file (which must outlive the model); other float types are
// converted once at load.
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "speech/whisper/mel.h"
#include "speech/whisper/model_files.h"

namespace zuvo::whisper {

class SafetensorsFile;

// The encoder's output for one utterance: positions × d_model, row-major.
struct EncoderOutput {
    int positions = 0;
    int d_model = 0;
    std::vector<float> values;
};

// One utterance's decoding: the cross-attention keys and values (computed once from the encoder's
// output) and the self-attention key/value cache of the tokens fed so far.
class DecoderState {
public:
    int length() const { return length_; }  // tokens in the cache
    // Drops the cached tokens after the first `length` (the cross-attention stays).
    void truncate(int length);

private:
    friend class WhisperModel;
    int length_ = 0;
    int source_ = 0;  // encoder positions
    std::vector<std::vector<float>> cross_k, cross_v;  // per layer: source × d
    std::vector<std::vector<float>> self_k, self_v;    // per layer: max_target_positions × d
};

class WhisperModel {
public:
    // Throws SpeechError when a tensor is missing or its shape is not the configuration's.
    WhisperModel(const SafetensorsFile& weights, const ModelConfig& config);
    ~WhisperModel();
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    const ModelConfig& config() const { return config_; }

    // Mel bins × frames in; frames / 2 positions out (at most max_source_positions; 3000 frames is
    // the 30 s the model was trained on, fewer frames run the encoder on that length only).
    // A set `stop` is looked at between blocks and gives an empty output (no positions).
    EncoderOutput encode(const LogMel& mel, const std::atomic<bool>* stop = nullptr) const;

    // A fresh decoding of the encoded utterance.
    std::unique_ptr<DecoderState> start(const EncoderOutput& encoded) const;

    // Feeds `tokens` after those already in the state and writes the next-token logits that follow
    // the last of them (vocab_size values). With `logit_rows` > 0 only the first that many tokens
    // get a logit (the rest -inf): the vocabulary projection is a large part of a step, and the
    // special tokens at the end cannot follow once the text has begun. Throws SpeechError past
    // max_target_positions.
    void decode(DecoderState& state, std::span<const int> tokens, std::span<float> logits, int logit_rows = 0) const;

private:
    struct Linear {
        const float* w = nullptr;  // out × in
        const float* b = nullptr;  // out, or null
        int in = 0, out = 0;
    };
    struct Norm {
        const float* g = nullptr;
        const float* b = nullptr;
    };
    struct Attention {
        Linear q, k, v, o;
    };
    struct EncoderLayer {
        Norm attn_norm, mlp_norm;
        Attention attn;
        Linear fc1, fc2;
    };
    struct DecoderLayer {
        Norm attn_norm, cross_norm, mlp_norm;
        Attention attn, cross;
        Linear fc1, fc2;
    };

    const float* tensor(const SafetensorsFile& file, const std::string& name, std::vector<int64_t> shape);
    Linear linear(const SafetensorsFile& file, const std::string& prefix, int in, int out, bool bias);
    Norm norm(const SafetensorsFile& file, const std::string& prefix, int dim);
    Attention attention(const SafetensorsFile& file, const std::string& prefix);

    ModelConfig config_;
    std::vector<std::vector<float>> converted_;  // weights not stored as float32
    const float* conv1_w_ = nullptr;
    const float* conv1_b_ = nullptr;
    const float* conv2_w_ = nullptr;
    const float* conv2_b_ = nullptr;
    const float* enc_pos_ = nullptr;
    std::vector<EncoderLayer> enc_layers_;
    Norm enc_norm_;
    const float* embed_tokens_ = nullptr;
    const float* dec_pos_ = nullptr;
    std::vector<DecoderLayer> dec_layers_;
    Norm dec_norm_;
};

// OpenBLAS's thread count: the machine's cores, once per process (a later call changes it).
void set_blas_threads(int threads = 0);

}  // namespace zuvo::whisper
