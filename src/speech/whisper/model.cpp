/*
 * Runs a Whisper encoder and decoder on the CPU with BLAS matrix products. The constructor
 * resolves each weight to a float pointer and checks its shape, so the arithmetic later indexes by
 * the configuration alone. encode turns a spectrogram into one vector per position, start derives
 * from it the cross-attention keys and values and makes room for the decoder's own, and decode
 * appends tokens to that state and gives scores for the next one. Both stacks share the same
 * helpers and normalise before each block, adding its result back onto the running vectors. The
 * weights are only read after construction, while what changes lives in DecoderState.
 */
#include "speech/whisper/model.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "speech/engine.h"
#include "speech/whisper/safetensors.h"

namespace zuvo::whisper {

namespace {

// Keeps the divisor above zero for a row whose values are all equal.
constexpr float layer_norm_eps = 1e-5f;

// erf as a rational function of x (the float approximation Eigen uses, within 5e-7 of erf):
// unlike std::erf it has no branches, so the loops below vectorize. The library's erf took about
// 40 % of a trimmed encoder's time.
inline float erf_approx(float a) {
    float x = a > 4.0f ? 4.0f : a;  // erf is ±1 in float beyond ±4
    x = x < -4.0f ? -4.0f : x;
    const float x2 = x * x;
    // Numerator in powers of x², evaluated from the highest power down; the denominator below
    // works the same way. Its coefficients are all negative, so it cannot reach zero.
    float p = x2 * -2.72614225801306e-10f + 2.77068142495902e-08f;
    p = x2 * p + -2.10102402082508e-06f;
    p = x2 * p + -5.69250639462346e-05f;
    p = x2 * p + -7.34990630326855e-04f;
    p = x2 * p + -2.95459980854025e-03f;
    p = x2 * p + -1.60960333262415e-02f;
    float q = x2 * -1.45660718464996e-05f + -2.13374055278905e-04f;
    q = x2 * q + -1.68282697438203e-03f;
    q = x2 * q + -7.37332916720468e-03f;
    q = x2 * q + -1.42647390514189e-02f;
    // Near zero p / q is 0.01609603 / 0.01426474 = 1.12838, which is 2/√π, the slope of erf at the
    // origin.
    return x * p / q;
}

// The exact (erf) GELU the models were trained with.
void gelu(float* x, size_t n) {
    // The constant is 1/√2. An input of 1 gives 0.5 · (1 + 0.6827) = 0.8413.
    for (size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + erf_approx(x[i] * 0.70710678118654752f));
}

// Brings each row to mean 0 and variance 1, then scales by g and shifts by b. Mean and variance
// are complete before the first write to the row, so x and y may be the same buffer, as encode
// does in its last step.
void layer_norm(const float* x, float* y, int rows, int dim, const float* g, const float* b) {
    for (int r = 0; r < rows; ++r) {
        const float* in = x + static_cast<size_t>(r) * dim;
        float* out = y + static_cast<size_t>(r) * dim;
        double mean = 0, var = 0;
        for (int i = 0; i < dim; ++i) mean += in[i];
        mean /= dim;
        for (int i = 0; i < dim; ++i) var += (in[i] - mean) * (in[i] - mean);
        const auto inv = static_cast<float>(1.0 / std::sqrt(var / dim + layer_norm_eps));
        const auto m = static_cast<float>(mean);
        for (int i = 0; i < dim; ++i) out[i] = (in[i] - m) * inv * g[i] + b[i];
    }
}

// Subtracting the largest entry keeps exp from overflowing, and entries of -inf come out as weight
// 0. At least one entry must be finite, or the whole row turns into NaN.
void softmax_row(float* row, int n) {
    float top = -INFINITY;
    for (int i = 0; i < n; ++i) top = std::max(top, row[i]);
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += row[i] = std::exp(row[i] - top);
    const float inv = 1.0f / sum;
    for (int i = 0; i < n; ++i) row[i] *= inv;
}

// Multi-head attention of `rows` queries (rows × d, row-major, heads side by side) over `keys`
// keys and values (keys × d, leading dimension d). With `causal`, query i sees the first
// `past + i + 1` keys. `out` is rows × d.
void attend(const float* q, int rows, const float* k, const float* v, int keys, int d, int heads, bool causal,
            int past, float* out, std::vector<float>& scores) {
    // Each head owns hd neighbouring columns of every row, reached by an offset of h · hd and a
    // stride of d, so nothing is copied or reordered. A width of 384 with 6 heads gives 64 columns
    // and a scale of 1/8.
    const int hd = d / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    scores.resize(static_cast<size_t>(rows) * keys);
    for (int h = 0; h < heads; ++h) {
        const float* qh = q + h * hd;
        const float* kh = k + h * hd;
        const float* vh = v + h * hd;
        float* oh = out + h * hd;
        // The usual case while text is written one token at a time: two matrix-vector products
        // replace the matrix products. No mask is applied here, which is right for causal use as
        // long as keys equals past + 1, as it does in decode.
        if (rows == 1) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, hd, scale, kh, d, qh, 1, 0.0f, scores.data(), 1);
            softmax_row(scores.data(), keys);
            cblas_sgemv(CblasRowMajor, CblasTrans, keys, hd, 1.0f, vh, d, scores.data(), 1, 0.0f, oh, 1);
            continue;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, hd, scale, qh, d, kh, d, 0.0f, scores.data(),
                    keys);
        for (int i = 0; i < rows; ++i) {
            float* row = &scores[static_cast<size_t>(i) * keys];
            // With past = 3 and two new rows there are 5 keys: row 0 sees 4 of them and row 1 sees
            // all 5. Hidden keys must be set to -inf before the softmax so that the rest still sum
            // to 1.
            const int visible = causal ? std::min(keys, past + i + 1) : keys;
            for (int j = visible; j < keys; ++j) row[j] = -INFINITY;
            softmax_row(row, keys);
        }
        // Writes this head's columns of `out` and leaves the others alone. The factor 0 for the
        // old contents means `out` needs no clearing.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, hd, keys, 1.0f, scores.data(), keys, vh, d, 0.0f,
                    oh, d);
    }
}

}  // namespace

