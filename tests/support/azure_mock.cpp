#include "azure_mock.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include <QString>
#include <QXmlStreamReader>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "speech/azure_protocol.h"

namespace zuvo::test {

namespace azure = zuvo::azure;
using namespace std::chrono_literals;

namespace {

std::string error_body(int status, const std::string& message) {
    return nlohmann::json{{"error", {{"code", std::to_string(status)}, {"message", message}}}}.dump();
}

// A status without its own case, such as 500 or 504, gets the last text, so http_error() has a
// message for whatever number a test passes.
std::string default_message(int status) {
    switch (status) {
        case 400: return "The request is invalid: the language code is missing or unsupported, or the audio is invalid.";
        case 401:
            return "Access denied due to invalid subscription key or wrong API endpoint. Make sure to provide a valid "
                   "key for an active subscription and use a correct regional API endpoint for your resource.";
        case 403: return "A resource key or authorization token is missing.";
        case 415: return "Unsupported media type: Content-Type should be application/ssml+xml.";
        case 429: return "Too many requests: the rate limit of the resource has been exceeded. Please try again later.";
        case 502: return "Bad gateway: a network or server-side problem.";
        case 503: return "The service is temporarily unavailable.";
        default: return "Internal server error.";
    }
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// RMS level in decibels relative to 32768. The 1e-12 keeps log10 away from zero, so all-zero
// samples give -120, the same as an empty vector. A constant sample value of 3277 gives about -20.
double rms_dbfs(const std::vector<int16_t>& s) {
    if (s.empty()) return -120;
    double sum = 0;
    for (int16_t v : s) sum += static_cast<double>(v) * v;
    return 10 * std::log10(sum / static_cast<double>(s.size()) / (32768.0 * 32768.0) + 1e-12);
}

const std::set<std::string>& output_formats() {
    static const std::set<std::string> formats = {
        "riff-8khz-16bit-mono-pcm",  "riff-16khz-16bit-mono-pcm", "riff-22050hz-16bit-mono-pcm",
        "riff-24khz-16bit-mono-pcm", "riff-44100hz-16bit-mono-pcm", "riff-48khz-16bit-mono-pcm",
        "audio-16khz-32kbitrate-mono-mp3", "audio-24khz-48kbitrate-mono-mp3", "raw-24khz-16bit-mono-pcm"};
    return formats;
}

// Returns 0 for a name that does not start with riff-, and synthesis() then falls back to 24000,
// as it does for raw-24khz-16bit-mono-pcm.
int riff_rate(const std::string& format) {
    if (format.rfind("riff-", 0) != 0) return 0;
    if (format.find("8khz") != std::string::npos) return 8000;
    if (format.find("16khz") != std::string::npos) return 16000;
    if (format.find("22050hz") != std::string::npos) return 22050;
    if (format.find("24khz") != std::string::npos) return 24000;
    if (format.find("44100hz") != std::string::npos) return 44100;
    if (format.find("48khz") != std::string::npos) return 48000;
    return 0;
}

// Matched whole and case-sensitively. A test that needs another voice has to add it here, or
// read_ssml() reports it as unsupported.
const std::set<std::string>& voices() {
    static const std::set<std::string> v = {"en-US-JennyNeural", "en-US-GuyNeural", "en-US-AriaNeural",
                                            "en-GB-SoniaNeural"};
    return v;
}

// What the SSML asks for, or an error text when the service would refuse it.
struct SsmlRequest {
    // Empty means the SSML was accepted; synthesis() tests this before it uses the other two
    // fields.
    std::string error;
    std::string voice;
    std::string text;
};

// The root element is judged as soon as it is read, so a wrong root is reported even if later
// markup is broken; well-formedness comes next and the voice name last. With several voice
// elements the last name wins and their texts are joined.
SsmlRequest read_ssml(const std::string& body) {
    SsmlRequest out;
    QXmlStreamReader xml(QString::fromStdString(body));
    bool saw_speak = false;
    // Counts the open elements from voice inwards, so the end of a nested element does not end the
    // voice. For speak, voice, prosody it goes 0, 1, 2, then back to 1 and 0 at the end tags. Text
    // met at 0 is left out.
    int voice_depth = 0;
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            if (!saw_speak) {
                // The XML standard binds the xml prefix to this namespace, so lang is looked up by
                // URI and local name.
                if (name != "speak" || xml.attributes().value("version").isEmpty() ||
                    xml.attributes().value("http://www.w3.org/XML/1998/namespace", "lang").isEmpty()) {
                    out.error = "The root element must be speak with version and xml:lang.";
                    return out;
                }
                saw_speak = true;
            } else if (name == "voice") {
                out.voice = xml.attributes().value("name").toString().toStdString();
                ++voice_depth;
            } else if (voice_depth > 0) {
                ++voice_depth;
            }
        } else if (xml.isEndElement()) {
            if (voice_depth > 0) --voice_depth;
        } else if (xml.isCharacters() && voice_depth > 0) {
            text += xml.text();
        }
    }
    // atEnd() also turns true on a parse error, so the loop can stop halfway through the document;
    // this has to be tested before the collected values are used.
    if (xml.hasError()) {
        out.error = "The SSML is not well-formed XML: " + xml.errorString().toStdString();
        return out;
    }
    if (!saw_speak) out.error = "The body holds no speak element.";
    else if (!voices().count(out.voice)) out.error = "Unsupported voice name.";
    out.text = text.toStdString();
    return out;
}

}  // namespace

