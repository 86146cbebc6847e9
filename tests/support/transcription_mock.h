#pragma once
// A local stand-in for an OpenAI-style audio transcription service on 127.0.0.1. It checks each
// request as the API reference describes it: POST {prefix}/audio/transcriptions as
// multipart/form-data with a boundary, a `file` part holding a WAV whose header matches its length,
// `model`, and only the documented fields; the bearer key when the service has one, and no
// Authorization header when it has none. It answers {"text": ...} or the documented error bodies.
// Scripted replies are used in order; after them every request gets {"text": ""}.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::test {

struct TranscriptionReply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;

    static TranscriptionReply text(const std::string& text);
    // {"error": {"message", "type", "param", "code"}} as the service sends it.
    static TranscriptionReply error(int status, const std::string& message, const std::string& type,
                                    const std::string& code);
    static TranscriptionReply invalid_key(const std::string& key_shown);  // 401
    static TranscriptionReply rate_limited(int retry_after_ms);           // 429
    static TranscriptionReply server_error();                             // 500
};

struct TranscriptionRequest {
    std::map<std::string, std::string> fields;  // every part but the file, by name
    std::string file_name;
    std::string file_content_type;
    std::string authorization;  // the header as sent, "" when absent
    double audio_seconds = 0;
    std::vector<int16_t> samples;
    int status = 0;       // what the stand-in answered
    std::string problem;  // why it refused the request, "" when it did not
};

class TranscriptionMock {
public:
    // `key` empty: a service that wants no key (and refuses one being sent).
    explicit TranscriptionMock(std::string key, std::string path_prefix = "/v1");
    ~TranscriptionMock();
    TranscriptionMock(const TranscriptionMock&) = delete;
    TranscriptionMock& operator=(const TranscriptionMock&) = delete;

    std::string base_url() const;  // http://127.0.0.1:{port}{prefix}
    void script(std::vector<TranscriptionReply> replies);
    std::vector<TranscriptionRequest> requests() const;  // in order of arrival
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zuvo::test
