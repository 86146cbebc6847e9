/*
 * Posts a request to a web service, returns the body of a 2xx answer, retries failures that may
 * pass and throws WebError for the rest. Each round of post() builds a new client and a shared
 * Attempt holding the sockets of that try. The Attempt is registered in active_ so that abort(),
 * on another thread, can shut those sockets down, and a watchdog thread does the same when the
 * total time is up. The calling thread then sorts out how the try ended: abort and size limit
 * first, then time limit, connection error and status. The helpers above post() read numbers and
 * dates from headers, choose the delay and word the errors.
 */
#include "core/web_client.h"
#include "core/text.h"
#include "core/web_text.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <iomanip>
#include <locale>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace zuvo {

namespace {

// A decimal number as the service writes it, whatever the locale of the process says.
std::optional<double> parse_number(const std::string& text) {
    std::string t = trim(text);
    double v = 0;
    // from_chars takes no leading white space, hence the trim. It stops at the first character it
    // cannot use, so the end is compared as well: "12abc" is turned down, not read as 12. It also
    // accepts "inf" and "nan", which isfinite keeps out.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string seconds_text(std::chrono::milliseconds d) {
    char buf[32];
    // Shortest form, with a point in every locale: 1500 ms gives "1.5", 120000 ms gives "120".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(d.count()) / 1000.0);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(d.count() / 1000);
}

// An HTTP date such as "Wed, 21 Oct 2015 07:28:00 GMT", as seconds from now.
std::optional<double> parse_http_date_delay(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    // Day and month names are English in HTTP, so the stream must not follow the locale of the
    // process.
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S");
    if (in.fail()) return std::nullopt;
    // The fields are in UTC; mktime would shift them by the local time zone. A date already past
    // gives a negative delay, which retry_delay_seconds() turns down.
    std::time_t at = timegm(&tm);
    return std::difftime(at, std::time(nullptr));
}

// `name` must be in lower case, as only the header's own name is lowered. An absent header and an
// empty one both give an empty text.
std::string header_value(const std::multimap<std::string, std::string>& headers, const std::string& name) {
    for (const auto& [k, v] : headers)
        if (to_lower(k) == name) return v;
    return {};
}

const char* describe(httplib::Error e) {
    switch (e) {
    case httplib::Error::Connection: return "could not connect to the service";
    case httplib::Error::ConnectionTimeout: return "connecting to the service timed out";
    case httplib::Error::Read: return "no complete answer from the service (timed out or connection closed)";
    case httplib::Error::Write: return "could not send the request";
    case httplib::Error::SSLConnection: return "the TLS connection failed";
    case httplib::Error::SSLLoadingCerts: return "the trusted certificates could not be loaded";
    case httplib::Error::SSLServerVerification: return "the service's certificate is not trusted";
    case httplib::Error::Canceled: return "the request was cancelled";
    default: return "the request failed";
    }
}

// Failures that another try may get past. A certificate that is not trusted or cannot be loaded
// would fail the same way again, so it ends the request at once.
bool retryable(httplib::Error e) {
    switch (e) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::Read:
    case httplib::Error::Write:
    case httplib::Error::SSLConnection:
    case httplib::Error::Unknown: return true;
    default: return false;
    }
}

// The service's own word goes before the status: "true" retries even a 400, "false" stops even a
// 503. The comparison is exact, so the caller lowers the value first.
bool retryable_status(int status, const std::string& should_retry) {
    if (should_retry == "true") return true;
    if (should_retry == "false") return false;
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

double random_unit() {
    // One generator per thread, so clients on several threads need no lock here.
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

// Counts open brackets outside strings, without checking that they pair up or that the text is
// JSON. With a limit of 1, "[[1]]" fails at its second bracket.
bool nesting_within(const std::string& text, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closing brackets at depth 0 are passed over; the unsigned depth would wrap
            // otherwise.
            --depth;
        }
    }
    return true;
}

std::string service_error_text(int status, const std::string& body, std::string_view key) {
    std::string detail;
    try {
        // Thrown only to reach the catch below, so that deep nesting ends like a body that is not
        // JSON: the raw text is used.
        if (!nesting_within(body)) throw std::runtime_error("nested too deep");
        auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
            j["error"]["message"].is_string())
            detail = j["error"]["message"].get<std::string>();
    } catch (const std::exception&) {
    }
    // Redacted before the cut: the other way round, a key lying across the 300th byte would be
    // left in part and no longer match. A message taken from the JSON is not redacted here; post()
    // does that for the whole text.
    if (detail.empty()) detail = redact_key(body, key, kRedacted).substr(0, 300);
    std::string text = "Error code: " + std::to_string(status);
    if (!detail.empty()) text += " - " + detail;
    return text;
}

