#pragma once
// One POST to a web service that speaks the OpenAI-style protocols (chat completions, audio
// transcriptions): an optional bearer key, retried the way the official clients retry, a time
// limit for the whole request however the service paces its answer, and a cap on the answer's
// size, headers included. Also the bounded HTTP client every other caller uses (see
// BoundedHttpClient).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace httplib {
class ClientImpl;
}  // namespace httplib

namespace zuvo {

// A failed request. The text names the HTTP status and the service's error message, never the key.
class WebError : public std::runtime_error {
public:
    WebError(const std::string& message, int status) : WebError(message, status, status != 0) {}
    WebError(const std::string& message, int status, bool reached)
        : std::runtime_error(message), status_(status), reached_(reached) {}
    int status() const { return status_; }  // 0 when no complete HTTP status came
    // Whether the service answered at all: also true for an answer refused for its size, which
    // has no status yet when it is refused in its headers.
    bool reached() const { return reached_; }

private:
    int status_;
    bool reached_;
};

struct WebTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds read{600000};   // per read or write on the connection
    // The whole request: every attempt and the waits between them, however the service paces its
    // answer. What a user waits at most for one utterance or one AI run.
    std::chrono::milliseconds total{600000};
};

// The largest answer body read; real answers are well under 100 KB.
inline constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// The status line and header lines of one answer together. cpp-httplib bounds each line (8 KiB)
// but not their number, so a service that never ends its headers would take all memory; real
// answers have well under 4 KiB of them.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

// What one answer may bring in on its connection, counted on every byte as it is read.
struct AnswerBounds {
    size_t header_bytes = kMaxHeaderBytes;
    // Everything one exchange reads: status line, headers, chunk framing and body. Unbounded
    // suits a download streamed to a file; the header bound holds whatever this is.
    size_t total_bytes = SIZE_MAX;
};

// The bounds of an answer kept in memory: the body cap plus 1 MiB of room for headers and chunk
// framing.
inline constexpr AnswerBounds kMemoryAnswerBounds{kMaxHeaderBytes, kMaxAnswerBytes + 1024 * 1024};

enum class AnswerOverflow {
    none,
    headers,  // the status line and headers passed AnswerBounds::header_bytes
    total,    // the exchange passed AnswerBounds::total_bytes
    time,     // the exchange passed the deadline of BoundedHttpClient::limit_time
};

// The sentence for an answer that passed its bounds ("The service's answer headers are larger
// than 64 KiB and were refused"); empty for `none`. `time_limit` is named for `time`.
std::string answer_overflow_text(AnswerOverflow overflow, const AnswerBounds& bounds,
                                 std::chrono::milliseconds time_limit = {});

// A cpp-httplib client of one origin whose connections are read through AnswerBounds: once an
// answer passes them, the read fails (the request ends with httplib::Error::Read) and overflow()
// says why. The library's own streams cannot be bounded, so this one plugs its own stream, the
// same as the library's plus the count, into the library's per-connection hook.
//
// Every HTTP caller uses this instead of httplib::Client. Redirects: keep the library's
// follow_location off; it follows a redirect to another origin with a plain client of its own,
// outside the bounds. A caller that follows redirects (a download) makes one BoundedHttpClient per
// hop from the Location it was given (see parse_redirect_target).
class BoundedHttpClient {
public:
    // `origin` is "scheme://host[:port]" of http or https; throws std::invalid_argument otherwise.
    explicit BoundedHttpClient(const std::string& origin, AnswerBounds bounds = kMemoryAnswerBounds);
    ~BoundedHttpClient();
    BoundedHttpClient(const BoundedHttpClient&) = delete;
    BoundedHttpClient& operator=(const BoundedHttpClient&) = delete;

    // The client, to set up and to send requests with (and stop() from another thread).
    httplib::ClientImpl& http();

    // Why the last request's answer was cut off, `none` when it was not. Set by the request's
    // thread; read it after the request returned.
    AnswerOverflow overflow() const;
    // answer_overflow_text of overflow(), with this client's bounds.
    std::string overflow_text() const;

    // Gives the exchanges from now on until `limit` from now to send and read, however the peer
    // paces them (connecting has its own time-out). Call it before each request that needs one.
    void limit_time(std::chrono::milliseconds limit);
    const AnswerBounds& bounds() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<httplib::ClientImpl> client_;
};

// Where a 3xx answer's Location leads, resolved against the origin and path it answered for:
// an absolute http(s) address, or a path on the same origin. Absent for anything else.
struct RedirectTarget {
    std::string origin;  // scheme://host[:port]
    std::string path;    // with its query
};
std::optional<RedirectTarget> parse_redirect_target(const std::string& origin, const std::string& location);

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

// "Error code: 401 - message": the service's {"error": {"message"}}, else its body, cut to 300
// characters, with every piece of `key` taken out first (a cut could otherwise leave most of a key
// behind).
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
    // on refused connections, time-outs, 408, 409, 429 and 5xx (waiting through `wait`) while
    // `timeouts.total` lasts; throws WebError for anything else, for an answer over
    // kMaxAnswerBytes or with headers over kMaxHeaderBytes (status 0 for those), once the retries
    // are used up and when the total time is. Error texts never hold the key.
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