void set_blas_threads(int threads) {
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1. The
    // OpenBLAS setting holds for the whole process, not for one model.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    openblas_set_num_threads(threads);
}

// Shortens the text without clearing the caches: rows past the new length are ignored and the next
// decode overwrites them. The clamp means a state can't be made longer this way.
void DecoderState::truncate(int length) { length_ = std::clamp(length, 0, length_); }

// Finds a weight by name and gives a pointer to its float32 values. Read in place, the pointer
// leads into the file's data, which must then stay in memory as long as the model is used;
// converted or realigned values are held by converted_.
const float* WhisperModel::tensor(const SafetensorsFile& file, const std::string& name, std::vector<int64_t> shape) {
    const TensorView* t = file.find(name);
    if (!t) throw SpeechError("The model file " + file.path().string() + " has no tensor " + name + ".");
    // The one place where sizes are compared with the configuration. Without it a mismatched file
    // would make the products below read past the end of a tensor.
    if (t->shape != shape) throw SpeechError("The model file " + file.path().string() + " holds " + name + " in a shape its configuration does not give.");
    if (t->dtype == Dtype::F32) {
        // In place: safetensors aligns nothing, but the data of float32 files written by torch
        // start at multiples of 4 in practice; anything else is copied.
        if (reinterpret_cast<uintptr_t>(t->data) % alignof(float) == 0) return reinterpret_cast<const float*>(t->data);
        std::vector<float> copy(static_cast<size_t>(t->elements()));
        std::memcpy(copy.data(), t->data, copy.size() * sizeof(float));
        // Moving the vector hands over its buffer, so the pointer returned below leads to the same
        // values without a second copy.
        converted_.push_back(std::move(copy));
    } else {
        converted_.push_back(to_f32(*t));
    }
    return converted_.back().data();
}

