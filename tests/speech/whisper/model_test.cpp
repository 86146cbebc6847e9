// The encoder and decoder on the real whisper-tiny against the reference implementation's numbers
// for one LibriVox clip (fixtures/reference.json, made by make_fixtures.py).
#include "speech/whisper/model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numeric>

#include "speech/engine.h"
#include "speech/whisper/decoding.h"
#include "speech/whisper/safetensors.h"
#include "speech_audio.h"
#include "whisper_models.h"

namespace zuvo::whisper {
namespace {

// The folder comes from a macro that the build has to define.
const std::filesystem::path fixtures = ZUVO_WHISPER_FIXTURES;
// An absolute path: the clip is read from the installed pocketsphinx test data, not from the
// fixtures folder.
const std::filesystem::path librivox = "/usr/share/pocketsphinx/test/data/librivox";

// Scales 16-bit samples to floats in [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
std::vector<float> read_pcm(const std::filesystem::path& wav) {
    std::vector<float> pcm;
    for (int16_t s : test::read_wav_samples(wav)) pcm.push_back(s / 32768.0f);
    return pcm;
}

// Loads the model and encodes the clip once for the whole suite, since both are costly. The tests
// share these objects and must leave them unchanged; what varies from test to test is the decoder
// state, which each gets from start() or through decode_utterance.
class WhisperModelTest : public ::testing::Test {
protected:
    // The order matters, as each step builds on earlier ones: the files give the config and
    // weights, these give the model, and the reference names the clip that is then encoded.
    static void SetUpTestSuite() {
        files_ = new ModelFiles(find_model("openai/whisper-tiny", test::whisper_test_env()));
        config_ = new ModelConfig(read_config(*files_));
        // release() hands ownership to the raw static pointer, which TearDownTestSuite deletes.
        weights_ = SafetensorsFile::open(files_->weights).release();
        model_ = new WhisperModel(*weights_, *config_);
        std::ifstream in(fixtures / "reference.json");
        reference_ = new nlohmann::json(nlohmann::json::parse(in)["tiny"]);
        pcm_ = new std::vector<float>(read_pcm(librivox / (*reference_)["clip"].get<std::string>()));
        // 480,000 samples are 30 seconds at 16 kHz, the full window Whisper is trained on.
        padded_ = new EncoderOutput(model_->encode(MelFrontEnd().compute(*pcm_, 480000)));
    }
    // Deletes in the reverse order of creation, so nothing is freed while an object built from it
    // is still alive. If the setup threw halfway, the remaining pointers are null and deleting
    // them does nothing.
    static void TearDownTestSuite() {
        delete padded_;
        delete pcm_;
        delete reference_;
        delete model_;
        delete weights_;
        delete config_;
        delete files_;
    }

    // Gathers the token ids that decode_utterance needs, mostly from the model's config.
    // start_of_prev and no_speech are literals, which ties this helper to the vocabulary of the
    // model loaded above. A config without "transcribe" makes at() throw.
    SpecialTokens special() const {
        SpecialTokens s;
        s.eot = config_->eos_token_id;
        s.sot = config_->decoder_start_token_id;
        s.start_of_prev = 50361;
        s.transcribe = config_->task_to_id.at("transcribe");
        s.no_timestamps = config_->no_timestamps_token_id;
        s.no_speech = 50362;
        for (const auto& [name, id] : config_->lang_to_id) s.languages.push_back(id);
        s.suppress = config_->suppress_tokens;
        s.begin_suppress = config_->begin_suppress_tokens;
        return s;
    }

