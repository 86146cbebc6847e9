#pragma once
// A local stand-in for the Azure speech services (short-audio recognition and text to speech) on
// 127.0.0.1. It checks each request as the real services do (path, key, query, content type,
// audio format, SSML) and answers in their documented shapes, errors included. Tests script the
// answers: scripted replies are used in order, then the default (a silent recording gets
// InitialSilenceTimeout, anything else NoMatch).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zuvo::test {

struct MockReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    std::chrono::milliseconds delay{0};

    // 200 with RecognitionStatus Success; Offset and Duration as numbers or as strings.
    static MockReply success(const std::string& display_text, bool numbers_as_strings = false);
    // 200 with another RecognitionStatus (NoMatch, InitialSilenceTimeout, BabbleTimeout, Error).
    static MockReply recognition_status(const std::string& status);
    // An HTTP error with the body the service sends for it.
    static MockReply http_error(int status);
    MockReply after(std::chrono::milliseconds d) const {
        MockReply r = *this;
        r.delay = d;
        return r;
    }
};

enum class MockService { Recognition, Synthesis };

struct RecordedRequest {
    MockService service = MockService::Recognition;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;
    int status = 0;  // what the mock answered
    std::chrono::steady_clock::time_point arrived;
    // Recognition: seconds of audio in the body. Synthesis: the text and voice the SSML asks for.
    double audio_seconds = 0;
    std::string text;
    std::string voice;

    std::string header(const std::string& name) const;  // case-insensitive, "" when absent
};

// The sample count of the WAV a synthesis reply carries for `text` at `rate`.
size_t mock_speech_samples(const std::string& text, int rate);

class AzureSpeechMock {
public:
    explicit AzureSpeechMock(std::string key);
    // Served over TLS with this certificate and private key (PEM files).
    AzureSpeechMock(std::string key, const std::string& cert_file, const std::string& key_file);
    ~AzureSpeechMock();
    AzureSpeechMock(const AzureSpeechMock&) = delete;
    AzureSpeechMock& operator=(const AzureSpeechMock&) = delete;

    std::string base_url() const;  // http(s)://127.0.0.1:{port}
    int port() const { return port_; }

    void script_recognition(std::vector<MockReply> replies);
    void script_synthesis(std::vector<MockReply> replies);
    // While held, synthesis requests wait before they are answered.
    void hold_synthesis(bool held);

    std::vector<RecordedRequest> requests(MockService service) const;  // answered ones, in order
    size_t arrivals(MockService service) const;  // requests received, answered or not
    bool wait_for_arrivals(MockService service, size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // The most recognition requests that were ever being handled at the same time.
    int max_concurrent_recognitions() const;
    bool wait_for_requests(MockService service, size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    struct Impl;
    void start();
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    bool secure_ = false;
};

}  // namespace zuvo::test
