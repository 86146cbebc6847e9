/*
 * Turns utterances into text and text into sound by posting to an HTTP speech service. For
 * recognition, the shared utterance recognizer cuts up the input and calls an object made here,
 * which posts one utterance as WAV and turns the reply into a result or a failure text. For
 * synthesis, texts queue on a worker thread that posts SSML, decodes the returned WAV and passes
 * the samples to the sink. Both build on one connection object: connect must come before the first
 * request, and another thread may abort a request in flight.
 */
#include "speech/azure.h"

#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>
#include <variant>

#include <httplib.h>

#include "core/logger.h"
#include "core/serial_worker.h"
#include "core/web_client.h"
#include "core/web_text.h"
#include "speech/azure_protocol.h"
#include "speech/utterances.h"

namespace zuvo {

namespace {

using namespace std::chrono_literals;

const std::string kUserAgent = std::string("Zuvo/") + ZUVO_VERSION;

// How long a stop waits for a request in flight to give up before leaving it to finish alone.
constexpr auto kStopGrace = 2s;

// Spoken audio is larger than any other answer: 64 MiB of the 24 kHz 16-bit audio asked for is
// over 20 minutes of speech.
constexpr AnswerBounds kSpokenAudioBounds{kMaxHeaderBytes, 64 * 1024 * 1024};

void check_key(const std::string& key) { check_service_key(key, "The speech key"); }

// Answers are read through the header and size bounds every HTTP caller has.
std::unique_ptr<BoundedHttpClient> make_client(const azure::BaseAddress& base, const AzureEngineOptions& o,
                                               const AnswerBounds& bounds) {
    std::unique_ptr<BoundedHttpClient> bounded;
    try {
        // An origin the constructor rejects is rethrown as SpeechError, whose text is fit for the
        // user; one it accepts but cannot use is caught by the is_valid check that follows.
        bounded = std::make_unique<BoundedHttpClient>(base.origin, bounds);
    } catch (const std::invalid_argument&) {
        throw SpeechError("The speech service address cannot be used: " + base.origin);
    }
    httplib::ClientImpl& client = bounded->http();
    if (!client.is_valid()) throw SpeechError("The speech service address cannot be used: " + base.origin);
    client.set_connection_timeout(o.connect_timeout);
    // This limits each wait for data, not the whole exchange: a reply that trickles in could go on
    // far longer, which is why each request also calls limit_time.
    client.set_read_timeout(o.read_timeout);
    client.set_write_timeout(o.read_timeout);
    client.set_keep_alive(true);
    if (base.secure) {
        client.enable_server_certificate_verification(true);
        std::error_code ec;
        // The error_code form keeps a failed lookup from throwing. Without the file the client
        // stays on its default trust store, and verification remains on either way.
        if (!o.ca_cert_file.empty() && std::filesystem::exists(o.ca_cert_file, ec)) client.set_ca_cert_path(o.ca_cert_file);
    }
    return bounded;
}

std::string transport_failure(const std::string& what, const azure::BaseAddress& base, httplib::Error error,
                              const BoundedHttpClient& client) {
    std::string why;
    // An answer cut off at the size bounds also surfaces as a read error, so the overflow is
    // looked at first; otherwise the message would blame a failed read or a timeout.
    if (error == httplib::Error::Read && client.overflow() != AnswerOverflow::none) {
        std::string cut = client.overflow_text();
        // The text continues a sentence after a colon, hence the small first letter. The cast
        // matters because tolower is undefined for negative char values.
        if (!cut.empty()) cut[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cut[0])));
        return what + " failed: " + base.origin + ": " + cut;
    }
    switch (error) {
        case httplib::Error::Connection: why = "the connection was refused or could not be made"; break;
        case httplib::Error::ConnectionTimeout: why = "the connection timed out"; break;
        case httplib::Error::Read: why = "no complete reply arrived (read failed or timed out)"; break;
        case httplib::Error::Write: why = "the request could not be sent"; break;
        case httplib::Error::SSLConnection: why = "the secure connection could not be set up"; break;
        case httplib::Error::SSLServerVerification: why = "the server's certificate could not be verified"; break;
        case httplib::Error::SSLLoadingCerts: why = "the trusted certificates could not be loaded"; break;
        case httplib::Error::Canceled: why = "the request was canceled"; break;
        default: why = httplib::to_string(error); break;
    }
    return what + " failed: " + base.origin + ": " + why;
}