// Weights are stored out × in, one row per output, which is the layout apply expects.
WhisperModel::Linear WhisperModel::linear(const SafetensorsFile& file, const std::string& prefix, int in, int out,
                                          bool bias) {
    Linear l;
    l.in = in;
    l.out = out;
    l.w = tensor(file, prefix + ".weight", {out, in});
    if (bias) l.b = tensor(file, prefix + ".bias", {out});
    return l;
}

WhisperModel::Norm WhisperModel::norm(const SafetensorsFile& file, const std::string& prefix, int dim) {
    return {tensor(file, prefix + ".weight", {dim}), tensor(file, prefix + ".bias", {dim})};
}

// The key projection has no bias in these models, so encode, start and decode pass nullptr for it.
WhisperModel::Attention WhisperModel::attention(const SafetensorsFile& file, const std::string& prefix) {
    const int d = config_.d_model;
    return {linear(file, prefix + ".q_proj", d, d, true), linear(file, prefix + ".k_proj", d, d, false),
            linear(file, prefix + ".v_proj", d, d, true), linear(file, prefix + ".out_proj", d, d, true)};
}

WhisperModel::WhisperModel(const SafetensorsFile& file, const ModelConfig& config) : config_(config) {
    const int d = config.d_model;
    // attend splits the width evenly among the heads, so a remainder would leave columns that no
    // head covers. The zero tests come first to keep the modulo from dividing by zero.
    if (d <= 0 || config.encoder_attention_heads <= 0 || d % config.encoder_attention_heads != 0 ||
        config.decoder_attention_heads <= 0 || d % config.decoder_attention_heads != 0)
        throw SpeechError("The model's configuration has no usable width or head count.");
    const std::string e = "model.encoder.", dd = "model.decoder.";
    conv1_w_ = tensor(file, e + "conv1.weight", {d, config.num_mel_bins, 3});
    conv1_b_ = tensor(file, e + "conv1.bias", {d});
    conv2_w_ = tensor(file, e + "conv2.weight", {d, d, 3});
    conv2_b_ = tensor(file, e + "conv2.bias", {d});
    enc_pos_ = tensor(file, e + "embed_positions.weight", {config.max_source_positions, d});
    for (int i = 0; i < config.encoder_layers; ++i) {
        const std::string p = e + "layers." + std::to_string(i) + ".";
        EncoderLayer l;
        l.attn_norm = norm(file, p + "self_attn_layer_norm", d);
        l.attn = attention(file, p + "self_attn");
        // Despite its name in the file, this norm comes before the feed-forward block of each
        // layer; the norm that closes the whole stack is loaded after the loop.
        l.mlp_norm = norm(file, p + "final_layer_norm", d);
        l.fc1 = linear(file, p + "fc1", d, config.encoder_ffn_dim, true);
        l.fc2 = linear(file, p + "fc2", config.encoder_ffn_dim, d, true);
        enc_layers_.push_back(l);
    }
    enc_norm_ = norm(file, e + "layer_norm", d);
    // Used twice in decode: its rows are the input vectors of the tokens, and the same matrix
    // turns the final vector into scores.
    embed_tokens_ = tensor(file, dd + "embed_tokens.weight", {config.vocab_size, d});
    dec_pos_ = tensor(file, dd + "embed_positions.weight", {config.max_target_positions, d});
    for (int i = 0; i < config.decoder_layers; ++i) {
        const std::string p = dd + "layers." + std::to_string(i) + ".";
        DecoderLayer l;
        l.attn_norm = norm(file, p + "self_attn_layer_norm", d);
        l.attn = attention(file, p + "self_attn");
        l.cross_norm = norm(file, p + "encoder_attn_layer_norm", d);
        l.cross = attention(file, p + "encoder_attn");
        l.mlp_norm = norm(file, p + "final_layer_norm", d);
        l.fc1 = linear(file, p + "fc1", d, config.decoder_ffn_dim, true);
        l.fc2 = linear(file, p + "fc2", config.decoder_ffn_dim, d, true);
        dec_layers_.push_back(l);
    }
    dec_norm_ = norm(file, dd + "layer_norm", d);
}

WhisperModel::~WhisperModel() = default;

