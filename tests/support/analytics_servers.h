#pragma once
// Loopback stand-ins for the analytics services: Mixpanel's ingestion endpoint, the GA4
// Measurement Protocol and the IP-geolocation service. Each checks what the real service checks
// and answers the way it answers, and records every request. Also: capture of the console.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zuvo::test {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;          // without the query
    std::string target;        // as sent, with the query
    std::string content_type;
    std::string body;
    KeyValues query;           // in the order sent, decoded
    KeyValues form;            // url-encoded form body, in order, decoded
    const std::string* find_form(const std::string& key) const;
};

// What a server answers: status, content type, body.
struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// An HTTP server on 127.0.0.1 and an ephemeral port that records every request and answers
// through `respond`.
class MockServer {
public:
    using Respond = std::function<Answer(const RecordedRequest&)>;
    explicit MockServer(Respond respond);
    // Over TLS with a freshly made self-signed certificate for 127.0.0.1, which no client
    // that checks its peer accepts.
    struct SelfSignedTls {};
    MockServer(Respond respond, SelfSignedTls);
    ~MockServer();
    MockServer(const MockServer&) = delete;
    MockServer& operator=(const MockServer&) = delete;

    std::string url() const;  // "http://127.0.0.1:PORT" (https for TLS)
    int port() const { return port_; }

    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;
    // True once at least n requests have arrived.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // While held, requests are recorded but not answered, like a service that has hung.
    void hold();
    void release();

private:
    void start();
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::thread thread_;
    int port_ = 0;
    Respond respond_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<RecordedRequest> requests_;
    bool held_ = false;
    bool stopping_ = false;
};

// Mixpanel's /track: checks the form (field "data" holding a JSON array of events with "event"
// and "properties" carrying "token"), answers {"status":1,"error":null} when verbose=1, or
// {"status":0,"error":"..."} for a bad request. `reject_with` makes every request fail with
// that error text; `http_status`/`raw_body` replace the answer altogether when set.
struct MixpanelBehaviour {
    std::string reject_with;
    int http_status = 0;
    std::string raw_body;
};
MockServer::Respond mixpanel_service(MixpanelBehaviour behaviour = {});

// The GA4 collection endpoint: 204 and an empty body for anything (the real endpoint never
// reports problems); 404 for other paths. `http_status` replaces the 204 when set.
MockServer::Respond ga4_service(int http_status = 0);

// The geolocation service's GET /json/: answers `status` with `body`.
MockServer::Respond geo_service(int status, std::string body);

// A loopback address where nothing listens: connections are refused.
std::string refused_url();

// Captures what the process writes to standard output and standard error (file descriptors 1
// and 2) until text() or destruction.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    // Everything captured so far (stdout, then stderr); capture goes on.
    std::string text() const;

private:
    int saved_out_ = -1, saved_err_ = -1;
    std::string out_path_, err_path_;
};

}  // namespace zuvo::test