// Scans the map because its order is case-sensitive: find() would miss content-type when asked for
// Content-Type. Of repeated headers, the first in map order is returned.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

MockReply MockReply::success(const std::string& display_text, bool numbers_as_strings) {
    nlohmann::json j = {{"RecognitionStatus", "Success"}, {"DisplayText", display_text}};
    if (numbers_as_strings) {
        j["Offset"] = "1800000";
        j["Duration"] = "21300000";
    } else {
        j["Offset"] = 1800000;
        j["Duration"] = 21300000;
    }
    return MockReply{200, j.dump(), "application/json; charset=utf-8", 0ms};
}

MockReply MockReply::recognition_status(const std::string& status) {
    nlohmann::json j = {{"RecognitionStatus", status}};
    // For Error the two timing fields are left out, so a client has to cope without them.
    if (status != "Error") {
        j["Offset"] = 0;
        j["Duration"] = 0;
    }
    return MockReply{200, j.dump(), "application/json; charset=utf-8", 0ms};
}

MockReply MockReply::http_error(int status) {
    return MockReply{status, error_body(status, default_message(status)), "application/json; charset=utf-8", 0ms};
}

// Counts bytes, not characters, at 0.06 seconds each with a floor of 0.2 seconds. At a rate of
// 24000, 2 bytes give 0.12, raised to 0.2 seconds or 4800 samples; 50 bytes give 3 seconds or
// 72000 samples. synthesis() sizes its tone with this, so a test can work out the length to
// expect.
size_t mock_speech_samples(const std::string& text, int rate) {
    const double seconds = std::max(0.2, 0.06 * static_cast<double>(text.size()));
    return static_cast<size_t>(seconds * rate);
}

struct AzureSpeechMock::Impl {
    std::string key;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    // Guards the fields below. The key is set before the server thread starts and does not change
    // afterwards, so handlers read it without the lock.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    // Taken from the front, one per request that passes the checks; a refused request uses none
    // up.
    std::deque<MockReply> stt_script, tts_script;
    bool tts_held = false;
    bool shutting_down = false;
    // Filled by finish(), so the order is that of completion: a delayed reply is logged after a
    // later request that was answered at once.
    std::vector<RecordedRequest> log;
    size_t stt_arrivals = 0, tts_arrivals = 0;
    int stt_in_flight = 0, stt_max_in_flight = 0;

    // Runs before the checks, so refused requests count as arrivals too. For recognition it also
    // raises the in-flight count, so a handler must reach finish() exactly once on each path or
    // the count stays too high.
    RecordedRequest record(MockService service, const httplib::Request& req) {
        RecordedRequest r;
        r.service = service;
        r.path = req.path;
        for (const auto& [k, v] : req.params) r.params.emplace(k, v);
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        r.body = req.body;
        r.arrived = std::chrono::steady_clock::now();
        std::lock_guard lock(mu);
        if (service == MockService::Recognition) {
            ++stt_arrivals;
            stt_max_in_flight = std::max(stt_max_in_flight, ++stt_in_flight);
        } else {
            ++tts_arrivals;
        }
        cv.notify_all();
        return r;
    }

    // The record is logged before the handler returns, and the server sends the response after
    // that. A test woken by wait_for_requests() may therefore be ahead of the client that is still
    // reading the reply.
    void finish(RecordedRequest r, httplib::Response& res, const MockReply& reply) {
        if (reply.delay > 0ms) {
            std::unique_lock lock(mu);
            // The wait gives up the mutex, so other requests proceed during the delay, while this
            // one still counts as in flight. The predicate cuts the delay short when the mock is
            // destroyed.
            cv.wait_for(lock, reply.delay, [&] { return shutting_down; });
        }
        res.status = reply.status;
        res.set_content(reply.body, reply.content_type.c_str());
        r.status = reply.status;
        std::lock_guard lock(mu);
        if (r.service == MockService::Recognition) --stt_in_flight;
        log.push_back(std::move(r));
        cv.notify_all();
    }

