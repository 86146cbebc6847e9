#include "analytics/http.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/web_client.h"
#include "core/web_text.h"

namespace zuvo {

std::optional<BaseUrl> parse_analytics_base_url(const std::string& url) {
    const auto a = parse_web_address(url);
    if (!a || !(is_host_name(a->host) || is_ip6_literal(a->host))) return std::nullopt;
    return BaseUrl{a->origin(), a->path};
}

namespace {

std::string failure_kind(httplib::Error e, AnswerOverflow overflow) {
    if (e == httplib::Error::Read && overflow == AnswerOverflow::headers) return "answer headers too large";
    if (e == httplib::Error::Read && overflow == AnswerOverflow::total) return "answer too large";
    switch (e) {
        case httplib::Error::Connection: return "could not connect";
        case httplib::Error::ConnectionTimeout: return "connection timed out";
        case httplib::Error::Read: return "reading the answer failed";
        case httplib::Error::Write: return "sending the request failed";
        case httplib::Error::SSLConnection: return "secure connection failed";
        case httplib::Error::SSLLoadingCerts: return "could not load trusted certificates";
        case httplib::Error::SSLServerVerification: return "server certificate not trusted";
        case httplib::Error::Canceled: return "request canceled";
        case httplib::Error::Compression: return "could not decompress the answer";
        default: return "request failed";
    }
}

struct Exchange {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    HttpAnswer answer;
    std::unique_ptr<BoundedHttpClient> client;
};

}  // namespace

HttpAnswer bounded_request(const BaseUrl& base, std::chrono::milliseconds limit,
                           std::function<httplib::Result(httplib::ClientImpl&)> call, InFlightToken token) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto ex = std::make_shared<Exchange>();
    try {
        ex->client = std::make_unique<BoundedHttpClient>(base.scheme_host_port);
        httplib::ClientImpl& c = ex->client->http();
        if (!c.is_valid()) return HttpAnswer{false, 0, {}, "invalid address"};
        // The socket's own time-outs only back up the overall deadline below, which decides.
        const auto backstop = limit + std::chrono::seconds(2);
        c.set_connection_timeout(backstop);
        c.set_read_timeout(backstop);
        c.set_write_timeout(backstop);
        c.set_keep_alive(false);
        c.set_follow_location(false);
        c.enable_server_certificate_verification(true);
    } catch (const std::exception&) {
        return HttpAnswer{false, 0, {}, "invalid address"};
    }

    // The worker owns the exchange jointly with us, so giving up early leaves nothing dangling;
    // stop() below makes a worker blocked on the socket return at once.
    try {
        std::thread([ex, call = std::move(call), token]() mutable {
            HttpAnswer a;
            try {
                httplib::Result r = call(ex->client->http());
                if (r) {
                    a.reached = true;
                    a.status = r->status;
                    a.body = r->body;
                } else {
                    a.failure = failure_kind(r.error(), ex->client->overflow());
                }
            } catch (const std::exception&) {
                a.failure = "request failed";
            }
            {
                std::lock_guard lock(ex->m);
                ex->answer = std::move(a);
                ex->done = true;
            }
            ex->cv.notify_all();
            // The client (and its TLS state) goes before the count that exit waits on drops.
            ex.reset();
            token.reset();
        }).detach();
    } catch (const std::exception&) {
        return HttpAnswer{false, 0, {}, "could not start the request"};
    }

    std::unique_lock lock(ex->m);
    if (ex->cv.wait_until(lock, deadline, [&] { return ex->done; })) return ex->answer;
    lock.unlock();
    // stop() waits for a connect or name lookup in progress: end the request off this thread so
    // the caller keeps its limit.
    std::thread([ex, token]() mutable {
        ex->client->http().stop();
        ex.reset();
        token.reset();
    }).detach();
    return HttpAnswer{false, 0, {}, "timed out"};
}

}  // namespace zuvo
