#include "speech/whisper/whisper_engine.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/logger.h"
#include "speech/local.h"
#include "speech/utterances.h"
#include "speech/whisper/model.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/safetensors.h"
#include "speech/whisper/transcriber.h"

namespace zuvo {

namespace {

using namespace std::chrono_literals;
using whisper::ModelFiles;
using whisper::Transcriber;

// The first pause at which an utterance is transcribed ahead of its end: the shortest at which
// the audio is already what the end will give (the VAD keeps 200 ms of trailing silence).
constexpr int kSpeculateAfterMs = 200;

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;  // 0: every core
    return CPU_COUNT(&set);
}

// A loaded model, and the lock that lets one utterance at a time use it (a stopped session's
// last utterance may still be finishing when the next session starts).
struct LoadedModel {
    std::unique_ptr<Transcriber> transcriber;
    std::mutex busy;
};
using ModelFuture = std::shared_future<std::shared_ptr<LoadedModel>>;

// The process's model: loaded once, on a thread of its own, and kept for every later start. A
// different model replaces it; a load that failed is tried again at the next start.
class ModelCache {
public:
    ~ModelCache() {
        // Joined at exit: a load takes a second or two and reads no more than the model's files.
        std::lock_guard lock(mu_);
        if (loader_.joinable()) loader_.join();
    }

    ModelFuture get(const ModelFiles& files) {
        std::lock_guard lock(mu_);
        if (future_.valid() && folder_ == files.folder) {
            const bool failed = future_.wait_for(0s) == std::future_status::ready && failed_.load();
            if (!failed) return future_;
        }
        // The cheap checks at once, so that a damaged or unfitting model is a sentence at Start.
        {
            const auto config = whisper::read_config(files);
            const auto weights = whisper::SafetensorsFile::open(files.weights);
            whisper::check_tensors(*weights, config);
        }
        auto promise = std::make_shared<std::promise<std::shared_ptr<LoadedModel>>>();
        folder_ = files.folder;
        future_ = promise->get_future().share();
        failed_ = false;
        // A load of another model before this one has finished, or soon will.
        if (loader_.joinable()) loader_.join();
        loader_ = std::thread([this, files, promise] {
            const auto began = std::chrono::steady_clock::now();
            try {
                auto m = std::make_shared<LoadedModel>();
                m->transcriber = Transcriber::load(files);
                // BLAS on the cores this process may use: a container or `taskset` gives fewer than
                // the machine has, and more threads than cores make every product several times slower.
                whisper::set_blas_threads(usable_cores());
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
                zuvo::log("The offline model " + files.name + " is loaded (" + std::to_string(ms.count()) + " ms).");
                promise->set_value(std::move(m));
            } catch (...) {
                failed_ = true;
                promise->set_exception(std::current_exception());
            }
        });
        return future_;
    }

private:
    std::mutex mu_;
    std::filesystem::path folder_;
    ModelFuture future_;
    std::atomic<bool> failed_{false};
    std::thread loader_;
};

ModelCache& model_cache() {
    static ModelCache cache;
    return cache;
}

struct WhisperService : UtteranceService {
    SpeechConfig config;
    WhisperEngineOptions options;
    ModelFuture model;
    std::atomic<bool> stop{false};

    std::string secret() const override { return {}; }
    void abort_request() override { stop = true; }

    UtteranceOutcome recognize(const Utterance& utterance) override { return run(utterance, stop); }

    std::optional<RecognitionResult> recognize_ahead(const Utterance& utterance, const std::atomic<bool>& drop) override {
        auto outcome = run(utterance, drop);
        auto* r = std::get_if<RecognitionResult>(&outcome);
        if (!r || drop || stop) return std::nullopt;
        return std::move(*r);
    }