namespace {

// y (rows × out) = x (rows × in) · Wᵀ + b, or y += … with `accumulate`.
void apply(const float* x, int rows, const float* w, const float* b, int in, int out, float* y,
           bool accumulate = false) {
    // BLAS adds its product to what y already holds (the factor 1.0 before y), so y is first set
    // to the bias or to zero. With `accumulate` the old contents stay, which makes the residual
    // addition without another buffer. x and y must not overlap.
    if (!accumulate) {
        for (int r = 0; r < rows; ++r) {
            float* yr = y + static_cast<size_t>(r) * out;
            if (b) std::memcpy(yr, b, sizeof(float) * out);
            else std::fill(yr, yr + out, 0.0f);
        }
    } else if (b) {
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < out; ++i) y[static_cast<size_t>(r) * out + i] += b[i];
    }
    if (rows == 1)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, out, in, 1.0f, w, in, x, 1, 1.0f, y, 1);
    else
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w, in, 1.0f, y, out);
}

}  // namespace

// Runs the convolutions and all encoder layers over a whole spectrogram at once. Throws
// SpeechError if the mel bins or the length don't fit the model.
EncoderOutput WhisperModel::encode(const LogMel& mel, const std::atomic<bool>* stop) const {
    const int d = config_.d_model, c = mel.n_mels, frames = mel.frames;
    if (c != config_.num_mel_bins) throw SpeechError("The spectrogram has " + std::to_string(c) + " bins, the model takes " + std::to_string(config_.num_mel_bins) + ".");
    // The second convolution has stride 2 and one zero of padding at each end, so the count is
    // halved and rounded up: 3000 frames give 1500 positions, 5 give 3.
    const int positions = frames > 0 ? (frames - 1) / 2 + 1 : 0;
    // At 50 positions per second, 1500 positions make the 30 s named in the message. A spectrogram
    // without frames is turned away here too.
    if (positions <= 0 || positions > config_.max_source_positions)
        throw SpeechError("The audio is longer than the model takes at once (" + std::to_string(config_.max_source_positions / 50) + " s).");

    // The convolutional stem as im2col + matrix product: column (channel, tap) of row t is the
    // input at time t·stride + tap − 1 (zero beyond the ends).
    std::vector<float> col(static_cast<size_t>(frames) * c * 3, 0.0f);
    for (int t = 0; t < frames; ++t)
        for (int ch = 0; ch < c; ++ch)
            for (int k = 0; k < 3; ++k) {
                // The order channel, then tap matches a flattened row of the d × channels × 3
                // weight, so the convolution becomes one call of apply. The spectrogram is stored
                // bin by bin, so this step also turns it to one row per time.
                const int s = t + k - 1;
                if (s >= 0 && s < frames) col[(static_cast<size_t>(t) * c + ch) * 3 + k] = mel.values[static_cast<size_t>(ch) * frames + s];
            }
    std::vector<float> h1(static_cast<size_t>(frames) * d);
    apply(col.data(), frames, conv1_w_, conv1_b_, c * 3, d, h1.data());
    gelu(h1.data(), h1.size());

    col.assign(static_cast<size_t>(positions) * d * 3, 0.0f);
    for (int t = 0; t < positions; ++t)
        for (int k = 0; k < 3; ++k) {
            // Stride 2 with a tap on either side: position 0 reads times -1, 0 and 1, position 1
            // reads 1, 2 and 3. Times outside the input keep the zeros set by assign.
            const int s = 2 * t + k - 1;
            if (s < 0 || s >= frames) continue;
            const float* src = &h1[static_cast<size_t>(s) * d];
            float* dst = &col[static_cast<size_t>(t) * d * 3 + k];
            for (int ch = 0; ch < d; ++ch) dst[ch * 3] = src[ch];
        }
    EncoderOutput out;
    out.positions = positions;
    out.d_model = d;
    out.values.resize(static_cast<size_t>(positions) * d);
    float* x = out.values.data();
    apply(col.data(), positions, conv2_w_, conv2_b_, d * 3, d, x);
    gelu(x, out.values.size());
    // Shorter audio uses the first rows of the position table, which is why fewer positions than
    // the maximum are accepted.
    for (size_t i = 0; i < out.values.size(); ++i) x[i] += enc_pos_[i];
    col = {};
    h1 = {};

    const size_t n = out.values.size();
    // Work buffers shared by all layers; each layer overwrites them, and what passes from one
    // layer to the next is x alone.
    std::vector<float> norm_x(n), q(n), k(n), v(n), att(n), scores;
    std::vector<float> hidden(static_cast<size_t>(positions) * config_.encoder_ffn_dim);
    for (const EncoderLayer& l : enc_layers_) {
        // Checked once per layer, so a stop waits at most for the layer in progress. The result
        // then holds no values, and a caller must look at the flag before using it.
        if (stop && stop->load()) return {};
        // Normalises into a separate buffer because x itself must survive: the block's result is
        // added to it.
        layer_norm(x, norm_x.data(), positions, d, l.attn_norm.g, l.attn_norm.b);
        apply(norm_x.data(), positions, l.attn.q.w, l.attn.q.b, d, d, q.data());
        apply(norm_x.data(), positions, l.attn.k.w, nullptr, d, d, k.data());
        apply(norm_x.data(), positions, l.attn.v.w, l.attn.v.b, d, d, v.data());
        attend(q.data(), positions, k.data(), v.data(), positions, d, config_.encoder_attention_heads, false, 0,
               att.data(), scores);
        apply(att.data(), positions, l.attn.o.w, l.attn.o.b, d, d, x, true);

        layer_norm(x, norm_x.data(), positions, d, l.mlp_norm.g, l.mlp_norm.b);
        apply(norm_x.data(), positions, l.fc1.w, l.fc1.b, d, l.fc1.out, hidden.data());
        gelu(hidden.data(), hidden.size());
        // Adds the feed-forward result onto x, which already includes this layer's attention.
        apply(hidden.data(), positions, l.fc2.w, l.fc2.b, l.fc2.in, d, x, true);
    }
    layer_norm(x, x, positions, d, enc_norm_.g, enc_norm_.b);
    return out;
}

