/*
 * Sends POST requests to a web service, trying again after passing failures, and bounds how large
 * an answer may grow and how long it may take. A post builds a new HTTP client for each attempt,
 * and that client's socket hook puts an AnswerMeter between the library and the connection, so
 * oversized headers or bodies end the read while they arrive. The meter leaves its verdict in a
 * State shared with the client object, where it turns a plain read error into a precise message.
 * Beside the sending thread a watchdog holds the attempt to the time left, and abort() can shut
 * the same sockets down from another thread. What comes back is either a 2xx reply or a thrown
 * WebError whose text has the key removed.
 */
#include "core/web_client.h"
#include "base/text.h"
#include "core/web_text.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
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
    // The whole trimmed text has to be the number: "1.5" gives 1.5, while "1.5s", an empty text,
    // "inf" and "nan" give nothing. The date form of a header relies on this, since it is tried
    // when the number fails.
    std::string t = trim(text);
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Shortest decimal form without trailing zeros: 30000 ms gives "30" and 1500 ms gives "1.5". Whole
// seconds are the fallback if the conversion fails.
std::string seconds_text(std::chrono::milliseconds d) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(d.count()) / 1000.0);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(d.count() / 1000);
}

// An HTTP date such as "Wed, 21 Oct 2015 07:28:00 GMT", as seconds from now.
std::optional<double> parse_http_date_delay(const std::string& text) {
    // The classic locale keeps the English day and month names readable under any process locale.
    // The zone at the end is not parsed; timegm takes the fields as UTC, where mktime would shift
    // them by the local offset. A date already past gives a negative delay, which the caller has
    // to sort out.
    std::tm tm{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S");
    if (in.fail()) return std::nullopt;
    std::time_t at = timegm(&tm);
    return std::difftime(at, std::time(nullptr));
}

// `name` must be given in lower case, since the stored name alone is folded. The first match wins,
// and a missing header looks the same as an empty one.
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

// Failures that may pass by themselves. Certificate trouble and a cancelled request are left out:
// the first would fail the same way again, and the second was asked for.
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

// The service's own word, already in lower case, goes before the status: "false" stops a retry
// even of a 503, and "true" allows one of a 400. Any other value leaves the choice to the status.
bool retryable_status(int status, const std::string& should_retry) {
    if (should_retry == "true") return true;
    if (should_retry == "false") return false;
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

double random_unit() {
    // One generator per thread, so that requests on several threads need no lock around its state.
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

// A scan without recursion, so deep input costs no stack here. Brackets inside strings do not
// count, and a backslash skips the character after it so that \" does not end the string. With
// max_depth 2, "[[1]]" passes and "[[[" fails at its third bracket. It checks depth alone:
// unbalanced or otherwise broken JSON can pass and is left to the parser.
bool nesting_within(const std::string& text, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Also right for an escaped backslash: in "\\" the second one is skipped, and the
            // quote after it closes the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Takes the text at error.message when the body is JSON of that shape, else the whole body. A body
// that is no JSON, or is nested too deep to be given to the parser, ends in the empty catch and is
// used as it stands.
std::string service_error_text(int status, const std::string& body, std::string_view key) {
    std::string detail;
    try {
        if (!nesting_within(body)) throw std::runtime_error("nested too deep");
        auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
            j["error"]["message"].is_string())
            detail = j["error"]["message"].get<std::string>();
    } catch (const std::exception&) {
    }
    // The message is logged and may be shown: a service's own words, cut to what a reader takes
    // in, after the key is out.
    constexpr size_t kShownCharacters = 300;
    // The key goes out before the cut. The other way round, a cut through the middle of the key
    // would leave a piece that no longer matches it and would be shown.
    detail = redact_key(detail.empty() ? body : detail, key, kRedacted);
    if (count_characters(detail) > kShownCharacters)
        detail = first_characters(detail, kShownCharacters) + "… (cut; " + std::to_string(detail.size()) + " bytes)";
    std::string text = "Error code: " + std::to_string(status);
    if (!detail.empty()) text += " - " + detail;
    return text;
}

std::string ServiceEndpoint::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

ServiceEndpoint parse_service_endpoint(const std::string& base_url, const std::string& what,
                                       const std::string& setting) {
    // Not quoted: a rejected address may carry a user name and password.
    const std::invalid_argument not_an_address(what + " (" + setting + ") is not an http or https address");
    // Checked on the raw text before parsing, so white space at the ends is refused too, not
    // trimmed away.
    if (std::any_of(base_url.begin(), base_url.end(), is_ascii_space)) throw not_an_address;
    WebAddressFault fault{};
    const auto a = parse_web_address(base_url, &fault);
    if (!a && fault == WebAddressFault::port) throw std::invalid_argument(what + " has no valid port");
    if (!a) throw not_an_address;
    // Plain http would carry the key readable over the network, so it is accepted for a loopback
    // host alone. The host can be named in this message, unlike the full address, which may hold a
    // password.
    if (!a->secure() && !is_loopback_host(a->host))
        throw std::invalid_argument(what + " must use https unless it is on this machine (" + a->host + ")");
    return ServiceEndpoint{a->scheme, a->host, a->port_number(), a->path};
}

// Looks at retry-after-ms first, then at retry-after as a number of seconds, then as a date.
// Without a usable value the wait doubles with each retry from 0.5 s up to 8 s, less a random part
// of up to a quarter, which keeps many clients from coming back at the same moment.
double retry_delay_seconds(int retries_done, const std::multimap<std::string, std::string>& headers,
                           double random01) {
    std::optional<double> given;
    if (auto ms = parse_number(header_value(headers, "retry-after-ms"))) {
        // Milliseconds to seconds: "1500" gives 1.5.
        given = *ms / 1000.0;
    } else {
        std::string ra = header_value(headers, "retry-after");
        if (auto s = parse_number(ra))
            given = *s;
        else if (!ra.empty())
            given = parse_http_date_delay(ra);
    }
    // Zero, a date in the past and anything over a minute fall through to the computed wait, so
    // "120" does not hold the request for two minutes.
    if (given && *given > 0 && *given <= 60) return *given;
    // With two retries done the base is 0.5 * 4 = 2 s, and a random01 of 0.5 makes it 2 * 0.875 =
    // 1.75 s. From four retries on the base stays at 8 s.
    double base = std::min(0.5 * std::pow(2.0, retries_done), 8.0);
    return base * (1.0 - 0.25 * random01);
}

// ---------------------------------------------------------------------------------------------
// Bounded answers

struct BoundedHttpClient::State {
    // Shared by the client object and the library client below it, which fills in `overflow` while
    // it reads.
    AnswerBounds bounds;
    std::atomic<AnswerOverflow> overflow{AnswerOverflow::none};
    // Of the next exchanges, set and read on the requesting thread.
    std::chrono::milliseconds time_limit{0};
    // The far end of the clock stands for no deadline, so until limit_time() is called the
    // library's own time-outs decide.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Uses the largest unit that divides evenly, so the text is exact: 65536 gives "64 KiB", 1572864
// gives "1536 KiB" and 1500 stays "1500 bytes".
std::string size_text(size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Counts one exchange's answer as it arrives: the header section (up to its blank line) against
// the header bound, every byte against the total bound.
class AnswerMeter {
public:
    explicit AnswerMeter(BoundedHttpClient::State& state) : state_(state) {
        // A new meter is made for each exchange, so the verdict of the one before is cleared here
        // and must be read before the next exchange starts.
        state_.overflow = AnswerOverflow::none;
    }

    // Waits until the socket can be read or written, for at most the library's time-out and never
    // past the exchange's deadline.
    bool wait(socket_t sock, short events, time_t sec, time_t usec) {
        // The end point is fixed once, before the loop. A signal that interrupts poll leads to a
        // new wait for the remainder, not for the full time-out again.
        const auto timeout = SteadyClock::now() + std::chrono::seconds(sec) + std::chrono::microseconds(usec);
        const auto until = std::min(timeout, state_.deadline);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
            pollfd p{sock, events, 0};
            // Clamped at zero because poll takes a negative time-out as waiting for ever. At zero
            // it still reports a socket that is ready now.
            const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
            if (r < 0 && errno == EINTR) continue;
            // Recorded as the exchange's time limit just when that was the earlier of the two
            // ends. A plain library time-out returns false with `overflow` untouched, so it is
            // reported as an ordinary read or write failure.
            if (r == 0 && until == state_.deadline) return trip(AnswerOverflow::time);
            return r > 0;
        }
    }

    // False once these bytes take the answer past a bound.
    bool take(const char* data, size_t size) {
        // Header bytes count here as well, so the total bound covers headers and body together.
        total_ += size;
        if (total_ > state_.bounds.total_bytes) return trip(AnswerOverflow::total);
        // Stops at the blank line, so body bytes that came in the same piece are not charged to
        // the headers. The line state lives in members because a piece may end anywhere, even
        // between the \r and \n of the blank line.
        for (size_t i = 0; i < size && in_headers_; ++i) {
            ++header_bytes_;
            const char c = data[i];
            if (c == '\n') {
                // A line is blank when it holds nothing, or one \r, before its \n. For "A:
                // b\r\n\r\n" the first \n finds 5 bytes on its line and goes on; the second finds
                // the lone \r and ends the section at 8 header bytes.
                if (line_bytes_ == 0 || (line_bytes_ == 1 && last_ == '\r')) in_headers_ = false;
                line_bytes_ = 0;
            } else {
                ++line_bytes_;
            }
            last_ = c;
        }
        if (header_bytes_ > state_.bounds.header_bytes) return trip(AnswerOverflow::headers);
        return true;
    }

private:
    // Leaves the reason in the shared state, because the library itself sees no more than a failed
    // read or write.
    bool trip(AnswerOverflow why) {
        state_.overflow = why;
        return false;
    }

    BoundedHttpClient::State& state_;
    size_t total_ = 0;
    size_t header_bytes_ = 0;
    bool in_headers_ = true;
    size_t line_bytes_ = 0;
    char last_ = 0;
};

// Whether the peer has not closed the connection (what the library checks before each write).
bool socket_alive(socket_t sock) {
    // Nothing to read means the connection is open and quiet. If it is readable, one byte is
    // looked at with MSG_PEEK, which leaves it for the real read; a result of 0 there is the
    // peer's close.
    pollfd p{sock, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r == 0) return true;
    if (r < 0) return errno != EBADF;
    char byte;
    return ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// On failure `ip` and `port` keep what the caller had in them. The numeric flags avoid a name
// lookup, which could block.
void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) return;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(serv);
}

// What the library's SocketStream does, reading through an AnswerMeter.
class MeteredSocketStream : public httplib::Stream {
public:
    // The meter is held by reference and must outlive the stream; process_socket declares it first
    // for that reason.
    MeteredSocketStream(socket_t sock, time_t rs, time_t ru, time_t ws, time_t wu, AnswerMeter& meter)
        : sock_(sock), rs_(rs), ru_(ru), ws_(ws), wu_(wu), meter_(meter), buffer_(4096) {}

    bool is_readable() const override { return meter_.wait(sock_, POLLIN, rs_, ru_); }
    bool is_writable() const override { return meter_.wait(sock_, POLLOUT, ws_, wu_) && socket_alive(sock_); }

    ssize_t read(char* ptr, size_t size) override {
        // Header lines are read a byte at a time: one system call per buffer, not per byte.
        if (offset_ == filled_) {
            // -1 tells the library that the read failed, whether by time-out or by a bound; the
            // meter's verdict tells the two apart later.
            if (!is_readable()) return -1;
            ssize_t n;
            do n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            // The whole piece is metered on arrival, before the library sees a byte of it. A piece
            // that breaks a bound is not handed on, and the buffer stays marked as empty.
            if (!meter_.take(buffer_.data(), static_cast<size_t>(n))) return -1;
            offset_ = 0;
            filled_ = static_cast<size_t>(n);
        }
        // May return less than asked for, down to the last bytes in the buffer; the next call
        // refills it.
        const size_t k = std::min(size, filled_ - offset_);
        std::memcpy(ptr, buffer_.data() + offset_, k);
        offset_ += k;
        return static_cast<ssize_t>(k);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process. The count may be smaller than `size`.
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    time_t rs_, ru_, ws_, wu_;
    AnswerMeter& meter_;
    std::vector<char> buffer_;
    size_t offset_ = 0;
    size_t filled_ = 0;
};

// What the library's SSLSocketStream does, reading through an AnswerMeter.
class MeteredTlsStream : public httplib::Stream {
public:
    MeteredTlsStream(socket_t sock, SSL* ssl, time_t rs, time_t ru, time_t ws, time_t wu, AnswerMeter& meter)
        : sock_(sock), ssl_(ssl), rs_(rs), ru_(ru), ws_(ws), wu_(wu), meter_(meter) {
        // With auto-retry on, SSL_read may go on to wait inside the TLS library after a record
        // that carries no data. With it off the call returns WANT_READ, and the wait goes through
        // the meter and its deadline.
        SSL_clear_mode(ssl, SSL_MODE_AUTO_RETRY);
    }

    bool is_readable() const override { return meter_.wait(sock_, POLLIN, rs_, ru_); }
    bool is_writable() const override { return meter_.wait(sock_, POLLOUT, ws_, wu_) && socket_alive(sock_); }

    ssize_t read(char* ptr, size_t size) override {
        const int n = tls_read(ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        // Counts decrypted bytes, so the bounds apply to the HTTP answer itself and not to the TLS
        // records around it.
        if (n > 0 && !meter_.take(ptr, static_cast<size_t>(n))) return -1;
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
        int ret = SSL_write(ssl_, ptr, want);
        // Tries again while the TLS layer wants the socket writable, with the same pointer and
        // length, as SSL_write expects of a repeated call. The count of 1000 and the pause of 1 ms
        // keep this from spinning without end.
        for (int tries = 1000; ret < 0 && tries > 0 && SSL_get_error(ssl_, ret) == SSL_ERROR_WANT_WRITE; --tries) {
            if (!is_writable()) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ret = SSL_write(ssl_, ptr, want);
        }
        return ret;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    int tls_read(char* ptr, int size) {
        // Bytes already decrypted sit in the TLS layer, not in the socket. Polling first could
        // wait for the full time-out although the answer is there.
        if (SSL_pending(ssl_) > 0) return SSL_read(ssl_, ptr, size);
        if (!is_readable()) return -1;
        int ret = SSL_read(ssl_, ptr, size);
        for (int tries = 1000; ret < 0 && tries > 0 && SSL_get_error(ssl_, ret) == SSL_ERROR_WANT_READ; --tries) {
            // Asked again on each round, for the same reason as above: a record may have been
            // taken from the socket in the meantime.
            if (SSL_pending(ssl_) > 0) return SSL_read(ssl_, ptr, size);
            if (!is_readable()) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ret = SSL_read(ssl_, ptr, size);
        }
        return ret;
    }

    socket_t sock_;
    SSL* ssl_;
    time_t rs_, ru_, ws_, wu_;
    AnswerMeter& meter_;
};

// The library's clients with their per-connection hook reading through the meter.
class PlainBoundedClient final : public httplib::ClientImpl {
public:
    PlainBoundedClient(const std::string& host, int port, std::shared_ptr<BoundedHttpClient::State> state)
        : ClientImpl(host, port), state_(std::move(state)) {}

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
        // One meter per exchange, so the counts start at zero while the shared state lives on for
        // overflow_text().
        AnswerMeter meter(*state_);
        MeteredSocketStream strm(socket.sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                 write_timeout_usec_, meter);
        return callback(strm);
    }

    std::shared_ptr<BoundedHttpClient::State> state_;
};

class TlsBoundedClient final : public httplib::SSLClient {
public:
    TlsBoundedClient(const std::string& host, int port, std::shared_ptr<BoundedHttpClient::State> state)
        : SSLClient(host, port), state_(std::move(state)) {}

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
        // Without a TLS session there is nothing to read through, so the exchange fails instead of
        // going on in plain text.
        if (!socket.ssl) return false;
        AnswerMeter meter(*state_);
        MeteredTlsStream strm(socket.sock, socket.ssl, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                              write_timeout_usec_, meter);
        return callback(strm);
    }

    std::shared_ptr<BoundedHttpClient::State> state_;
};

}  // namespace

// Gives an empty text for `none`, so a caller has to check for an overflow before showing it.
std::string answer_overflow_text(AnswerOverflow overflow, const AnswerBounds& bounds,
                                 std::chrono::milliseconds time_limit) {
    switch (overflow) {
    case AnswerOverflow::headers:
        return "The service's answer headers are larger than " + size_text(bounds.header_bytes) + " and were refused";
    case AnswerOverflow::total:
        return "The service's answer is larger than " + size_text(bounds.total_bytes) + " and was refused";
    case AnswerOverflow::time:
        return "No complete answer came from the service within " + seconds_text(time_limit) + " s";
    case AnswerOverflow::none: break;
    }
    return {};
}

BoundedHttpClient::BoundedHttpClient(const std::string& origin, AnswerBounds bounds)
    : state_(std::make_shared<State>()) {
    state_->bounds = bounds;
    const auto a = parse_web_address(origin);
    // An origin has no path. One that came with the address would otherwise be dropped unnoticed,
    // so it is refused.
    if (!a || !a->path.empty()) throw std::invalid_argument("not an http or https origin");
    std::string host = a->host;
    // An IPv6 host is written in brackets in an address but connected to without them: "[::1]"
    // becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (a->secure())
        client_ = std::make_unique<TlsBoundedClient>(host, a->port_number(), state_);
    else
        client_ = std::make_unique<PlainBoundedClient>(host, a->port_number(), state_);
    // A redirect comes back as a plain 3xx reply, so the library cannot carry the request and its
    // headers to another host by itself.
    client_->set_follow_location(false);
}

BoundedHttpClient::~BoundedHttpClient() = default;

httplib::ClientImpl& BoundedHttpClient::http() { return *client_; }

AnswerOverflow BoundedHttpClient::overflow() const { return state_->overflow; }

std::string BoundedHttpClient::overflow_text() const {
    return answer_overflow_text(overflow(), state_->bounds, state_->time_limit);
}

// The limit runs from this call, not from the start of the next exchange, and stays in force for
// later ones until it is set again.
void BoundedHttpClient::limit_time(std::chrono::milliseconds limit) {
    state_->time_limit = limit;
    state_->deadline = SteadyClock::now() + limit;
}

const AnswerBounds& BoundedHttpClient::bounds() const { return state_->bounds; }

std::optional<RedirectTarget> parse_redirect_target(const std::string& origin, const std::string& location) {
    // Refuses spaces, control characters and DEL, line breaks among them, which could otherwise
    // end up in a request line. The cast matters where char is signed: a byte of 0x80 or more
    // would be negative and count as a control character.
    if (location.empty() || std::any_of(location.begin(), location.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }))
        return std::nullopt;
    // One leading slash is a path on the same origin, so "/a?b=1#c" gives "/a?b=1". Two slashes
    // name another host and must not pass as a path, so they go on to the full address check.
    if (location.front() == '/' && (location.size() < 2 || location[1] != '/')) {
        if (!parse_web_address(origin)) return std::nullopt;
        return RedirectTarget{origin, location.substr(0, location.find('#'))};
    }
    // An absolute address: the origin and the path with its query, checked as a base address is.
    const std::string no_fragment = location.substr(0, location.find('#'));
    // The query is cut off before the address check and put back behind the path. An address with
    // a query but no path gets a slash, so "?x=1" straight after the host becomes "/?x=1".
    const size_t query = no_fragment.find('?');
    const auto a = parse_web_address(no_fragment.substr(0, query));
    if (!a) return std::nullopt;
    std::string path = a->path.empty() ? "/" : a->path;
    if (query != std::string::npos) path += no_fragment.substr(query);
    return RedirectTarget{a->origin(), path};
}

// ---------------------------------------------------------------------------------------------
// The web client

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
    // Guards the flags and the socket list, which the sending thread, the watchdog and abort() all
    // reach.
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
        // Closes the duplicates alone; the original sockets belong to the HTTP client.
        for (socket_t fd : sockets) ::close(fd);
#endif
    }

    // Called by the HTTP client for every socket it makes, before connecting.
    void add_socket(socket_t sock) {
        std::lock_guard lock(mutex);
#ifndef _WIN32
        // The duplicate is marked close-on-exec, so a program started meanwhile does not inherit
        // it and hold the connection open.
        socket_t fd = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) sockets.push_back(fd);
        if (cancelled) ::shutdown(sock, SHUT_RDWR);
#else
        sockets.push_back(sock);
        if (cancelled) ::shutdown(sock, SD_BOTH);
#endif
    }

    void cancel(bool by_time_limit) {
        std::lock_guard lock(mutex);
        // The first cancel wins, and one that comes after finish() does nothing. So `timed_out` is
        // true just when the watchdog got there before abort() and before the end of the request.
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
            std::lock_guard lock(mutex);
            // Set under the lock, so the watchdog cannot miss it between testing the flag and
            // going to sleep.
            finished = true;
        }
        finished_cv.notify_all();
    }

    // Runs on the watchdog thread: ends the attempt when its time is up.
    void watch(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        if (finished_cv.wait_for(lock, limit, [this] { return finished; })) return;
        // cancel() takes the same mutex, which is not recursive, so it has to be released first.
        // If the request finishes in this gap, cancel() sees `finished` and leaves the attempt
        // alone.
        lock.unlock();
        cancel(true);
    }
};