// Builds the message in steps, leaving out what is empty: status 503 with no known phrase and the
// service message "busy" gives "... failed: HTTP 503: busy".
std::string http_failure(const std::string& what, int status, const std::string& body, const std::string& key) {
    std::string detail = what + " failed: HTTP " + std::to_string(status);
    const std::string phrase = azure::http_reason_phrase(status);
    if (!phrase.empty()) detail += " " + phrase;
    // Redaction runs on the raw body, before the message is extracted and shortened, since a key
    // cut in two would no longer match as a whole.
    const std::string message = azure::service_error_message(redact_key(body, key));
    if (holds_part_of(message, key)) detail += ": (the service's message is left out: it holds part of the key)";
    else if (!message.empty()) detail += ": " + message;
    return detail;
}

// ---------------------------------------------------------------------------------------------
// Recognition

// What recognition and synthesis share: the key, the service's address and one client for it.
struct ServiceConnection {
    AzureEngineOptions options;
    std::string key;
    azure::BaseAddress base;
    // Guards the client pointer only. It is not held during a request, or abort_request would wait
    // for the very request it is meant to end.
    std::mutex client_mu;
    std::unique_ptr<BoundedHttpClient> client;

    // Throws SpeechError for an address that cannot be used.
    void connect(const AzureEngineOptions& o, const std::string& k, const std::string& endpoint,
                 const AnswerBounds& bounds = kMemoryAnswerBounds) {
        // Takes no lock: both callers connect a freshly made object before any other thread can
        // see it.
        options = o;
        key = k;
        base = azure::parse_base_address(endpoint);
        client = make_client(base, options, bounds);
    }

    // Makes a request in flight return.
    void abort_request() {
        std::lock_guard lock(client_mu);
        if (client) client->http().stop();
    }
};

// The recognition side of the connection, called once per utterance. Failures are returned as
// values rather than thrown, so the utterance recognizer decides what becomes of them.
struct AzureRecognition : ServiceConnection, UtteranceService {
    std::string language;

    // Both bases declare this name; the override sends the recognizer's virtual call on to the
    // connection's own function.
    void abort_request() override { ServiceConnection::abort_request(); }
    std::string secret() const override { return key; }

    UtteranceOutcome recognize(const Utterance& utterance) override {
        auto outcome = request(utterance);
        if (auto* failure = std::get_if<std::string>(&outcome)) return UtteranceFailure{std::move(*failure)};
        return std::get<RecognitionResult>(std::move(outcome));
    }

    // Posts one utterance and waits for the reply. The string alternative is the failure text;
    // silence or unintelligible sound is not a failure but a result with reason NoMatch.
    std::variant<RecognitionResult, std::string> request(const Utterance& utterance) {
        const std::string what = "Speech recognition request";
        const std::string body = azure::encode_wav(utterance.samples, options.vad.sample_rate);
        const httplib::Headers headers = {
            {azure::kKeyHeader, key}, {"Accept", "application/json"}, {"User-Agent", kUserAgent}};
        BoundedHttpClient* c;
        {
            // Only the pointer is fetched under the lock, and the post runs outside it so that
            // abort_request can get in. The raw pointer stays valid because the client is not
            // replaced after connect.
            std::lock_guard lock(client_mu);
            c = client.get();
        }
        // Set anew for each request, so that every utterance gets the full time however long the
        // client has lived.
        c->limit_time(options.request_timeout);
        auto res =
            c->http().Post(azure::recognition_target(base, language), headers, body, azure::kRecognitionContentType);
        if (!res) return transport_failure(what, base, res.error(), *c);
        if (res->status != 200) return http_failure(what, res->status, res->body, key);
        const auto reply = azure::parse_recognition_reply(res->body);
        if (!reply) return what + " failed: the reply could not be read as a recognition result";
        RecognitionResult r;
        if (reply->status == "Success") {
            r.reason = ResultReason::RecognizedSpeech;
            r.text = reply->display_text;
            return r;
        }
        // The service heard audio but no usable speech. Reported as a failure, this would end the
        // recognizer, although the next utterance may be fine.
        if (reply->status == "NoMatch" || reply->status == "InitialSilenceTimeout" || reply->status == "BabbleTimeout") {
            r.reason = ResultReason::NoMatch;
            return r;
        }
        if (reply->status == "Error") return what + " failed: the service reported RecognitionStatus Error";
        // The status is text from the service, so it gets the same treatment as an error body: one
        // line, bounded length, and a "?" in its place if it holds part of the key.
        const std::string status = azure::service_error_message(reply->status);
        return what + " failed: unexpected RecognitionStatus '" + (holds_part_of(status, key) ? "?" : status) + "'";
    }
};

// ---------------------------------------------------------------------------------------------
// Synthesis

struct SynthesisState : ServiceConnection {
    // Set before the synthesizer is handed out, then used from the worker thread.
    std::unique_ptr<AudioSink> sink;

    // Speaks the texts one after another; a stop waits at most kStopGrace for a request in flight.
    SerialWorker worker{kStopGrace};

