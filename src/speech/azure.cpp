#include "speech/azure.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <span>
#include <utility>
#include <variant>

#include <httplib.h>

#include "core/logger.h"
#include "core/web_text.h"
#include "speech/azure_protocol.h"

namespace zuvo::speech {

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

// A thread that can be abandoned: its owner waits a bounded time for it and detaches it when it
// does not end (a name lookup or connect that cannot be interrupted). Whatever the thread uses
// lives in a shared state that it keeps alive itself.
struct Completion {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    void finish() {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return done; });
    }
};

void retire(std::thread& t, Completion& completion, std::chrono::milliseconds grace) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
    } else if (completion.wait_for(grace)) {
        t.join();
    } else {
        t.detach();
    }
}

// ---------------------------------------------------------------------------------------------
// Recognition

struct QueueItem {
    std::optional<Utterance> utterance;
    std::string failure;  // the audio input failed
};

struct RecognitionSession {
    AzureEngineOptions options;
    std::string key;
    std::string language;
    azure::BaseAddress base;
    std::function<void(const RecognitionEventArgs&)> on_recognized;
    std::function<void(const CancellationEventArgs&)> on_canceled;
    std::unique_ptr<AudioSource> source;

    std::mutex mu;
    std::condition_variable cv;
    std::deque<QueueItem> queue;
    bool ended = false;  // stopped, or canceled by a failure

    std::mutex client_mu;
    std::unique_ptr<httplib::Client> client;

    // Events are delivered under this lock and only while not stopped, so that once a stop has
    // taken the lock no event follows.
    std::mutex deliver_mu;
    std::atomic<bool> stopped{false};
    std::atomic<std::thread::id> worker_id{};

    Completion capture_done, worker_done;

    void end() {
        {
            std::lock_guard lock(mu);
            ended = true;
            queue.clear();
            cv.notify_all();
        }
        source->close();
    }

    void abort_request() {
        std::lock_guard lock(client_mu);
        if (client) client->stop();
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
                    std::lock_guard lock(mu);
                    if (!ended) failure = "The audio input stopped delivering sound.";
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
        if (!failure.empty()) {
            std::lock_guard lock(mu);
            if (!ended) {
                queue.push_back(QueueItem{std::nullopt, failure});
                cv.notify_all();
            }
        }
    }

    bool push(std::vector<Utterance>& done) {
        std::lock_guard lock(mu);
        if (ended) return false;
        for (auto& u : done) queue.push_back(QueueItem{std::move(u), {}});
        done.clear();
        cv.notify_all();
        return true;
    }

    void worker_loop() {
        worker_id = std::this_thread::get_id();
        for (;;) {
            QueueItem item;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return ended || !queue.empty(); });
                if (ended) break;
                item = std::move(queue.front());
                queue.pop_front();
            }
            std::string failure = item.failure;
            std::optional<RecognitionResult> result;
            if (failure.empty()) {
                auto outcome = recognize(*item.utterance);
                if (outcome.index() == 0) result = std::get<0>(std::move(outcome));
                else failure = std::get<1>(std::move(outcome));
            }
            if (result) {
                deliver([&] {
                    if (on_recognized) on_recognized(RecognitionEventArgs{*result});
                });
                continue;
            }
            {
                std::lock_guard lock(mu);
                if (ended) break;  // stopped while the request was out: not a failure of the service
            }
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
            break;
        }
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
            {
                std::lock_guard lock(session_->mu);
                if (!session_->ended) return;  // already recognizing
            }
            stop_continuous_recognition();  // ended by a failure: begin a fresh session
        }
        check_key(config_.subscription_key);
        const std::string endpoint =
            config_.endpoint.empty() ? azure::default_recognition_endpoint(config_.region) : config_.endpoint;
        auto s = std::make_shared<RecognitionSession>();
        s->options = options_;
        s->key = config_.subscription_key;
        s->language = config_.speech_recognition_language.empty() ? "en-US" : config_.speech_recognition_language;
        s->base = azure::parse_base_address(endpoint);
        s->on_recognized = recognized;
        s->on_canceled = canceled;
        s->client = make_client(s->base, options_);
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
        capture_ = std::thread([s] {
            s->capture_loop();
            s->capture_done.finish();
        });
        worker_ = std::thread([s] {
            s->worker_loop();
            s->worker_done.finish();
        });
        session_ = std::move(s);
    }

    void stop_continuous_recognition() override {
        if (!session_) return;
        auto s = std::move(session_);
        const bool on_worker = s->worker_id.load() == std::this_thread::get_id();
        if (on_worker) {
            s->stopped = true;  // the worker holds the delivery lock: this is a handler stopping us
        } else {
            std::lock_guard lock(s->deliver_mu);
            s->stopped = true;
        }
        s->end();
        s->abort_request();
        retire(capture_, s->capture_done, kStopGrace);
        retire(worker_, s->worker_done, kStopGrace);
    }

private:
    SpeechConfig config_;
    AzureEngineOptions options_;
    std::shared_ptr<RecognitionSession> session_;
    std::thread capture_, worker_;
};

// ---------------------------------------------------------------------------------------------
// Synthesis

struct SynthesisState {
    AzureEngineOptions options;
    std::string key;
    azure::BaseAddress base;
    std::unique_ptr<AudioSink> sink;

    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> texts;
    bool stopping = false;

    std::mutex client_mu;
    std::unique_ptr<httplib::Client> client;
    Completion done;

    void loop() {
        for (;;) {
            std::string text;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return stopping || !texts.empty(); });
                if (stopping) return;
                text = std::move(texts.front());
                texts.pop_front();
            }
            try {
                speak(text);
            } catch (const std::exception& e) {
                zuvo::log(redact_key(std::string("Speech synthesis failed: ") + e.what(), key), "ERROR");
            }
        }
    }

    void speak(const std::string& text) {
        const std::string what = "Speech synthesis request";
        const httplib::Headers headers = {{azure::kKeyHeader, key},
                                          {"X-Microsoft-OutputFormat", azure::kSynthesisOutputFormat},
                                          {"User-Agent", kUserAgent}};
        auto res = client->Post(base.path_prefix + azure::kSynthesisPath, headers, azure::build_ssml(text),
                                "application/ssml+xml");
        {
            std::lock_guard lock(mu);
            if (stopping) return;
        }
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
    explicit AzureSynthesizer(std::shared_ptr<SynthesisState> s) : s_(std::move(s)) {
        thread_ = std::thread([s = s_] {
            s->loop();
            s->done.finish();
        });
    }
    ~AzureSynthesizer() override {
        {
            std::lock_guard lock(s_->mu);
            s_->stopping = true;
            s_->texts.clear();
            s_->cv.notify_all();
        }
        {
            std::lock_guard lock(s_->client_mu);
            s_->client->stop();
        }
        retire(thread_, s_->done, kStopGrace);
    }

    void speak_text_async(const std::string& text) override {
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
        std::lock_guard lock(s_->mu);
        s_->texts.push_back(text);
        s_->cv.notify_all();
    }

private:
    std::shared_ptr<SynthesisState> s_;
    std::thread thread_;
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
        s->options = options_;
        s->key = config.subscription_key;
        s->base = azure::parse_base_address(endpoint);
        s->client = make_client(s->base, options_);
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

}  // namespace zuvo::speech