// Prepares decoding of one utterance. The cross-attention keys and values depend on the encoder's
// output alone, so they are computed once here instead of at every token.
std::unique_ptr<DecoderState> WhisperModel::start(const EncoderOutput& encoded) const {
    const int d = config_.d_model, s = encoded.positions;
    if (encoded.d_model != d) throw SpeechError("The encoder's output does not fit the decoder.");
    auto state = std::make_unique<DecoderState>();
    state->source_ = s;
    for (const DecoderLayer& l : dec_layers_) {
        std::vector<float> k(static_cast<size_t>(s) * d), v(static_cast<size_t>(s) * d);
        apply(encoded.values.data(), s, l.cross.k.w, nullptr, d, d, k.data());
        apply(encoded.values.data(), s, l.cross.v.w, l.cross.v.b, d, d, v.data());
        state->cross_k.push_back(std::move(k));
        state->cross_v.push_back(std::move(v));
        // Room for the longest transcript is taken at once, so decode can write new rows in place
        // without growing the caches.
        state->self_k.emplace_back(static_cast<size_t>(config_.max_target_positions) * d);
        state->self_v.emplace_back(static_cast<size_t>(config_.max_target_positions) * d);
    }
    return state;
}

// Appends `tokens` to the text in `state` and writes the scores for the token that follows. The
// same code takes a whole start sequence or a single token; earlier tokens aren't computed again,
// as their keys and values are in the caches. A throw leaves the state's length unchanged.
void WhisperModel::decode(DecoderState& state, std::span<const int> tokens, std::span<float> logits,
                          int logit_rows) const {
    const int d = config_.d_model, rows = static_cast<int>(tokens.size()), past = state.length_;
    if (rows == 0) throw SpeechError("Nothing to decode.");
    if (past + rows > config_.max_target_positions) throw SpeechError("The transcript is longer than the model can write.");
    if (logits.size() < static_cast<size_t>(config_.vocab_size)) throw SpeechError("The logits buffer is too small.");
    const size_t n = static_cast<size_t>(rows) * d;
    std::vector<float> x(n), norm_x(n), q(n), att(n), scores;
    std::vector<float> hidden(static_cast<size_t>(rows) * config_.decoder_ffn_dim);
    for (int r = 0; r < rows; ++r) {
        const int id = tokens[r];
        if (id < 0 || id >= config_.vocab_size) throw SpeechError("A token outside the model's vocabulary.");
        const float* te = embed_tokens_ + static_cast<size_t>(id) * d;
        // Positions go on from the text already fed: after 4 tokens, the next one takes row 4 of
        // the table.
        const float* pe = dec_pos_ + static_cast<size_t>(past + r) * d;
        for (int i = 0; i < d; ++i) x[static_cast<size_t>(r) * d + i] = te[i] + pe[i];
    }
    for (size_t li = 0; li < dec_layers_.size(); ++li) {
        const DecoderLayer& l = dec_layers_[li];
        float* kc = state.self_k[li].data();
        float* vc = state.self_v[li].data();
        layer_norm(x.data(), norm_x.data(), rows, d, l.attn_norm.g, l.attn_norm.b);
        apply(norm_x.data(), rows, l.attn.q.w, l.attn.q.b, d, d, q.data());
        // The new keys and values go into the caches before attend runs, because each token also
        // attends to itself and to those before it in the same call.
        apply(norm_x.data(), rows, l.attn.k.w, nullptr, d, d, kc + static_cast<size_t>(past) * d);
        apply(norm_x.data(), rows, l.attn.v.w, l.attn.v.b, d, d, vc + static_cast<size_t>(past) * d);
        attend(q.data(), rows, kc, vc, past + rows, d, config_.decoder_attention_heads, true, past, att.data(), scores);
        apply(att.data(), rows, l.attn.o.w, l.attn.o.b, d, d, x.data(), true);

        layer_norm(x.data(), norm_x.data(), rows, d, l.cross_norm.g, l.cross_norm.b);
        apply(norm_x.data(), rows, l.cross.q.w, l.cross.q.b, d, d, q.data());
        // The audio is known in full, so there is no causal mask here; the keys are the encoder
        // positions stored by start.
        attend(q.data(), rows, state.cross_k[li].data(), state.cross_v[li].data(), state.source_, d,
               config_.decoder_attention_heads, false, 0, att.data(), scores);
        apply(att.data(), rows, l.cross.o.w, l.cross.o.b, d, d, x.data(), true);

        layer_norm(x.data(), norm_x.data(), rows, d, l.mlp_norm.g, l.mlp_norm.b);
        apply(norm_x.data(), rows, l.fc1.w, l.fc1.b, d, l.fc1.out, hidden.data());
        gelu(hidden.data(), hidden.size());
        apply(hidden.data(), rows, l.fc2.w, l.fc2.b, l.fc2.in, d, x.data(), true);
    }
    // Advanced after the last layer, since each layer must write its new rows at the same offset.
    state.length_ = past + rows;
    // Only the last token's next-token distribution is needed: one product with the (tied) embedding.
    const float* last = x.data() + static_cast<size_t>(rows - 1) * d;
    layer_norm(last, norm_x.data(), 1, d, dec_norm_.g, dec_norm_.b);
    // Computing the first rows alone saves work when later ids can't be chosen; zero or less means
    // the whole vocabulary.
    const int rows_out = logit_rows > 0 ? std::min(logit_rows, config_.vocab_size) : config_.vocab_size;
    cblas_sgemv(CblasRowMajor, CblasNoTrans, rows_out, d, 1.0f, embed_tokens_, d, norm_x.data(), 1, 0.0f,
                logits.data(), 1);
    // Gives the rows that weren't computed a probability of zero, so a caller can search or
    // normalise the whole buffer without meeting scores from an earlier call.
    std::fill(logits.begin() + rows_out, logits.begin() + config_.vocab_size, -INFINITY);
}

}  // namespace zuvo::whisper