    // The key check both services make first.
    std::optional<MockReply> check_key(const httplib::Request& req) const {
        // Only a request with neither header gets 403. One with an Authorization header but no
        // matching key header goes on to the next test and gets 401.
        if (!req.has_header(azure::kKeyHeader) && !req.has_header("Authorization"))
            return MockReply::http_error(403);
        if (req.get_header_value(azure::kKeyHeader) != key) return MockReply::http_error(401);
        return std::nullopt;
    }

    void recognition(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r = record(MockService::Recognition, req);
        // Moves r out through a reference, so the caller has to return right after calling this.
        auto fail = [&](int status, const std::string& message) {
            finish(std::move(r), res, MockReply{status, error_body(status, message), "application/json; charset=utf-8", 0ms});
        };
        if (auto refused = check_key(req)) return finish(std::move(r), res, *refused);
        if (!req.has_param("language") || req.get_param_value("language").empty())
            return fail(400, "The language code wasn't provided.");
        if (req.has_param("format") && req.get_param_value("format") != "simple" &&
            req.get_param_value("format") != "detailed")
            return fail(400, "The format must be simple or detailed.");
        // The parameters are searched for one by one, so their order and spacing do not matter:
        // audio/wav;samplerate=16000;codecs=audio/pcm passes as well.
        const std::string type = lower(req.get_header_value("Content-Type"));
        if (type.rfind("audio/wav", 0) != 0 || type.find("codecs=audio/pcm") == std::string::npos ||
            type.find("samplerate=16000") == std::string::npos)
            return fail(400, "The Content-Type must be audio/wav; codecs=audio/pcm; samplerate=16000.");
        const auto audio = azure::decode_wav(req.body);
        if (!audio || audio->channels != 1 || audio->sample_rate != 16000 || audio->bits_per_sample != 16)
            return fail(400, "The audio file is invalid: 16 kHz mono 16-bit PCM WAV is required.");
        r.audio_seconds = static_cast<double>(audio->samples.size()) / 16000.0;
        // Exactly 60 seconds, 960000 samples, still passes. The length is stored before this test,
        // so the log shows it for refused audio too.
        if (r.audio_seconds > 60.0) return fail(400, "The audio is longer than 60 seconds.");

        MockReply reply;
        {
            std::lock_guard lock(mu);
            // Looking and popping happen under one lock, so two requests handled at once cannot
            // take the same reply.
            if (!stt_script.empty()) {
                reply = stt_script.front();
                stt_script.pop_front();
            } else {
                // The limit of -60 lies at an RMS of about 32.8: a constant sample value of 32
                // gives -60.2 and counts as silence, 33 gives -59.9 and NoMatch.
                reply = MockReply::recognition_status(rms_dbfs(audio->samples) < -60 ? "InitialSilenceTimeout"
                                                                                      : "NoMatch");
            }
        }
        finish(std::move(r), res, reply);
    }

    void synthesis(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r = record(MockService::Synthesis, req);
        {
            std::unique_lock lock(mu);
            // Waits after record(), so a held request already shows in arrivals() but not yet in
            // requests(). A test can wait for it to arrive, act, and then release it.
            cv.wait(lock, [&] { return !tts_held || shutting_down; });
        }
        auto fail = [&](int status, const std::string& message) {
            finish(std::move(r), res, MockReply{status, error_body(status, message), "application/json; charset=utf-8", 0ms});
        };
        if (auto refused = check_key(req)) return finish(std::move(r), res, *refused);
        if (lower(req.get_header_value("Content-Type")).rfind("application/ssml+xml", 0) != 0)
            return fail(415, default_message(415));
        const std::string format = req.get_header_value("X-Microsoft-OutputFormat");
        if (!output_formats().count(format)) return fail(400, "X-Microsoft-OutputFormat is missing or not supported.");
        const std::string agent = req.get_header_value("User-Agent");
        if (agent.empty() || agent.size() >= 255) return fail(400, "User-Agent is required (under 255 characters).");
        const SsmlRequest ssml = read_ssml(req.body);
        if (!ssml.error.empty()) return fail(400, ssml.error);
        r.voice = ssml.voice;
        r.text = ssml.text;

        MockReply reply;
        {
            std::lock_guard lock(mu);
            if (!tts_script.empty()) {
                reply = tts_script.front();
                tts_script.pop_front();
            }
        }
        // A default MockReply is a 200 with an empty body, so both an empty script and a scripted
        // empty 200 end up here. A scripted delay is kept: MockReply{}.after(500ms) sends the tone
        // half a second late.
        if (reply.status == 200 && reply.body.empty()) {
            const int rate = riff_rate(format) ? riff_rate(format) : 24000;
            std::vector<int16_t> samples(mock_speech_samples(ssml.text, rate));
            // A 220 Hz sine with a peak of 8000, about -15 dB by rms_dbfs(), so it is well above
            // the silence limit.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / rate));
            reply.body = azure::encode_wav(samples, rate);
            reply.content_type = "audio/x-wav";
        }
        finish(std::move(r), res, reply);
    }
};