    static inline ModelFiles* files_ = nullptr;
    static inline ModelConfig* config_ = nullptr;
    static inline SafetensorsFile* weights_ = nullptr;
    static inline WhisperModel* model_ = nullptr;
    static inline nlohmann::json* reference_ = nullptr;
    static inline std::vector<float>* pcm_ = nullptr;
    static inline EncoderOutput* padded_ = nullptr;
};

TEST_F(WhisperModelTest, EncoderMatchesTheReference) {
    const auto& ref = (*reference_)["encoder"];
    const EncoderOutput& enc = *padded_;
    // The shape is asserted first because the row lookups below index into values by it.
    ASSERT_EQ(enc.positions, ref["frames"].get<int>());
    ASSERT_EQ(enc.d_model, 384);
    const double n = static_cast<double>(enc.values.size());
    // The start value 0.0 makes accumulate sum in double; with a float start, rounding errors
    // would build up over so many values.
    const double mean = std::accumulate(enc.values.begin(), enc.values.end(), 0.0) / n;
    double sq = 0;
    for (float v : enc.values) sq += (v - mean) * (v - mean);
    EXPECT_NEAR(mean, ref["mean"].get<double>(), 1e-4);
    // Divides by n - 1, the sample standard deviation, to agree with how the reference figure was
    // taken.
    EXPECT_NEAR(std::sqrt(sq / (n - 1)), ref["std"].get<double>(), 1e-4);
    // The keys are encoder positions written as strings, each with the first values of that row.
    // Values are stored row after row: position 2, column 3 is at 2 * 384 + 3 = 771.
    for (const auto& [row, values] : ref["rows"].items())
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(enc.values[std::stoul(row) * enc.d_model + i], values[i].get<float>(), 2e-3) << row << ":" << i;
}

TEST_F(WhisperModelTest, DecoderStepsMatchTheReference) {
    const auto& ref = *reference_;
    auto state = model_->start(*padded_);
    std::vector<float> logits(config_->vocab_size);

    // Language: the first step's best language token.
    const int sot = config_->decoder_start_token_id;
    model_->decode(*state, std::span<const int>(&sot, 1), logits);
    // -1 means no candidate yet. The test for it comes first in the condition, so logits is not
    // indexed with -1.
    int best = -1;
    for (const auto& [name, id] : config_->lang_to_id)
        if (best < 0 || logits[id] > logits[best]) best = id;
    EXPECT_EQ(best, config_->lang_to_id.at(ref["language"].get<std::string>()));

    // The forced start, then the reference's greedy tokens one by one: the best five and their
    // log-probabilities at each of the first steps.
    std::vector<int> rest = ref["prefix"].get<std::vector<int>>();
    // The first prefix token was already fed for the language step. The state remembers it, and
    // feeding it again would shift all later positions.
    rest.erase(rest.begin());
    model_->decode(*state, rest, logits);
    const auto ids = ref["greedy_ids"].get<std::vector<int>>();
    // Each round checks the logits and then feeds the reference's own token, not the model's
    // choice, so one deviation does not send the later steps down another text.
    for (size_t step = 0; step < ref["steps"].size(); ++step) {
        // Works on a copy, in which suppressed tokens get minus infinity before log_softmax. They
        // then take no share, and the log-probabilities are normalised over the allowed tokens
        // only.
        std::vector<float> lp = logits;
        for (int id : config_->suppress_tokens) lp[id] = -INFINITY;
        // These tokens are barred only as the first one of the text.
        if (step == 0)
            for (int id : config_->begin_suppress_tokens) lp[id] = -INFINITY;
        log_softmax(lp);
        const auto& s = ref["steps"][step];
        // Looks values up by the reference's ids and does not compare the ranking, so two nearly
        // equal tokens may change places.
        for (size_t k = 0; k < s["top_ids"].size(); ++k)
            EXPECT_NEAR(lp[s["top_ids"][k].get<int>()], s["top_logprobs"][k].get<float>(), 2e-3) << step << ":" << k;
        model_->decode(*state, std::span<const int>(&ids[step], 1), logits);
    }
}

TEST_F(WhisperModelTest, GreedyDecodingWritesTheReferenceTokens) {
    const auto text = (*reference_)["generate_ids"].get<std::vector<int>>();  // after the forced start
    const std::atomic<bool> stop{false};

    // Detected language, padded encoder: exactly the reference's tokens.
    Decoded padded = decode_utterance(*model_, *padded_, special(), {}, stop);
    EXPECT_EQ(padded.tokens, text);
    EXPECT_EQ(padded.language, config_->lang_to_id.at("<|en|>"));
    EXPECT_FALSE(padded.loop_cut);
    EXPECT_GT(padded.avg_logprob, -0.5f);
    EXPECT_LT(padded.no_speech_prob, 0.1f);

    // The encoder on the clip's length: whisper-tiny then writes its text twice, the loop guard
    // keeps the first.
    const EncoderOutput trimmed = model_->encode(MelFrontEnd().compute(*pcm_, pcm_->size() + 16000));
    // The clip plus one second of silence. An encoder position covers 20 ms, so 300 positions
    // would be 6 seconds, far below the full window.
    EXPECT_LT(trimmed.positions, 300);
    DecodeOptions en;
    en.language = config_->lang_to_id.at("<|en|>");
    Decoded cut = decode_utterance(*model_, trimmed, special(), en, stop);
    // Equal to the single text, so the repeated copy must have been dropped whole.
    EXPECT_EQ(cut.tokens, text);
}

TEST_F(WhisperModelTest, DecodingEndsAtTheTokenBoundOrTheStop) {
    const auto text = (*reference_)["generate_ids"].get<std::vector<int>>();
    DecodeOptions bounded;
    // Only text tokens count towards the bound: the three returned are the first three after the
    // forced start.
    bounded.max_tokens = 3;
    const std::atomic<bool> go{false}, stopped{true};
    const Decoded cut = decode_utterance(*model_, *padded_, special(), bounded, go);
    EXPECT_EQ(cut.tokens, std::vector<int>(text.begin(), text.begin() + 3));
    EXPECT_TRUE(cut.at_bound);
    EXPECT_FALSE(cut.stopped);

    // The stop is already set before the call. The result is an empty text with a flag, not an
    // exception.
    const Decoded none = decode_utterance(*model_, *padded_, special(), {}, stopped);
    EXPECT_TRUE(none.stopped);
    EXPECT_TRUE(none.tokens.empty());

    // Sampling at a temperature still writes the clip's words, and the same seed the same tokens.
    DecodeOptions warm;
    warm.temperature = 0.2f;
    warm.seed = 7;
    const Decoded a = decode_utterance(*model_, *padded_, special(), warm, go);
    const Decoded b = decode_utterance(*model_, *padded_, special(), warm, go);
    EXPECT_EQ(a.tokens, b.tokens);
    // Looser than the -0.5 asked of greedy decoding, since sampling may pick less likely tokens.
    EXPECT_GT(a.avg_logprob, -1.0f);
}

TEST_F(WhisperModelTest, CachedStepsGiveTheLogitsOfOneWholePass) {
    const std::vector<int> tokens = {50258, 50259, 50359, 50363, 634, 390, 406, 364};
    std::vector<float> whole(config_->vocab_size), stepwise(config_->vocab_size);
    auto a = model_->start(*padded_);
    model_->decode(*a, tokens, whole);
    auto b = model_->start(*padded_);
    model_->decode(*b, std::span(tokens).first(3), stepwise);
    // Three tokens in one batch and then five singly make the eight that the whole pass took at
    // once.
    for (size_t i = 3; i < tokens.size(); ++i) model_->decode(*b, std::span(tokens).subspan(i, 1), stepwise);
    EXPECT_EQ(b->length(), 8);
    float worst = 0;
    for (size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, std::abs(whole[i] - stepwise[i]));
    // A tolerance and not equality, because batched and single steps may round differently.
    EXPECT_LT(worst, 1e-3f);

    // Dropping the last two tokens and feeding them again gives the same.
    b->truncate(6);
    // Two tokens are fed on top of the six kept, so the length is eight again. Anything left in
    // the cache from the dropped tokens would show in the logits.
    model_->decode(*b, std::span(tokens).subspan(6), stepwise);
    worst = 0;
    for (size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, std::abs(whole[i] - stepwise[i]));
    EXPECT_LT(worst, 1e-3f);
}

TEST_F(WhisperModelTest, RefusesWhatTheModelCannotTake) {
    std::vector<float> logits(config_->vocab_size);
    auto state = model_->start(*padded_);
    // Valid ids run from 0 to vocab_size - 1, so this is the first one outside.
    const std::vector<int> outside = {config_->vocab_size};
    EXPECT_THROW(model_->decode(*state, outside, logits), SpeechError);
    // One token more than there are positions. The id itself is valid, so only the length can be
    // the reason for the refusal.
    const std::vector<int> too_many(config_->max_target_positions + 1, 50257);
    EXPECT_THROW(model_->decode(*state, too_many, logits), SpeechError);
    LogMel too_long;
    too_long.n_mels = 80;
    // Two frames more than the 3000 of a 30-second window. The mel count and the size of values
    // are consistent, which leaves the length as the only thing wrong.
    too_long.frames = 3002;
    too_long.values.assign(80u * 3002u, 0.0f);
    EXPECT_THROW(model_->encode(too_long), SpeechError);
}

}  // namespace
}  // namespace zuvo::whisper
