#include "speech/azure.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>
#include <variant>

#include <httplib.h>

#include "core/logger.h"
#include "core/serial_worker.h"
#include "core/web_text.h"
#include "speech/azure_protocol.h"

namespace zuvo {

namespace {

using namespace std::chrono_literals;

const std::string kUserAgent = std::string("Zuvo/") + ZUVO_VERSION;

// How long a stop waits for a request in flight to give up before leaving it to finish alone.
constexpr auto kStopGrace = 2s;

void check_key(const std::string& key) {
    if (key.empty()) throw SpeechError("The speech key is not set.");
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e) throw SpeechError("The speech key contains characters that cannot be sent in a request.");
}

std::unique_ptr<httplib::Client> make_client(const azure::BaseAddress& base, const AzureEngineOptions& o) {
    auto client = std::make_unique<httplib::Client>(base.origin);
    if (!client->is_valid()) throw SpeechError("The speech service address cannot be used: " + base.origin);
    client->set_connection_timeout(o.connect_timeout);
    client->set_read_timeout(o.read_timeout);
    client->set_write_timeout(o.read_timeout);
    client->set_keep_alive(true);
    if (base.secure) {
        client->enable_server_certificate_verification(true);
        std::error_code ec;
        if (!o.ca_cert_file.empty() && std::filesystem::exists(o.ca_cert_file, ec)) client->set_ca_cert_path(o.ca_cert_file);
    }
    return client;
}

std::string transport_failure(const std::string& what, const azure::BaseAddress& base, httplib::Error error) {
    std::string why;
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

std::string http_failure(const std::string& what, int status, const std::string& body, const std::string& key) {
    std::string detail = what + " failed: HTTP " + std::to_string(status);
    const std::string phrase = azure::http_reason_phrase(status);
    if (!phrase.empty()) detail += " " + phrase;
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
    std::mutex client_mu;
    std::unique_ptr<httplib::Client> client;

    // Throws SpeechError for an address that cannot be used.
    void connect(const AzureEngineOptions& o, const std::string& k, const std::string& endpoint) {
        options = o;
        key = k;
        base = azure::parse_base_address(endpoint);
        client = make_client(base, options);
    }

    // Makes a request in flight return.
    void abort_request() {
        std::lock_guard lock(client_mu);
        if (client) client->stop();
    }
};

// A stop waits at most kStopGrace for either thread: a request in flight or a device read may not
// be interruptible, and then the thread finishes alone with the session it holds.
struct RecognitionSession : ServiceConnection, std::enable_shared_from_this<RecognitionSession> {
    std::string language;
    std::function<void(const RecognitionEventArgs&)> on_recognized;
    std::function<void(const CancellationEventArgs&)> on_canceled;
    std::unique_ptr<AudioSource> source;

    // Reads the input and cuts it into utterances, so that a slow reply never makes it drop samples.
    SerialWorker capture{kStopGrace};
    // Posts the utterances one at a time and delivers the events; stopping means the session has
    // ended (stopped, or canceled by a failure).
    SerialWorker requests{kStopGrace};

    // Events are delivered under this lock and only while not stopped, so that once a stop has
    // taken the lock no event follows.
    std::mutex deliver_mu;
    std::atomic<bool> stopped{false};

    void end() {
        requests.request_stop();
        source->close();
    }

    template <typename F>
    void deliver(F&& f) {
        std::lock_guard lock(deliver_mu);
        if (stopped) return;
        f();
    }

    void capture_loop() {
        VoiceActivityDetector vad(options.vad);
        std::vector<int16_t> buffer(std::max<size_t>(1, options.read_frames));
        std::vector<Utterance> done;
        std::string failure;
        try {
            for (;;) {
                const size_t n = source->read(buffer.data(), buffer.size());
                if (n == 0) {
                    // A stop closes the source; anything else that ends the input (a device that
                    // went away) is a lost connection to the audio, and the caller must hear of it.
                    if (!requests.stopping()) failure = "The audio input stopped delivering sound.";
                    break;
                }
                vad.feed(std::span<const int16_t>(buffer.data(), n), done);
                if (!done.empty() && !push(done)) break;
            }
            vad.flush(done);
            push(done);
        } catch (const std::exception& e) {
            failure = std::string("The audio input failed: ") + e.what();
        }
        if (!failure.empty()) requests.post([self = shared_from_this(), failure] { self->fail(failure); });
    }

    bool push(std::vector<Utterance>& done) {
        bool open = true;
        for (auto& u : done)
            if (open) open = requests.post([self = shared_from_this(), u = std::move(u)] { self->handle(u); });
        done.clear();
        return open;
    }

    void handle(const Utterance& utterance) {
        auto outcome = recognize(utterance);
        if (auto* result = std::get_if<RecognitionResult>(&outcome)) {
            deliver([&] {
                if (on_recognized) on_recognized(RecognitionEventArgs{*result});
            });
            return;
        }
        fail(std::get<std::string>(std::move(outcome)));
    }

    void fail(std::string failure) {
        if (requests.stopping()) return;  // stopped while the request was out: not a failure of the service
        failure = redact_key(failure, key);
        zuvo::log(failure, "ERROR");
        // The session is over, as when the service drops its connection; the caller starts anew.
        end();
        deliver([&] {
            if (on_canceled) {
                CancellationEventArgs args;
                args.result.reason = ResultReason::Canceled;
                args.error_details = failure;
                on_canceled(args);
            }
        });
    }

    std::variant<RecognitionResult, std::string> recognize(const Utterance& utterance) {
        const std::string what = "Speech recognition request";
        const std::string body = azure::encode_wav(utterance.samples, options.vad.sample_rate);
        const httplib::Headers headers = {
            {azure::kKeyHeader, key}, {"Accept", "application/json"}, {"User-Agent", kUserAgent}};
        httplib::Client* c;
        {
            std::lock_guard lock(client_mu);
            c = client.get();
        }
        auto res = c->Post(azure::recognition_target(base, language), headers, body, azure::kRecognitionContentType);
        if (!res) return transport_failure(what, base, res.error());
        if (res->status != 200) return http_failure(what, res->status, res->body, key);
        const auto reply = azure::parse_recognition_reply(res->body);
        if (!reply) return what + " failed: the reply could not be read as a recognition result";
        RecognitionResult r;
        if (reply->status == "Success") {
            r.reason = ResultReason::RecognizedSpeech;
            r.text = reply->display_text;
            return r;
        }
        if (reply->status == "NoMatch" || reply->status == "InitialSilenceTimeout" || reply->status == "BabbleTimeout") {
            r.reason = ResultReason::NoMatch;
            return r;
        }
        if (reply->status == "Error") return what + " failed: the service reported RecognitionStatus Error";
        const std::string status = azure::service_error_message(reply->status);
        return what + " failed: unexpected RecognitionStatus '" + (holds_part_of(status, key) ? "?" : status) + "'";
    }
};

class AzureRecognizer : public Recognizer {
public:
    AzureRecognizer(const SpeechConfig& config, const AzureEngineOptions& options)
        : config_(config), options_(options) {}
    ~AzureRecognizer() override { stop_continuous_recognition(); }

    void start_continuous_recognition() override {
        if (session_) {
            if (!session_->requests.stopping()) return;  // already recognizing
            stop_continuous_recognition();  // ended by a failure: begin a fresh session
        }
        check_key(config_.subscription_key);
        const std::string endpoint =
            config_.endpoint.empty() ? azure::default_recognition_endpoint(config_.region) : config_.endpoint;
        auto s = std::make_shared<RecognitionSession>();
        s->connect(options_, config_.subscription_key, endpoint);
        s->language = config_.speech_recognition_language.empty() ? "en-US" : config_.speech_recognition_language;
        s->on_recognized = recognized;
        s->on_canceled = canceled;
        try {
            s->source = options_.make_source ? options_.make_source(config_.audio_input)
                                             : make_audio_source(config_.audio_input);
            if (!s->source) throw SpeechError("No audio input is available.");
            s->source->open();
        } catch (const SpeechError&) {
            throw;
        } catch (const std::exception& e) {
            throw SpeechError(std::string("The audio input could not be opened: ") + e.what());
        }
        s->capture.post([s] { s->capture_loop(); });
        session_ = std::move(s);
    }

    void stop_continuous_recognition() override {
        if (!session_) return;
        auto s = std::move(session_);
        if (s->requests.on_worker_thread()) {
            s->stopped = true;  // the worker holds the delivery lock: this is a handler stopping us
        } else {
            std::lock_guard lock(s->deliver_mu);
            s->stopped = true;
        }
        s->end();
        s->abort_request();
        s->capture.stop();
        s->requests.stop();
    }

private:
    SpeechConfig config_;
    AzureEngineOptions options_;
    std::shared_ptr<RecognitionSession> session_;
};

// ---------------------------------------------------------------------------------------------
// Synthesis

struct SynthesisState : ServiceConnection {
    std::unique_ptr<AudioSink> sink;

    // Speaks the texts one after another; a stop waits at most kStopGrace for a request in flight.
    SerialWorker worker{kStopGrace};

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
        auto res = client->Post(base.path_prefix + azure::kSynthesisPath, headers, azure::build_ssml(text),
                                "application/ssml+xml");
        if (worker.stopping()) return;
        std::string failure;
        if (!res) failure = transport_failure(what, base, res.error());
        else if (res->status != 200) failure = http_failure(what, res->status, res->body, key);
        if (!failure.empty()) {
            zuvo::log(redact_key(failure, key), "ERROR");
            return;
        }
        auto audio = azure::decode_wav(res->body);
        if (!audio || audio->channels != 1) {
            zuvo::log(what + " failed: the reply is not mono 16-bit PCM audio", "ERROR");
            return;
        }
        sink->play(std::move(audio->samples), audio->sample_rate);
    }
};

class AzureSynthesizer : public Synthesizer {
public:
    explicit AzureSynthesizer(std::shared_ptr<SynthesisState> s) : s_(std::move(s)) {}
    ~AzureSynthesizer() override {
        s_->worker.request_stop();
        s_->abort_request();
        s_->worker.stop();
    }

    void speak_text_async(const std::string& text) override {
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
        return std::make_unique<AzureRecognizer>(config, options_);
    }

    std::unique_ptr<Synthesizer> make_synthesizer(const SpeechConfig& config) override {
        check_key(config.subscription_key);
        const std::string endpoint =
            config.tts_endpoint.empty() ? azure::default_synthesis_endpoint(config.region) : config.tts_endpoint;
        auto s = std::make_shared<SynthesisState>();
        s->connect(options_, config.subscription_key, endpoint);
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