    // `halt` is the stop flag for this run: the service's own, or the speculation's, which the
    // recognizer also raises when it stops.
    UtteranceOutcome run(const Utterance& utterance, const std::atomic<bool>& halt) {
        RecognitionResult nothing;
        nothing.reason = ResultReason::NoMatch;
        // The first utterance of the run may come while the model is still loading.
        while (model.wait_for(20ms) != std::future_status::ready)
            if (stop || halt) return nothing;
        std::shared_ptr<LoadedModel> m;
        try {
            m = model.get();
        } catch (const std::exception& e) {
            return UtteranceFailure{std::string("The offline model could not be loaded: ") + e.what(), true};
        }
        std::vector<float> pcm(utterance.samples.size());
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<float>(utterance.samples[i]) / 32768.0f;
        whisper::TranscribeOptions o;
        o.language = config.transcription_language;
        o.prompt = config.transcription_prompt;
        o.trim_encoder = options.trim_encoder.value_or(whisper::trimming_holds(m->transcriber->config()));
        whisper::Transcript t;
        try {
            std::lock_guard lock(m->busy);
            if (stop || halt) return nothing;
            t = m->transcriber->transcribe(pcm, o, halt);
        } catch (const SpeechError& e) {
            return UtteranceFailure{e.what(), true};
        } catch (const std::exception& e) {
            return UtteranceFailure{std::string("The offline model failed: ") + e.what()};
        }
        if (t.stopped || t.text.find_first_not_of(" \t\r\n") == std::string::npos) return nothing;
        RecognitionResult r;
        r.text = t.text;
        return r;
    }
};

// An English-only model asked for another language would write English words for it.
void check_language(const SpeechConfig& config, const whisper::ModelConfig& model) {
    const std::string& lang = config.transcription_language;
    if (model.is_multilingual || lang.empty()) return;
    const std::string code = lang.substr(0, lang.find_first_of("-_"));
    if (code == "en" || code == "EN" || code == "En") return;
    throw SpeechError("The offline model " + config.whisper_model + " knows English only, and transcription_language is " +
                      lang + ": set whisper_model to a multilingual model such as openai/whisper-base.");
}

class WhisperEngine : public Engine {
public:
    explicit WhisperEngine(WhisperEngineOptions options) : options_(std::move(options)) {}
    std::string display_name() const override { return "offline Whisper"; }
    bool needs_key() const override { return false; }

    std::unique_ptr<Recognizer> make_recognizer(const SpeechConfig& config) override {
        UtteranceRecognizerOptions u;
        u.make_source = options_.make_source;
        u.vad = options_.vad;
        u.read_frames = options_.read_frames;
        u.min_voiced_ms = options_.min_voiced_ms;
        u.speculate_after_ms = options_.speculate ? kSpeculateAfterMs : 0;
        u.on_answered_ahead = options_.on_answered_ahead;
        return make_utterance_recognizer(config, u, [config, options = options_] {
            const EnvLookup env = options.env ? options.env : process_env();
            auto s = std::make_shared<WhisperService>();
            s->config = config;
            s->options = options;
            const auto files = whisper::find_model(config.whisper_model, env);
            check_language(config, whisper::read_config(files));
            s->model = model_cache().get(files);
            return s;
        });
    }

    std::unique_ptr<Synthesizer> make_synthesizer(const SpeechConfig&) override {
        return make_local_synthesizer(options_.make_sink);
    }

private:
    WhisperEngineOptions options_;
};

}  // namespace

VadSettings whisper_vad_settings() {
    VadSettings v;
    // 0.6 s: the shortest that kept the error rate of the 0.7 s the cloud engines wait; shorter
    // ones cut sentences at the pauses people make between clauses (BM_WhisperHangover: with
    // whisper-base 8.0 % at 0.6 and 0.7 s, 12.6 % at 0.5 s, 21.8 % at 0.2 s).
    v.end_silence_ms = 600;
    return v;
}

std::unique_ptr<Engine> make_whisper_engine(WhisperEngineOptions options) {
    return std::make_unique<WhisperEngine>(std::move(options));
}

void load_whisper_model(const std::string& name_or_folder, const EnvLookup& env) {
    try {
        model_cache().get(whisper::find_model(name_or_folder, env)).get();
    } catch (const SpeechError&) {
        throw;
    } catch (const std::exception& e) {
        throw SpeechError(std::string("The offline model could not be loaded: ") + e.what());
    }
}

std::unique_ptr<Engine> make_whisper_engine() { return make_whisper_engine(WhisperEngineOptions{}); }

}  // namespace zuvo
