/*
 * Loads the parts of an offline Whisper model and turns PCM samples into text with them.
 * transcribe cuts the samples into windows and hands each window's text on as prompt for the next.
 * transcribe_window takes one window through the mel spectrogram, the encoder and the decoder, and
 * decodes a second time when the first text looks invented. The stop flag is passed down to the
 * encoder and decoder and comes back as `stopped` in the result.
 */
#include "speech/whisper/transcriber.h"

#include <algorithm>

#include "speech/engine.h"
#include "speech/whisper/safetensors.h"

namespace zuvo::whisper {

namespace {

// For tokens the model cannot do without; optional ones are looked up directly and become -1 when
// absent.
int required_token(const Tokenizer& tokenizer, const ModelFiles& files, const char* name) {
    if (auto id = tokenizer.token_id(name)) return *id;
    throw SpeechError("The tokenizer of the offline model " + files.name + " has no " + name + " token.");
}

std::string trim_leading_space(std::string text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

Transcriber::~Transcriber() = default;

// Each step builds on what earlier ones stored in t: the config drives the tensor check, and the
// model is built only after the weights have passed it. A throw at any step discards the
// half-filled object.
std::unique_ptr<Transcriber> Transcriber::load(const ModelFiles& files) {
    std::unique_ptr<Transcriber> t(new Transcriber);
    t->config_ = read_config(files);
    t->weights_ = SafetensorsFile::open(files.weights);
    check_tensors(*t->weights_, t->config_);
    t->model_ = std::make_unique<WhisperModel>(*t->weights_, t->config_);
    t->tokenizer_ = Tokenizer::load(files);
    const ModelConfig& c = t->config_;
    t->mel_ = std::make_unique<MelFrontEnd>(
        MelSettings{c.n_fft, c.hop_length, c.feature_size > 0 ? c.feature_size : c.num_mel_bins, c.sampling_rate});
    if (t->mel_->settings().n_mels != c.num_mel_bins)
        throw SpeechError("The offline model " + files.name + " has a feature extractor that does not fit its encoder.");

    SpecialTokens& s = t->special_;
    const Tokenizer& tok = t->tokenizer_;
    s.eot = required_token(tok, files, "<|endoftext|>");
    s.sot = required_token(tok, files, "<|startoftranscript|>");
    // An id given in the config wins over the tokenizer's name for it.
    s.no_timestamps = c.no_timestamps_token_id >= 0 ? c.no_timestamps_token_id
                                                    : required_token(tok, files, "<|notimestamps|>");
    s.start_of_prev = tok.token_id("<|startofprev|>").value_or(-1);
    // Vocabularies name this token in one of two ways, so both are tried before settling for -1.
    s.no_speech = tok.token_id("<|nospeech|>").value_or(tok.token_id("<|nocaptions|>").value_or(-1));
    auto task = c.task_to_id.find("transcribe");
    s.transcribe = task != c.task_to_id.end() ? task->second : tok.token_id("<|transcribe|>").value_or(-1);
    // For an English-only model the list stays empty, which transcribe_window takes to mean that
    // there is no language to choose.
    if (c.is_multilingual) {
        for (const auto& [name, id] : c.lang_to_id) s.languages.push_back(id);
        std::sort(s.languages.begin(), s.languages.end());
    }
    s.suppress = c.suppress_tokens;
    s.begin_suppress = c.begin_suppress_tokens;
    set_blas_threads();
    return t;
}

// With a window of 480000, 1000000 samples are read at 0, 480000 and 960000, the last window
// holding 40000. Language and probabilities are those of the first window, not an average.
Transcript Transcriber::transcribe(std::span<const float> pcm16k, const TranscribeOptions& options,
                                   const std::atomic<bool>& stop) {
    const size_t window = static_cast<size_t>(config_.n_samples > 0 ? config_.n_samples : 480000);
    Transcript all;
    std::string prompt = options.prompt;
    bool first = true;
    // `first` lets empty audio through once, so it also gets a result from transcribe_window.
    for (size_t at = 0; at < pcm16k.size() || first; at += window) {
        const auto part = pcm16k.subspan(at, std::min(window, pcm16k.size() - at));
        Transcript t = transcribe_window(part, options, prompt, stop);
        if (first) {
            all.language = t.language;
            all.avg_logprob = t.avg_logprob;
            all.no_speech_prob = t.no_speech_prob;
        }
        first = false;
        if (!t.text.empty()) {
            all.text += all.text.empty() ? t.text : " " + t.text;
            // The prompt grows with each window, starting from the caller's own.
            prompt = (prompt.empty() ? "" : prompt + " ") + t.text;
        }
        // Checked after the text is added, so what a stopped window did decode is kept.
        if (t.stopped) {
            all.stopped = true;
            break;
        }
    }
    return all;
}

bool trimming_holds(const ModelConfig& config) { return config.d_model == 512 && config.encoder_layers == 6; }

Transcript Transcriber::transcribe_window(std::span<const float> pcm, const TranscribeOptions& options,
                                          const std::string& prompt, const std::atomic<bool>& stop) {
    Transcript out;
    const size_t full = static_cast<size_t>(config_.n_samples > 0 ? config_.n_samples : 480000);
    // Seconds to samples, a negative margin counting as 0. At 16000 Hz, 80000 samples with a
    // margin of 1 second are padded to 96000 instead of the full window.
    const auto margin = static_cast<size_t>(std::max(0.0, options.trim_margin_seconds) * config_.sampling_rate);
    const size_t padded = options.trim_encoder ? std::min(full, pcm.size() + margin) : full;
    const LogMel mel = mel_->compute(pcm, padded);
    const EncoderOutput encoded = model_->encode(mel, &stop);
    if (stop.load() || encoded.positions == 0) {
        out.stopped = true;
        return out;
    }

    DecodeOptions d;
    d.max_tokens = options.max_tokens;
    // A requested language is ignored when the model has none to choose from.
    if (!options.language.empty() && !special_.languages.empty()) {
        auto id = tokenizer_.language_token(options.language);
        if (!id) throw SpeechError("The offline model has no language \"" + options.language + "\".");
        d.language = *id;
    }
    // " hello" and "hello" are different tokens. Trimming first leaves exactly one space in front,
    // however the prompt began.
    if (!prompt.empty()) {
        std::string spaced(1, ' ');  // the prompt's first word as it would follow earlier text
        spaced += trim_leading_space(prompt);
        d.prompt = tokenizer_.encode(spaced);
    }

    Decoded best = decode_utterance(*model_, encoded, special_, d, stop);
    std::string text = tokenizer_.decode(best.tokens);
    // Text that compresses very well is repeating itself, and a low average log-probability means
    // the decoder was unsure; either one counts.
    auto invented = [](const Decoded& r, const std::string& s) {
        return compression_ratio(s) > max_compression_ratio || r.avg_logprob < min_avg_logprob;
    };
    // Both signs are needed, so confident text survives a high no-speech probability. A silent
    // window skips the retry and returns empty text.
    const bool silent = best.no_speech_prob > no_speech_threshold && best.avg_logprob < min_avg_logprob;
    if (!best.stopped && !silent && invented(best, text)) {
        d.temperature = retry_temperature;
        // Holds the second pass to the first one's language, so that only the temperature differs.
        d.language = best.language;
        Decoded again = decode_utterance(*model_, encoded, special_, d, stop);
        std::string again_text = tokenizer_.decode(again.tokens);
        // The second pass also wins when it still looks invented but scored higher. A stopped one
        // is taken so that `stopped` reaches the caller.
        if (again.stopped || !invented(again, again_text) || again.avg_logprob > best.avg_logprob) {
            // Keeps the value that `silent` was judged by.
            again.no_speech_prob = best.no_speech_prob;
            best = std::move(again);
            text = std::move(again_text);
        }
    }
    out.stopped = best.stopped;
    out.avg_logprob = best.avg_logprob;
    out.no_speech_prob = best.no_speech_prob;
    // Strips the "<|" and "|>": "<|en|>" has 6 characters, so substr(2, 2) gives "en".
    for (const auto& [name, id] : config_.lang_to_id)
        if (id == best.language && name.size() > 4) out.language = name.substr(2, name.size() - 4);
    if (out.language.empty() && special_.languages.empty()) out.language = "en";
    out.text = silent ? std::string() : trim_leading_space(std::move(text));
    return out;
}

}  // namespace zuvo::whisper
