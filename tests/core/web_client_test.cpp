// The web client and the bounded HTTP client under it, against loopback peers that answer as a
// broken or hostile service would.
#include <gtest/gtest.h>
#include <httplib.h>

#include <vector>

#include "core/web_client.h"
#include "hostile_server.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;

ServiceEndpoint endpoint_of(const HostileServer& server) {
    return ServiceEndpoint{"http", "127.0.0.1", server.port(), "/v1"};
}

// Posts once; the waits between attempts are recorded, not waited.
struct Outcome {
    std::string error;  // empty when the post succeeded
    bool reached = false;
    std::vector<double> waits;
};

Outcome post_to(const HostileServer& server, WebTimeouts timeouts) {
    WebClient client(endpoint_of(server), "sk-test-0123456789abcdef");
    Outcome o;
    try {
        client.post(
            "/chat/completions", "application/json", "{}",
            [&o](std::chrono::duration<double> d) { o.waits.push_back(d.count()); }, timeouts);
    } catch (const WebError& e) {
        o.error = e.what();
        o.reached = e.reached();
    }
    return o;
}

// Each would take all memory if read to its end: the client stops reading at its bound and says
// why, without another try, and the peer sees it hang up long before it ran out of bytes to send.
TEST(WebClientBounds, AnswersWithoutEndAreRefusedAtTheirBound) {
    struct Case {
        const char* name;
        HostileServer::Behaviour behaviour;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"header lines without end", HostileServer::endless_headers(),
         "The service's answer headers are larger than 64 KiB and were refused"},
        {"one header line without end", HostileServer::endless_header_line(),
         "The service's answer headers are larger than 64 KiB and were refused"},
        {"chunk framing without end", HostileServer::endless_chunk_line(),
         "The service's answer is larger than 5 MiB and was refused"},
        {"a body over the cap",
         HostileServer::fixed(HostileServer::answer(200, "application/json", std::string(24 * 1024 * 1024, ' '))),
         "The service's answer is larger than 4 MiB and was refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.behaviour);
        const Outcome o = post_to(server, WebTimeouts{5s, 60s, 60s});
        EXPECT_EQ(o.error, c.message);
        EXPECT_TRUE(o.reached);  // the service answered: not "cannot be reached"
        EXPECT_EQ(server.connections(), 1u);
        ASSERT_TRUE(server.wait_served(1));
        const auto served = server.served();
        EXPECT_TRUE(served[0].hung_up);
        EXPECT_LT(served[0].sent, HostileServer::kMaxSent);
    }
}

// The time limit is the whole request's, retries and their waits included: what a user is told
// is the longest an utterance or an AI run takes.
TEST(WebClientBounds, OneTimeLimitCoversEveryAttemptAndTheWaitsBetween) {
    const std::string unavailable = HostileServer::answer(503, "application/json", R"({"error":{"message":"busy"}})");
    struct Case {
        const char* name;
        std::vector<HostileServer::Behaviour> behaviours;
        std::chrono::milliseconds total;
        size_t connections;
        std::string message;
        size_t waits;
    };
    const std::vector<Case> cases = {
        {"an answer that trickles forever", {HostileServer::trickled_body(50ms)}, 1000ms, 1,
         "Connection error: no complete answer from the service within 1 s", 0},
        {"a failure, then an answer that trickles forever",
         {HostileServer::fixed(unavailable), HostileServer::trickled_body(50ms)}, 1500ms, 2,
         "Connection error: no complete answer from the service within 1.5 s", 1},
        {"a failure whose retry-after outlasts the limit",
         {HostileServer::fixed(HostileServer::answer(429, "application/json", R"({"error":{"message":"later"}})",
                                                     "Retry-After: 30\r\n"))},
         2000ms, 1, "Error code: 429 - later", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.behaviours);
        const Outcome o = post_to(server, WebTimeouts{5s, 60s, c.total});
        EXPECT_EQ(o.error, c.message);
        EXPECT_EQ(server.connections(), c.connections);
        EXPECT_EQ(o.waits.size(), c.waits);
    }
}

// The service's words are logged and shown: a long message is cut after the key is taken out,
// so no piece of the key survives at the cut.
TEST(WebClientBounds, AServicesLongErrorMessageIsCutAfterTheKeyIsOut) {
    const std::string key = "sk-live-5f1c0a9e7b3d4c2a8e6f";
    const std::string message = std::string(290, 'E') + key + std::string(300000, 'x');
    const std::string text = service_error_text(500, R"({"error":{"message":")" + message + R"("}})", key);
    EXPECT_LT(text.size(), 400u);
    EXPECT_EQ(text.rfind("Error code: 500 - " + std::string(290, 'E') + "[redacted]", 0), 0u) << text;
    EXPECT_NE(text.find("(cut; "), std::string::npos) << text;
    EXPECT_EQ(text.find(key.substr(0, 8)), std::string::npos);
}

// What a download needs: no cap on the body, streamed where the caller wants it, while the
// headers keep their bound.
TEST(BoundedHttpClient, ADownloadTakesAnyBodyButNoEndlessHeaders) {
    const AnswerBounds download{kMaxHeaderBytes, SIZE_MAX};
    {
        const std::string body(8 * 1024 * 1024, 'm');
        HostileServer server(HostileServer::fixed(HostileServer::answer(200, "application/octet-stream", body)));
        BoundedHttpClient client(server.origin(), download);
        size_t received = 0;
        auto res = client.http().Get("/model.bin", [&](const char*, size_t n) {
            received += n;
            return true;
        });
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(received, body.size());
        EXPECT_EQ(client.overflow(), AnswerOverflow::none);
    }
    {
        HostileServer server(HostileServer::endless_headers());
        BoundedHttpClient client(server.origin(), download);
        auto res = client.http().Get("/model.bin", [](const char*, size_t) { return true; });
        EXPECT_FALSE(res);
        EXPECT_EQ(client.overflow(), AnswerOverflow::headers);
        EXPECT_EQ(client.overflow_text(), "The service's answer headers are larger than 64 KiB and were refused");
    }
}

TEST(BoundedHttpClient, RedirectTargetsResolveToAnOriginAndAPath) {
    struct Case {
        std::string location;
        std::optional<RedirectTarget> target;
    };
    const std::string from = "https://hub.example.org";
    const std::vector<Case> cases = {
        {"/files/model.bin?download=1", RedirectTarget{from, "/files/model.bin?download=1"}},
        {"https://cdn.example.net/abc/model.bin?x=1&y=2#part",
         RedirectTarget{"https://cdn.example.net", "/abc/model.bin?x=1&y=2"}},
        {"http://127.0.0.1:8080", RedirectTarget{"http://127.0.0.1:8080", "/"}},
        {"ftp://cdn.example.net/model.bin", std::nullopt},
        {"//cdn.example.net/model.bin", std::nullopt},  // scheme-relative: not taken
        {"https://user:pw@cdn.example.net/", std::nullopt},
        {"/a b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto t = parse_redirect_target(from, c.location);
        ASSERT_EQ(t.has_value(), c.target.has_value());
        if (!t) continue;
        EXPECT_EQ(t->origin, c.target->origin);
        EXPECT_EQ(t->path, c.target->path);
    }
}

}  // namespace
}  // namespace zuvo::test