std::string ServiceEndpoint::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

ServiceEndpoint parse_service_endpoint(const std::string& base_url, const std::string& what,
                                       const std::string& setting) {
    // Not quoted: a rejected address may carry a user name and password.
    const std::invalid_argument not_an_address(what + " (" + setting + ") is not an http or https address");
    if (std::any_of(base_url.begin(), base_url.end(), is_ascii_space)) throw not_an_address;
    WebAddressFault fault{};
    const auto a = parse_web_address(base_url, &fault);
    if (!a && fault == WebAddressFault::port) throw std::invalid_argument(what + " has no valid port");
    if (!a) throw not_an_address;
    // Plain http would carry the key and the body unencrypted, so it is accepted only where they
    // stay on this machine.
    if (!a->secure() && !is_loopback_host(a->host))
        throw std::invalid_argument(what + " must use https unless it is on this machine (" + a->host + ")");
    return ServiceEndpoint{a->scheme, a->host, a->port_number(), a->path};
}

double retry_delay_seconds(int retries_done, const std::multimap<std::string, std::string>& headers,
                           double random01) {
    std::optional<double> given;
    if (auto ms = parse_number(header_value(headers, "retry-after-ms"))) {
        given = *ms / 1000.0;
    } else {
        std::string ra = header_value(headers, "retry-after");
        if (auto s = parse_number(ra))
            given = *s;
        else if (!ra.empty())
            given = parse_http_date_delay(ra);
    }
    // A delay from the service counts only within 60 seconds: "retry-after: 120" falls through to
    // the backoff below. An unusable retry-after-ms does so too, without a look at retry-after,
    // once it has parsed as a number.
    if (given && *given > 0 && *given <= 60) return *given;
    // Doubles from 0.5 s up to 8 s, less a random part of up to a quarter so that clients do not
    // all return together. After two retries the base is 2 s, and random01 = 0.5 makes it 1.75 s.
    double base = std::min(0.5 * std::pow(2.0, retries_done), 8.0);
    return base * (1.0 - 0.25 * random01);
}

WebClient::WebClient(ServiceEndpoint endpoint, std::string api_key)
    : endpoint_(std::move(endpoint)), api_key_(std::move(api_key)) {
    // Callers check with the name of their setting; this is the last guard before a header.
    if (!is_sendable_key(api_key_))
        throw std::invalid_argument("the key holds characters that cannot be sent in a request");
}

WebClient::~WebClient() = default;

std::string WebClient::without_key(std::string_view text) const { return remove_key(text, api_key_); }

// One attempt's connection. Reachable from abort() and the attempt's time limit in every state
// of the request: before the socket exists (the flag, checked when the socket is made), while
// connecting and while waiting for the answer (the socket is shut down).
struct WebClient::Attempt {
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    bool cancelled = false;
    bool timed_out = false;
    // The attempt's sockets. On POSIX systems duplicates owned here: shutting one down reaches the
    // connection, and its number cannot be reused by another file while we hold it.
    std::vector<socket_t> sockets;

    ~Attempt() {
#ifndef _WIN32
        for (socket_t fd : sockets) ::close(fd);
#endif
    }

    // Called by the HTTP client for every socket it makes, before connecting.
    void add_socket(socket_t sock) {
        std::lock_guard lock(mutex);
#ifndef _WIN32
        socket_t fd = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) sockets.push_back(fd);
        if (cancelled) ::shutdown(sock, SHUT_RDWR);
#else
        sockets.push_back(sock);
        if (cancelled) ::shutdown(sock, SD_BOTH);
#endif
    }

    // The first cancel wins and settles timed_out; one that comes after finish() does nothing.
    // add_socket() takes the same mutex, so a new socket is either in the list here or finds the
    // flag set.
    void cancel(bool by_time_limit) {
        std::lock_guard lock(mutex);
        if (finished || cancelled) return;
        cancelled = true;
        timed_out = by_time_limit;
        for (socket_t fd : sockets) {
#ifndef _WIN32
            ::shutdown(fd, SHUT_RDWR);
#else
            ::shutdown(fd, SD_BOTH);
#endif
        }
    }

    void finish() {
        {
            // Set under the mutex, or watch() could test the flag, miss the notification and sleep
            // out its whole limit.
            std::lock_guard lock(mutex);
            finished = true;
        }
        finished_cv.notify_all();
    }

    // Runs on the watchdog thread: ends the attempt when its time is up.
    void watch(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        if (finished_cv.wait_for(lock, limit, [this] { return finished; })) return;
        // cancel() locks this same mutex and would deadlock otherwise. If finish() slips in
        // between, cancel() sees it and leaves the attempt alone.
        lock.unlock();
        cancel(true);
    }
};

