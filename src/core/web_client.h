#pragma once
// One POST to a web service that speaks the OpenAI-style protocols (chat completions, audio
// transcriptions): an optional bearer key, retried the way the official clients retry, a time
// limit per attempt however the service paces its answer, and a cap on the answer's size.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zuvo {

// A failed request. The text names the HTTP status and the service's error message, never the key.
class WebError : public std::runtime_error {
public:
    WebError(const std::string& message, int status) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }  // 0 when no HTTP answer came

private:
    int status_;
};

struct WebTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds read{600000};   // per read or write on the connection
    std::chrono::milliseconds total{600000};  // the whole of one attempt, however the service paces it
};

// The largest answer body read; real answers are well under 100 KB.
inline constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// The deepest nesting of arrays and objects an answer may have: a real one nests about five
// levels. The parser builds every level, so a body of nothing but brackets would cost gigabytes.
inline constexpr size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of a JSON text nest no deeper than `max_depth`. Brackets inside
// strings do not count; the text need not be valid JSON.
bool nesting_within(const std::string& text, size_t max_depth = kMaxJsonDepth);

struct ServiceEndpoint {
    std::string scheme;  // "http" or "https"
    std::string host;
    int port = 0;
    std::string path_prefix;  // "" or "/v1"
    std::string origin() const;
};

// Splits a base address "scheme://host[:port][/path]". Throws std::invalid_argument for anything
// else, and for plain http to a host that is not on this machine, which would send the key in the
// clear. `what` names the address in messages ("the AI base address"), `setting` its setting.
ServiceEndpoint parse_service_endpoint(const std::string& base_url, const std::string& what,
                                       const std::string& setting);

// Seconds to wait before retry number `retries_done` + 1: the service's retry-after-ms or
// retry-after when it lies in (0, 60], else 0.5 s doubling up to 8 s, shortened by up to a quarter
// (`random01` in [0, 1)).
double retry_delay_seconds(int retries_done, const std::multimap<std::string, std::string>& headers,
                           double random01);

// "Error code: 401 - message": the service's {"error": {"message"}} or the start of its body, with
// every piece of `key` taken out first (a cut could otherwise leave most of a key behind).
std::string service_error_text(int status, const std::string& body, std::string_view key = {});

struct WebReply {
    int status = 0;
    std::string body;
};

class WebClient {
public:
    static constexpr int kMaxRetries = 2;
    using Wait = std::function<void(std::chrono::duration<double>)>;

    // An empty key sends no Authorization header (a local service may need none).
    WebClient(ServiceEndpoint endpoint, std::string api_key);
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Posts `body` to the endpoint's path prefix + `path` and returns a 2xx answer. Retries twice
    // on refused connections, time-outs, 408, 409, 429 and 5xx (waiting through `wait`); throws
    // WebError for anything else, for an answer over kMaxAnswerBytes and once the retries are
    // used up. Error texts never hold the key.
    WebReply post(const std::string& path, const std::string& content_type, const std::string& body,
                  const Wait& wait, const WebTimeouts& timeouts);

    // Ends the requests in flight, whatever they are doing (they fail), and refuses new ones.
    // Returns at once. For shutting down.
    void abort();

    const ServiceEndpoint& endpoint() const { return endpoint_; }

    // `text` from the service with every piece of this client's key taken out (see remove_key),
    // for answers that are kept or shown: a service may quote the key back.
    std::string without_key(std::string_view text) const;

    struct Attempt;

private:
    ServiceEndpoint endpoint_;
    std::string api_key_;
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;  // guards active_
    std::set<std::shared_ptr<Attempt>> active_;
};

}  // namespace zuvo
