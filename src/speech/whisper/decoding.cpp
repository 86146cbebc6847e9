/*
 * Writes the transcript of one encoded utterance as token ids and measures how far the result can
 * be relied on. The start sequence goes to the model in two calls, because the language may have
 * to be read from the scores after the first. Then each round masks the scores, normalises them,
 * picks a token, adds to its score, tests the limits and feeds the token back. One decoder state
 * carries everything fed so far, so the order of the decode calls matters, and one logits buffer
 * is overwritten by each call.
 */
#include "speech/whisper/decoding.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/engine.h"

namespace zuvo::whisper {

namespace {

constexpr float minus_inf = -std::numeric_limits<float>::infinity();

// Whether the last `n` tokens already occurred earlier in `tokens`.
bool ends_in_repeat(const std::vector<int>& tokens, int n) {
    // The earlier copy may overlap the tail, so n + 1 tokens are enough: with n = 4, five equal
    // tokens count as a repeat. An n of zero or less turns the test off.
    if (n <= 0 || tokens.size() < static_cast<size_t>(n) + 1) return false;
    const auto tail = tokens.end() - n;
    for (auto start = tokens.begin(); start < tail; ++start)
        if (std::equal(tail, tokens.end(), start)) return true;
    return false;
}

}  // namespace

// Subtracting the largest value first keeps exp at or below 1: two logits of 1000 give a sum of 2
// and end at -0.693 each. A row of nothing but -inf stays as it is.
void log_softmax(std::vector<float>& logits) {
    float top = minus_inf;
    for (float v : logits) top = std::max(top, v);
    double sum = 0;
    for (float v : logits)
        if (v != minus_inf) sum += std::exp(static_cast<double>(v - top));
    const auto log_z = static_cast<float>(top + std::log(sum));
    for (float& v : logits)
        if (v != minus_inf) v -= log_z;
}

float compression_ratio(std::string_view text) {
    if (text.empty()) return 0.0f;
    // The bound is the worst case for this input; compress2 replaces it with the length really
    // written, which the ratio below uses.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return 0.0f;
    return static_cast<float>(text.size()) / static_cast<float>(size);
}

Decoded decode_utterance(const WhisperModel& model, const EncoderOutput& encoded, const SpecialTokens& special,
                         const DecodeOptions& options, const std::atomic<bool>& stop) {
    const ModelConfig& config = model.config();
    const int vocab = config.vocab_size;
    auto valid = [&](int id) { return id >= 0 && id < vocab; };
    if (!valid(special.eot) || !valid(special.sot) || !valid(special.no_timestamps))
        throw SpeechError("The model's vocabulary lacks the tokens that start and end a transcript.");

    // Only text and the end token are ever written: every other special token (and the
    // timestamps after them) is out, as are the configuration's suppressed tokens.
    std::vector<bool> allowed(vocab, false);
    for (int id = 0; id <= special.eot; ++id) allowed[id] = true;
    // The end token stays allowed even if the list names it, so the text can still end by the
    // model's own choice.
    for (int id : special.suppress)
        if (valid(id) && id != special.eot) allowed[id] = false;

    Decoded out;
    std::vector<float> logits(vocab);
    auto state = model.start(encoded);

    // The prompt keeps the latest text that fits half the model's context, as the model was trained.
    std::vector<int> head;
    if (!options.prompt.empty() && valid(special.start_of_prev)) {
        // With 448 target positions this keeps the last 223 prompt tokens, which leaves room for
        // the start sequence and the new text.
        const size_t keep = std::min(options.prompt.size(), static_cast<size_t>(config.max_target_positions / 2 - 1));
        head.push_back(special.start_of_prev);
        head.insert(head.end(), options.prompt.end() - static_cast<std::ptrdiff_t>(keep), options.prompt.end());
    }
    head.push_back(special.sot);
    for (int id : head)
        if (!valid(id)) throw SpeechError("The prompt holds a token the model does not have.");
    // No row limit is passed here, because the scores of the no-speech and language tokens are
    // read next.
    model.decode(*state, head, logits);
    if (stop.load()) {
        out.stopped = true;
        return out;
    }

    // Right after <|startoftranscript|>: how likely "no speech" is, and which language it is.
    if (valid(special.no_speech)) {
        std::vector<float> lp = logits;
        log_softmax(lp);
        out.no_speech_prob = std::exp(lp[special.no_speech]);
    }
    out.language = options.language;
    if (out.language < 0 && !special.languages.empty()) {
        // Raw logits will do for this comparison, since softmax keeps their order. If no listed id
        // is valid the language stays negative, and the language and task tokens are left out.
        float best = minus_inf;
        for (int id : special.languages)
            if (valid(id) && logits[id] > best) {
                best = logits[id];
                out.language = id;
            }
    }
    std::vector<int> task;
    if (valid(out.language)) task = {out.language, special.transcribe};
    task.push_back(special.no_timestamps);
    for (int id : task)
        if (!valid(id)) throw SpeechError("The model's vocabulary lacks the language or task token.");
    // From here on only text and the end token can be written: they come first in the vocabulary.
    const int text_rows = special.eot + 1;
    model.decode(*state, task, logits, text_rows);

    std::mt19937 rng(options.seed);
    double sum_logprob = 0;
    int scored = 0;
    for (int step = 0;; ++step) {
        if (stop.load()) {
            out.stopped = true;
            break;
        }
        for (int id = 0; id < text_rows; ++id)
            if (!allowed[id]) logits[id] = minus_inf;
        // Unlike the general list, this one may rule out the end token, which forces at least one
        // text token.
        if (step == 0)
            for (int id : special.begin_suppress)
                if (valid(id)) logits[id] = minus_inf;
        std::vector<float> lp = logits;
        log_softmax(lp);

        int token = static_cast<int>(std::max_element(lp.begin(), lp.end()) - lp.begin());
        if (options.temperature > 0) {
            std::vector<double> weights(vocab);
            for (int id = 0; id < vocab; ++id)
                weights[id] = lp[id] == minus_inf ? 0.0 : std::exp(static_cast<double>(lp[id]) / options.temperature);
            token = std::discrete_distribution<int>(weights.begin(), weights.end())(rng);
        }
        // Scored with the untempered probability and before the end test, so the end token counts
        // in the average.
        sum_logprob += lp[token];
        ++scored;
        if (token == special.eot) break;
        out.tokens.push_back(token);
        if (ends_in_repeat(out.tokens, options.loop_ngram)) {
            // Drops the later copy: with loop_ngram 2, the tokens 5 6 5 6 become 5 6.
            out.tokens.resize(out.tokens.size() - options.loop_ngram);
            out.loop_cut = true;
            break;
        }
        // Tested before the token is fed back, because decode throws once the positions are used
        // up.
        if (static_cast<int>(out.tokens.size()) >= options.max_tokens ||
            state->length() + 1 > config.max_target_positions) {
            out.at_bound = true;
            break;
        }
        model.decode(*state, std::span<const int>(&token, 1), logits, text_rows);
    }
    out.avg_logprob = scored > 0 ? static_cast<float>(sum_logprob / scored) : 0.0f;
    return out;
}

}  // namespace zuvo::whisper