void WebClient::abort() {
    // Set before the list is copied, while post() registers first and reads the flag after, so one
    // of the two sees the other. The copied pointers keep each Attempt alive even when post()
    // drops it meanwhile.
    aborted_ = true;
    std::vector<std::shared_ptr<Attempt>> attempts;
    {
        std::lock_guard lock(mutex_);
        attempts.assign(active_.begin(), active_.end());
    }
    for (auto& a : attempts) a->cancel(false);
}

WebReply WebClient::post(const std::string& path, const std::string& content_type, const std::string& body,
                         const Wait& wait, const WebTimeouts& timeouts) {
    // attempt_no is the number of retries already done, so up to kMaxRetries + 1 requests are
    // sent.
    for (int attempt_no = 0;; ++attempt_no) {
        if (aborted_) throw WebError("Connection error: the request was cancelled", 0);
        auto attempt = std::make_shared<Attempt>();
        httplib::Client cli(endpoint_.origin());
        cli.set_connection_timeout(timeouts.connect);
        cli.set_read_timeout(timeouts.read);
        cli.set_write_timeout(timeouts.read);
        cli.set_keep_alive(false);
        cli.set_socket_options([attempt](socket_t sock) { attempt->add_socket(sock); });
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        cli.enable_server_certificate_verification(true);
#endif
        {
            std::lock_guard lock(mutex_);
            active_.insert(attempt);
        }
        // An abort that came before the registration found nothing to cancel.
        if (aborted_) attempt->cancel(false);

        httplib::Request req;
        req.method = "POST";
        req.path = endpoint_.path_prefix + path;
        req.headers = {{"Accept", "application/json"},
                       {"Content-Type", content_type},
                       {"User-Agent", "Zuvo/" ZUVO_VERSION}};
        if (!api_key_.empty()) req.headers.emplace("Authorization", "Bearer " + api_key_);
        req.body = body;
        // The answer is refused while it is read once it outgrows any real reply.
        std::string answer;
        bool too_large = false;
        // The body goes to `answer`, not to the response object, so error texts are read from
        // there too. Testing before the append keeps it within the limit; returning false makes
        // send() fail.
        req.content_receiver = [&answer, &too_large](const char* data, size_t size, uint64_t, uint64_t) {
            if (answer.size() + size > kMaxAnswerBytes) {
                too_large = true;
                return false;
            }
            answer.append(data, size);
            return true;
        };

        // The read time-out starts anew with each piece received, so a slow trickle could go on
        // for long; this limit covers the whole attempt. Each retry gets it afresh.
        std::thread watchdog([attempt, limit = timeouts.total] { attempt->watch(limit); });
        auto res = cli.send(req);
        // Must come before the join, which would otherwise last until the time limit.
        attempt->finish();
        watchdog.join();
        {
            std::lock_guard lock(mutex_);
            active_.erase(attempt);
        }
        // Tested before the result: an abort shows up there as an ordinary connection error, which
        // would be retried.
        if (aborted_) throw WebError("Connection error: the request was cancelled", 0);
        if (too_large)
            throw WebError("The service's answer is larger than " + std::to_string(kMaxAnswerBytes / (1024 * 1024)) +
                               " MiB and was refused",
                           res ? res->status : 0);

        std::multimap<std::string, std::string> reply_headers;
        std::string failure;
        int status = 0;
        bool retry;
        // Also ahead of the error from send(), which would only tell of a broken connection.
        // Reading without the mutex is fine: the watchdog has been joined, and cancel() changes
        // nothing once finished is set.
        if (attempt->timed_out) {
            failure = "Connection error: no complete answer from the service within " + seconds_text(timeouts.total) +
                      " s";
            retry = true;
        } else if (!res) {
            failure = std::string("Connection error: ") + describe(res.error());
            retry = retryable(res.error());
        } else {
            status = res->status;
            // Redirects count as failures too, and are not retried unless the service asks for it.
            if (status >= 200 && status < 300) return WebReply{status, std::move(answer)};
            for (const auto& [k, v] : res->headers) reply_headers.emplace(k, v);
            failure = redact_key(service_error_text(status, answer, api_key_), api_key_, kRedacted);
            retry = retryable_status(status, to_lower(header_value(reply_headers, "x-should-retry")));
        }
        if (!retry || attempt_no >= kMaxRetries) throw WebError(failure, status);
        // Without a wait function the next try starts at once. An abort during the wait is noticed
        // at the top of the loop.
        if (wait) wait(std::chrono::duration<double>(retry_delay_seconds(attempt_no, reply_headers, random_unit())));
    }
}

}  // namespace zuvo
