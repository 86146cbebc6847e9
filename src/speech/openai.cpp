/*
 * Turns recorded utterances into transcription requests and the service's answers into recognition
 * results. The engine does no listening itself: it hands make_utterance_recognizer a factory that
 * checks the key and address and builds a Transcription around a WebClient. For each utterance,
 * recognize builds the form, picks a boundary that fits its values, posts the body and parses the
 * reply, and turns a WebError into a failure with a readable reason. A stop shares one flag with
 * the retry wait, under a mutex; nothing here lowers that flag again.
 */
#include "speech/openai.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "speech/azure_protocol.h"
#include "speech/local.h"
#include "speech/utterances.h"

namespace zuvo {

namespace openai {

// Every header line ends in CRLF, an empty line parts the headers from the value, and the last
// delimiter carries two more dashes. With boundary b, a field model=m becomes "--b", the
// Content-Disposition line, an empty line, "m", then "--b--". Names and filenames go in unescaped,
// so they must hold no quotes or line breaks.
std::string multipart_body(const std::vector<FormField>& fields, const std::string& boundary) {
    std::string body;
    for (const auto& f : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + f.name + "\"";
        if (!f.filename.empty()) body += "; filename=\"" + f.filename + "\"";
        body += "\r\n";
        if (!f.content_type.empty()) body += "Content-Type: " + f.content_type + "\r\n";
        body += "\r\n" + f.value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

std::vector<FormField> transcription_form(const std::vector<int16_t>& samples, int sample_rate,
                                          const SpeechConfig& config) {
    std::vector<FormField> form{
        {"file", azure::encode_wav(samples, sample_rate), "utterance.wav", "audio/wav"},
        {"model", config.transcription_model, "", ""},
        {"response_format", "json", "", ""},
    };
    if (!config.transcription_language.empty()) form.push_back({"language", config.transcription_language, "", ""});
    if (!config.transcription_prompt.empty()) form.push_back({"prompt", config.transcription_prompt, "", ""});
    return form;
}

// An empty text string is still an answer and is returned as such; malformed JSON and a text of
// another type both give nullopt.
std::optional<std::string> parse_transcription(const std::string& body) {
    if (!nesting_within(body)) return std::nullopt;
    try {
        const auto j = nlohmann::json::parse(body);
        // The order matters: indexing a const json object with a key it lacks is undefined, so
        // contains must come first.
        if (j.is_object() && j.contains("text") && j["text"].is_string()) return j["text"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

}  // namespace openai

namespace {

// A boundary that occurs in none of the values (a WAV file may hold any bytes).
std::string pick_boundary(const std::vector<openai::FormField>& fields) {
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    for (;;) {
        // Two 64-bit numbers at 16 zero-padded hex digits each make 32 characters, plus the
        // terminating null.
        char hex[33];
        std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                      static_cast<unsigned long long>(gen()));
        const std::string boundary = std::string("zuvo-") + hex;
        bool clash = false;
        for (const auto& f : fields) clash = clash || f.value.find(boundary) != std::string::npos;
        if (!clash) return boundary;
    }
}

struct Transcription : UtteranceService {
    SpeechConfig config;
    OpenAIEngineOptions options;
    std::unique_ptr<WebClient> client;
    std::mutex mu;
    std::condition_variable woken;
    bool aborted = false;

    std::string secret() const override { return config.transcription_api_key; }

    void abort_request() override {
        {
            // Set under the lock so that a waiter between testing the flag and falling asleep
            // cannot miss the wake-up. The flag goes up before the client is aborted, so a retry
            // wait that starts afterwards returns at once.
            std::lock_guard lock(mu);
            aborted = true;
        }
        woken.notify_all();
        client->abort();
    }

    // A retry's wait, cut short by a stop.
    void wait(std::chrono::duration<double> d) {
        std::unique_lock lock(mu);
        // The predicate also covers spurious wake-ups. The caller is not told whether the time ran
        // out or a stop came.
        woken.wait_for(lock, d, [this] { return aborted; });
    }

    UtteranceOutcome recognize(const Utterance& utterance) override {
        // The WAV header takes its rate from the same VadSettings that make_recognizer gives the
        // utterance cutter; the two must stay equal, or the service would hear the speech at the
        // wrong speed.
        const auto form = openai::transcription_form(utterance.samples, options.vad.sample_rate, config);
        const std::string boundary = pick_boundary(form);
        try {
            const WebReply reply = client->post(
                openai::kTranscriptionsPath, "multipart/form-data; boundary=" + boundary,
                openai::multipart_body(form, boundary), [this](auto d) { wait(d); }, options.timeouts);
            const auto text = openai::parse_transcription(reply.body);
            if (!text) return UtteranceFailure{"Transcription request failed: the answer holds no text"};
            RecognitionResult r;
            r.text = client->without_key(*text);  // phrases are typed and stored
            // A text of nothing but blanks, such as " \n", or an empty one counts as NoMatch
            // rather than as a failure.
            r.reason = text->find_first_not_of(" \t\r\n") == std::string::npos ? ResultReason::NoMatch
                                                                                : ResultReason::RecognizedSpeech;
            return r;
        } catch (const WebError& e) {
            // A refused key is told apart first, and it alone sets the failure's second field to
            // true.
            if (e.status() == 401 || e.status() == 403)
                return UtteranceFailure{"The transcription service refused the key (" + std::string(e.what()) +
                                            "): set transcription_api_key to a key the service accepts.",
                                        true};
            if (!e.reached())
                return UtteranceFailure{"The transcription service at " + client->endpoint().origin() +
                                        " cannot be reached: " + e.what()};
            return UtteranceFailure{std::string("Transcription request failed: ") + e.what()};
        }
    }
};

class OpenAIEngine : public Engine {
public:
    explicit OpenAIEngine(OpenAIEngineOptions options) : options_(std::move(options)) {}
    std::string display_name() const override { return "transcription service"; }
    // The key is optional, as a server on the user's own machine may ask for none; the factory
    // below passes false to check_service_key to match.
    bool needs_key() const override { return false; }

    std::unique_ptr<Recognizer> make_recognizer(const SpeechConfig& config) override {
        UtteranceRecognizerOptions u;
        u.make_source = options_.make_source;
        u.vad = options_.vad;
        u.read_frames = options_.read_frames;
        u.min_voiced_ms = options_.min_voiced_ms;
        // Config and options are captured by value, so the factory stays valid after the caller's
        // config and this engine are gone. A bad key or address therefore shows up when the
        // factory runs, not when make_recognizer is called.
        return make_utterance_recognizer(config, u, [config, options = options_] {
            check_service_key(config.transcription_api_key, "The transcription key (transcription_api_key)", false);
            auto s = std::make_shared<Transcription>();
            s->config = config;
            s->options = options;
            try {
                s->client = std::make_unique<WebClient>(
                    parse_service_endpoint(config.transcription_base_url, "the transcription base address",
                                           "transcription_base_url"),
                    config.transcription_api_key);
            } catch (const std::invalid_argument& e) {
                // Callers of the speech engines deal in SpeechError, so the address parser's
                // exception is translated here.
                throw SpeechError(std::string("The transcription service cannot be used: ") + e.what() + ".");
            }
            return s;
        });
    }

    // The service only transcribes; speech comes from the offline synthesizer, which needs no key.
    std::unique_ptr<Synthesizer> make_synthesizer(const SpeechConfig&) override {
        return make_local_synthesizer(options_.make_sink);
    }

private:
    OpenAIEngineOptions options_;
};

}  // namespace

std::unique_ptr<Engine> make_openai_engine(OpenAIEngineOptions options) {
    return std::make_unique<OpenAIEngine>(std::move(options));
}

std::unique_ptr<Engine> make_openai_engine() { return make_openai_engine(OpenAIEngineOptions{}); }

}  // namespace zuvo