void WebClient::abort() {
    // Set before the list is read. post() registers its attempt and then tests this flag, so
    // whichever comes first, one side sees the other and the attempt is cancelled.
    aborted_ = true;
    std::vector<std::shared_ptr<Attempt>> attempts;
    {
        std::lock_guard lock(mutex_);
        // The copied pointers keep the attempts alive after post() has erased them, and let
        // cancel() run without mutex_ held.
        attempts.assign(active_.begin(), active_.end());
    }
    for (auto& a : attempts) a->cancel(false);
}

WebReply WebClient::post(const std::string& path, const std::string& content_type, const std::string& body,
                         const Wait& wait, const WebTimeouts& timeouts) {
    // One deadline for every attempt and the waits between them: what the user was told is the
    // longest an utterance or an AI run may take.
    const auto deadline = SteadyClock::now() + timeouts.total;
    const auto time_left = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    };
    const std::string out_of_time =
        "Connection error: no complete answer from the service within " + seconds_text(timeouts.total) + " s";
    for (int attempt_no = 0;; ++attempt_no) {
        if (aborted_) throw WebError("Connection error: the request was cancelled", 0);
        const auto left = time_left();
        // Thrown here when the wait before a retry ran longer than planned and used up the time.
        if (left <= std::chrono::milliseconds::zero()) throw WebError(out_of_time, 0);
        auto attempt = std::make_shared<Attempt>();
        BoundedHttpClient bounded(endpoint_.origin(), kMemoryAnswerBounds);
        httplib::ClientImpl& cli = bounded.http();
        // No single step may outlast what is left: with 5 s remaining, a read time-out of 60 s is
        // cut to 5 s. These limits apply to each wait by itself, which is why the watchdog is
        // needed for the sum.
        cli.set_connection_timeout(std::min(timeouts.connect, left));
        cli.set_read_timeout(std::min(timeouts.read, left));
        cli.set_write_timeout(std::min(timeouts.read, left));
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
        // Without a key the header is left out altogether, as for a local service that asks for
        // none.
        if (!api_key_.empty()) req.headers.emplace("Authorization", "Bearer " + api_key_);
        req.body = body;
        // The answer is refused while it is read once it outgrows any real reply.
        std::string answer;
        bool too_large = false;
        req.content_receiver = [&answer, &too_large](const char* data, size_t size, uint64_t, uint64_t) {
            // Tested before appending, so `answer` does not grow past the limit. Returning false
            // makes the library give up with an error of its own, so the flag is what tells the
            // real reason below.
            if (answer.size() + size > kMaxAnswerBytes) {
                too_large = true;
                return false;
            }
            answer.append(data, size);
            return true;
        };

        std::thread watchdog([attempt, left] { attempt->watch(left); });
        auto res = cli.send(req);
        // Has to come before the join: it wakes the watchdog, which would otherwise sleep until
        // the time limit.
        attempt->finish();
        watchdog.join();
        {
            std::lock_guard lock(mutex_);
            active_.erase(attempt);
        }
        // Looked at before the other outcomes, because a socket shut down by abort() would
        // otherwise read as a connection failure and be tried again.
        if (aborted_) throw WebError("Connection error: the request was cancelled", 0);
        if (too_large)
            throw WebError("The service's answer is larger than " + std::to_string(kMaxAnswerBytes / (1024 * 1024)) +
                               " MiB and was refused",
                           res ? res->status : 0, true);
        // A tripped meter reaches the library as a failed read. It is thrown at once, since the
        // same request would most likely bring the same oversized answer.
        if (!res && res.error() == httplib::Error::Read && bounded.overflow() != AnswerOverflow::none)
            throw WebError(bounded.overflow_text(), 0, true);

        std::multimap<std::string, std::string> reply_headers;
        std::string failure;
        int status = 0;
        bool retry;
        if (attempt->timed_out) {
            failure = out_of_time;
            retry = false;  // the whole request's time is up
        } else if (!res) {
            failure = std::string("Connection error: ") + describe(res.error());
            retry = retryable(res.error());
        } else {
            status = res->status;
            if (status >= 200 && status < 300) return WebReply{status, std::move(answer)};
            // Kept for the retry rules. After a connection failure the map stays empty, so the
            // computed wait applies.
            for (const auto& [k, v] : res->headers) reply_headers.emplace(k, v);
            failure = redact_key(service_error_text(status, answer, api_key_), api_key_, kRedacted);
            retry = retryable_status(status, to_lower(header_value(reply_headers, "x-should-retry")));
        }
        // attempt_no starts at 0, so a limit of 2 would allow three attempts, and the failure of
        // the third is thrown. The error carries the last status, or 0 when no reply came.
        if (!retry || attempt_no >= kMaxRetries) throw WebError(failure, status);
        const double delay = retry_delay_seconds(attempt_no, reply_headers, random_unit());
        // A wait that would use up the rest of the time leaves no attempt: fail now, not later.
        if (std::chrono::duration<double>(delay) >= time_left()) throw WebError(failure, status);
        // The pause is the caller's to make; without a `wait` function the next attempt follows at
        // once.
        if (wait) wait(std::chrono::duration<double>(delay));
    }
}

}  // namespace zuvo