    // What the worker runs for each text. Nobody waits for the outcome, so exceptions, such as a
    // sink without an output device, end here as a log line and the next text still gets its turn.
    void speak_logged(const std::string& text) {
        try {
            speak(text);
        } catch (const std::exception& e) {
            zuvo::log(redact_key(std::string("Speech synthesis failed: ") + e.what(), key), "ERROR");
        }
    }

    void speak(const std::string& text) {
        const std::string what = "Speech synthesis request";
        const httplib::Headers headers = {{azure::kKeyHeader, key},
                                          {"X-Microsoft-OutputFormat", azure::kSynthesisOutputFormat},
                                          {"User-Agent", kUserAgent}};
        client->limit_time(options.request_timeout);
        auto res = client->http().Post(base.path_prefix + azure::kSynthesisPath, headers, azure::build_ssml(text),
                                       "application/ssml+xml");
        // Comes before the result is looked at: a stop aborts the request, and the error that
        // causes is expected and not worth a log line. A reply that arrived just before the stop
        // is dropped unplayed.
        if (worker.stopping()) return;
        std::string failure;
        if (!res) failure = transport_failure(what, base, res.error(), *client);
        else if (res->status != 200) failure = http_failure(what, res->status, res->body, key);
        if (!failure.empty()) {
            zuvo::log(redact_key(failure, key), "ERROR");
            return;
        }
        auto audio = azure::decode_wav(res->body);
        // The sink takes mono samples only; interleaved stereo would play at half speed.
        if (!audio || audio->channels != 1) {
            zuvo::log(what + " failed: the reply is not mono 16-bit PCM audio", "ERROR");
            return;
        }
        sink->play(std::move(audio->samples), audio->sample_rate);
    }
};

// The caller's handle on the shared state. Queued texts hold the state too, so a request that
// outlasts the stop grace still has its client and key.
class AzureSynthesizer : public Synthesizer {
public:
    explicit AzureSynthesizer(std::shared_ptr<SynthesisState> s) : s_(std::move(s)) {}
    ~AzureSynthesizer() override {
        // The order matters. The stop flag goes up first so that the aborted request finds it set
        // and returns quietly; the abort then unblocks the worker, and stop waits for it, up to
        // the grace period.
        s_->worker.request_stop();
        s_->abort_request();
        s_->worker.stop();
    }

    void speak_text_async(const std::string& text) override {
        // Blank text would cost a request and yield no speech.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
        s_->worker.post([s = s_, text] { s->speak_logged(text); });
    }

private:
    std::shared_ptr<SynthesisState> s_;
};

class AzureEngine : public Engine {
public:
    explicit AzureEngine(AzureEngineOptions options) : options_(std::move(options)) {}
    std::string display_name() const override { return "Azure Speech"; }
    bool needs_key() const override { return true; }

    std::unique_ptr<Recognizer> make_recognizer(const SpeechConfig& config) override {
        UtteranceRecognizerOptions u;
        u.make_source = options_.make_source;
        u.vad = options_.vad;
        u.read_frames = options_.read_frames;
        // The key check, address parsing and connection happen when the recognizer calls this
        // function. It captures copies of the configuration and options, so it does not depend on
        // the engine still existing.
        return make_utterance_recognizer(config, u, [config, options = options_] {
            check_key(config.subscription_key);
            const std::string endpoint =
                config.endpoint.empty() ? azure::default_recognition_endpoint(config.region) : config.endpoint;
            auto s = std::make_shared<AzureRecognition>();
            s->connect(options, config.subscription_key, endpoint);
            s->language = config.speech_recognition_language.empty() ? "en-US" : config.speech_recognition_language;
            return s;
        });
    }

    // Checks the key, the address and the sink here, so that a setup problem reaches the caller as
    // an exception instead of a log line at the first text.
    std::unique_ptr<Synthesizer> make_synthesizer(const SpeechConfig& config) override {
        check_key(config.subscription_key);
        const std::string endpoint =
            config.tts_endpoint.empty() ? azure::default_synthesis_endpoint(config.region) : config.tts_endpoint;
        auto s = std::make_shared<SynthesisState>();
        s->connect(options_, config.subscription_key, endpoint, kSpokenAudioBounds);
        s->sink = options_.make_sink ? options_.make_sink() : make_default_audio_sink();
        if (!s->sink) throw SpeechError("No audio output is available.");
        return std::make_unique<AzureSynthesizer>(std::move(s));
    }

private:
    AzureEngineOptions options_;
};

}  // namespace

std::unique_ptr<Engine> make_azure_engine(AzureEngineOptions options) {
    return std::make_unique<AzureEngine>(std::move(options));
}

std::unique_ptr<Engine> make_azure_engine() { return make_azure_engine(AzureEngineOptions{}); }

}  // namespace zuvo
