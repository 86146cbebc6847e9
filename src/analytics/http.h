#pragma once
// Small HTTP helpers for the analytics senders: base-address parsing and one request with a hard
// limit on its whole duration. Failure texts name the kind of failure only, never an address,
// a query or a header, because addresses and queries may carry keys.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class ClientImpl;
class Result;
}  // namespace httplib

namespace zuvo {

// "scheme://host[:port][/prefix]" split into what the HTTP client takes and a path prefix
// (without a trailing slash) that every request path is appended to.
struct BaseUrl {
    std::string scheme_host_port;
    std::string path_prefix;
};

// Absent when the text is not an http or https address whose host is a plain name or an IPv6
// literal.
std::optional<BaseUrl> parse_analytics_base_url(const std::string& url);

struct HttpAnswer {
    bool reached = false;  // an HTTP answer arrived (of any status)
    int status = 0;
    std::string body;
    std::string failure;   // when not reached: the kind of failure, safe to print
};

// Keeps a counter alive while a request's worker thread runs; see Analytics::wait_for_sends.
using InFlightToken = std::shared_ptr<void>;

// Runs `call` on a worker thread and gives up when `limit` has passed, aborting the connection.
// Returns within the limit (plus scheduling slack) whatever the peer does once connected. The
// answer is read through the bounds of an answer kept in memory (see BoundedHttpClient), so a
// peer that sends headers without end costs 64 KiB, not all memory.
HttpAnswer bounded_request(const BaseUrl& base, std::chrono::milliseconds limit,
                           std::function<httplib::Result(httplib::ClientImpl&)> call, InFlightToken token = {});

}  // namespace zuvo