AzureSpeechMock::AzureSpeechMock(std::string key) : impl_(std::make_unique<Impl>()) {
    impl_->key = std::move(key);
    impl_->server = std::make_unique<httplib::Server>();
    start();
}

AzureSpeechMock::AzureSpeechMock(std::string key, const std::string& cert_file, const std::string& key_file)
    : impl_(std::make_unique<Impl>()), secure_(true) {
    impl_->key = std::move(key);
    impl_->server = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
    // A certificate or key that cannot be loaded shows in is_valid() and not as an exception, so
    // it is turned into one before start().
    if (!impl_->server->is_valid()) throw std::runtime_error("the TLS mock could not load its certificate");
    start();
}

void AzureSpeechMock::start() {
    impl_->server->Post(azure::kRecognitionPath,
                        [this](const httplib::Request& q, httplib::Response& s) { impl_->recognition(q, s); });
    impl_->server->Post(azure::kSynthesisPath,
                        [this](const httplib::Request& q, httplib::Response& s) { impl_->synthesis(q, s); });
    port_ = impl_->server->bind_to_any_port("127.0.0.1");
    // Thrown before the thread exists, so no joinable std::thread is destroyed on the way out.
    if (port_ <= 0) throw std::runtime_error("the mock speech service could not bind to 127.0.0.1");
    // listen_after_bind() blocks until stop(), hence the thread. The loop below holds the
    // constructor back until the server runs, so base_url() can be used at once.
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    while (!impl_->server->is_running()) std::this_thread::sleep_for(1ms);
}

AzureSpeechMock::~AzureSpeechMock() {
    {
        std::lock_guard lock(impl_->mu);
        // Set before stop(), because a handler that is held or sitting out a delay would otherwise
        // keep the join waiting. The lock ensures that a handler about to sleep does not miss the
        // change.
        impl_->shutting_down = true;
        impl_->cv.notify_all();
    }
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string AzureSpeechMock::base_url() const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

size_t AzureSpeechMock::arrivals(MockService service) const {
    std::lock_guard lock(impl_->mu);
    return service == MockService::Recognition ? impl_->stt_arrivals : impl_->tts_arrivals;
}

// Counts from construction, not from this call, and includes refused requests. Returns false when
// the time runs out first.
bool AzureSpeechMock::wait_for_arrivals(MockService service, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] {
        return (service == MockService::Recognition ? impl_->stt_arrivals : impl_->tts_arrivals) >= count;
    });
}

int AzureSpeechMock::max_concurrent_recognitions() const {
    std::lock_guard lock(impl_->mu);
    return impl_->stt_max_in_flight;
}

void AzureSpeechMock::script_recognition(std::vector<MockReply> replies) {
    std::lock_guard lock(impl_->mu);
    // Replaces what is left of an earlier script; an empty vector brings back the default replies.
    impl_->stt_script.assign(replies.begin(), replies.end());
}

void AzureSpeechMock::script_synthesis(std::vector<MockReply> replies) {
    std::lock_guard lock(impl_->mu);
    impl_->tts_script.assign(replies.begin(), replies.end());
}

void AzureSpeechMock::hold_synthesis(bool held) {
    std::lock_guard lock(impl_->mu);
    impl_->tts_held = held;
    // Releases the held requests together. The order in which they go on is not fixed, so scripted
    // replies may not follow the order of arrival.
    impl_->cv.notify_all();
}

std::vector<RecordedRequest> AzureSpeechMock::requests(MockService service) const {
    std::lock_guard lock(impl_->mu);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->log)
        if (r.service == service) out.push_back(r);
    return out;
}

// Counts logged requests, so unlike wait_for_arrivals() it does not count one that is still held
// or delayed.
bool AzureSpeechMock::wait_for_requests(MockService service, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                                 [&](const RecordedRequest& r) { return r.service == service; })) >= count;
    });
}

}  // namespace zuvo::test
