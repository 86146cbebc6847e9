#include "ai_mock_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>

namespace zuvo::test {

using nlohmann::json;

// Owned jointly by the server object, the request handler and the streaming callback through a
// shared_ptr, so it lives as long as the last of them.
struct ChatCompletionsServer::State {
    std::string api_key;
    mutable std::mutex mutex;
    std::condition_variable cv;
    // Only a request that passed the checks takes an entry, so a rejected one does not shift the
    // script.
    std::deque<ChatReply> queue;
    // Copied for each use and never consumed, so it can answer any number of requests. Until a
    // test replaces it, an unscripted request gets a 500.
    ChatReply default_reply = ChatReply::server_error();
    // A latch: once set it stays set, so replies marked as held that come up later are sent
    // without waiting.
    bool released = false;
    std::vector<ChatRequest> requests;
    // Counts every POST that reaches the handler, including rejected ones, while requests holds
    // only those that passed the checks.
    size_t attempts = 0;
    std::vector<std::string> violations;
    int next_id = 1;
    std::string expected_model = "gpt-4o";
    // Atomic because the streaming callback adds to it after the handler has given up the mutex,
    // while a test may be reading it.
    std::atomic<size_t> streamed_sent{0};
};

namespace {

// The "code" key is present in either case and stays JSON null when no code is given.
std::string error_body(const std::string& message, const std::string& type, std::optional<std::string> code) {
    json j = {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}};
    if (code) j["error"]["code"] = *code;
    return j.dump(4);
}

// Keeps the first six and the last four characters: a key of 14 characters shows 6, then 4 stars,
// then 4. Up to ten characters everything is starred, since the two ends would reveal the whole
// key and the unsigned size - 10 would wrap around for shorter ones.
std::string masked(const std::string& key) {
    if (key.size() <= 10) return std::string(key.size(), '*');
    return key.substr(0, 6) + std::string(key.size() - 10, '*') + key.substr(key.size() - 4);
}

// The checks of the real service and then some: Zuvo must send exactly these fields.
std::optional<std::string> check_body(const json& body, const std::string& model) {
    static const std::set<std::string> expected = {"model", "messages", "temperature", "max_tokens"};
    if (!body.is_object()) return "the body is not a JSON object";
    // This loop refuses extra keys and the next one missing keys, so together they demand exactly
    // the four expected. The lookups further down rely on this, because operator[] on a const json
    // object must not be given an absent key.
    for (auto it = body.begin(); it != body.end(); ++it)
        if (!expected.count(it.key())) return "Unrecognized request argument supplied: " + it.key();
    for (const auto& k : expected)
        if (!body.contains(k)) return "Missing required parameter: '" + k + "'.";
    if (body["model"] != model) return "unexpected model " + body["model"].dump();
    // An exact comparison works here because 0.5 has an exact binary representation.
    if (!body["temperature"].is_number() || body["temperature"].get<double>() != 0.5)
        return "unexpected temperature " + body["temperature"].dump();
    // The integer check comes first, so 6000.0 is refused although its value is equal.
    if (!body["max_tokens"].is_number_integer() || body["max_tokens"].get<int>() != 6000)
        return "unexpected max_tokens " + body["max_tokens"].dump();
    const json& m = body["messages"];
    if (!m.is_array() || m.size() != 2) return "messages must hold two messages";
    const char* roles[] = {"system", "user"};
    for (size_t i = 0; i < 2; ++i) {
        if (!m[i].is_object() || m[i].size() != 2 || !m[i].contains("role") || !m[i].contains("content"))
            return "message " + std::to_string(i) + " must have exactly role and content";
        if (m[i]["role"] != roles[i]) return "message " + std::to_string(i) + " has role " + m[i]["role"].dump();
        if (!m[i]["content"].is_string()) return "message " + std::to_string(i) + " has no text content";
    }
    return std::nullopt;
}

}  // namespace

ChatReply ChatReply::text(std::string content) {
    ChatReply r;
    r.content = std::move(content);
    return r;
}

// With content left unset, the handler sends JSON null as the message content, which is not the
// same as an empty text.
ChatReply ChatReply::no_content() { return ChatReply{}; }

ChatReply ChatReply::error(int status, const std::string& message, const std::string& type,
                           std::optional<std::string> code) {
    ChatReply r;
    r.status = status;
    r.body = error_body(message, type, std::move(code));
    return r;
}

ChatReply ChatReply::server_error() {
    return error(500, "The server had an error while processing your request. Sorry about that!", "server_error",
                 std::nullopt);
}

// The figures agree with each other: 30000 - 29876 leaves the 124 tokens of the header, and the
// request exceeds the limit by 2019 tokens, which take 4.038 s at 30000 per minute. The
// retry-after-ms header is sent only when a value is given and may differ from that wait.
ChatReply ChatReply::rate_limited(std::optional<int> retry_after_ms) {
    ChatReply r = error(429,
                        "Rate limit reached for gpt-4o in organization org-zuvotest on tokens per min (TPM): "
                        "Limit 30000, Used 29876, Requested 2143. Please try again in 4.038s. Visit "
                        "https://platform.openai.com/account/rate-limits to learn more.",
                        "tokens", "rate_limit_exceeded");
    r.headers["x-ratelimit-limit-tokens"] = "30000";
    r.headers["x-ratelimit-remaining-tokens"] = "124";
    r.headers["x-ratelimit-reset-tokens"] = "4.038s";
    if (retry_after_ms) r.headers["retry-after-ms"] = std::to_string(*retry_after_ms);
    return r;
}

// Works on any reply. The handler takes it from the queue and then waits for release_held() before
// sending anything, even the status.
ChatReply ChatReply::held(ChatReply reply) {
    reply.hold = true;
    return reply;
}

// The text goes out unchanged in place of the generated answer, so it need not be valid JSON. It
// is used only when the status is 200.
ChatReply ChatReply::raw(std::string body) {
    ChatReply r;
    r.raw_body = std::move(body);
    return r;
}

ChatReply ChatReply::streamed(size_t bytes) {
    ChatReply r;
    r.streamed_bytes = bytes;
    return r;
}

// Sends the given number of blanks one at a time, each after the pause, and then the answer. JSON
// allows leading whitespace, so the body still parses; 20 blanks at 50 ms delay it by at least a
// second. Errors, raw bodies and streamed replies take precedence and ignore these settings.
ChatReply ChatReply::trickled(ChatReply reply, size_t blanks, std::chrono::milliseconds pause) {
    reply.trickled_bytes = blanks;
    reply.trickle_pause = pause;
    return reply;
}

ChatCompletionsServer::ChatCompletionsServer(std::string api_key, std::string path_prefix)
    : state_(std::make_shared<State>()), server_(std::make_unique<httplib::Server>()),
      path_prefix_(std::move(path_prefix)) {
    state_->api_key = std::move(api_key);
    auto st = state_;
    const std::string path = path_prefix_ + "/chat/completions";
    // The pattern matches any path, so a request to a wrong one still reaches the handler and is
    // counted and recorded instead of getting the library's own 404.
    server_->Post(".*", [st, path](const httplib::Request& req, httplib::Response& res) {
        // Changes the shared violations list without locking, so it may be called only once the
        // lock below is held.
        auto reject = [&](int status, const std::string& violation, const std::string& body) {
            st->violations.push_back(violation);
            res.status = status;
            res.set_content(body, "application/json");
        };
        std::unique_lock lock(st->mutex);
        ++st->attempts;
        if (req.path != path)
            return reject(404, "path " + req.path,
                          error_body("Invalid URL (POST " + req.path + ")", "invalid_request_error", std::nullopt));
        std::string auth = req.get_header_value("Authorization");
        // rfind with position 0 can match only at the start, which makes it a prefix test. The 7
        // used below is the length of "Bearer " with its blank.
        if (auth.rfind("Bearer ", 0) != 0)
            return reject(401, "no bearer key",
                          error_body("You didn't provide an API key. You need to provide your API key in an "
                                     "Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY), "
                                     "or as the password field (i.e. Authorization: Bearer YOUR_KEY). You can "
                                     "obtain an API key from https://platform.openai.com/account/api-keys.",
                                     "invalid_request_error", std::nullopt));
        std::string key = auth.substr(7);
        if (key != st->api_key) {
            // The real service answers a wrong key like this, echoing it masked; it is no violation.
            res.status = 401;
            res.set_content(error_body("Incorrect API key provided: " + masked(key) +
                                           ". You can find your API key at "
                                           "https://platform.openai.com/account/api-keys.",
                                       "invalid_request_error", "invalid_api_key"),
                            "application/json");
            return;
        }
        // Only the beginning is compared, so a charset parameter after the type is accepted.
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return reject(400, "content type " + req.get_header_value("Content-Type"),
                          error_body("Invalid content type. Expected application/json.", "invalid_request_error",
                                     std::nullopt));
        json body;
        try {
            body = json::parse(req.body);
        } catch (const json::exception&) {
            return reject(400, "body is not JSON",
                          error_body("We could not parse the JSON body of your request. (HINT: This likely means "
                                     "you aren't using your HTTP library correctly. The OpenAI API expects a JSON "
                                     "payload, but what was sent was not valid JSON.)",
                                     "invalid_request_error", std::nullopt));
        }
        if (auto problem = check_body(body, st->expected_model))
            return reject(400, *problem, error_body(*problem, "invalid_request_error", std::nullopt));

        // Indexing without checks is possible because check_body has established two messages with
        // text content. The request is recorded before any wait, so a test can already see it
        // while its reply is held.
        st->requests.push_back(ChatRequest{body["messages"][0]["content"].get<std::string>(),
                                           body["messages"][1]["content"].get<std::string>(), body});
        ChatReply reply = st->default_reply;
        if (!st->queue.empty()) {
            reply = std::move(st->queue.front());
            st->queue.pop_front();
        }
        // The wait gives up the mutex while it sleeps, so other requests and release_held() can
        // proceed. Ids are assigned after it, so they follow the order in which replies go out,
        // not the order of arrival.
        if (reply.hold) st->cv.wait(lock, [&] { return st->released; });
        int id = st->next_id++;
        // From here on only local copies are used, so a slow transfer does not block other
        // requests or the test's accessors.
        lock.unlock();

        res.status = reply.status;
        res.set_header("x-request-id", "req_" + std::to_string(id));
        res.set_header("openai-version", "2020-10-01");
        res.set_header("openai-processing-ms", "812");
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.status != 200) {
            res.set_content(reply.body, "application/json");
            return;
        }
        if (reply.raw_body) {
            res.set_content(*reply.raw_body, "application/json");
            return;
        }
        if (reply.streamed_bytes > 0) {
            const std::string head = R"({"choices":[{"index":0,"message":{"role":"assistant","content":")";
            const std::string tail = R"("},"finish_reason":"stop"}]})";
            // A size smaller than the fixed head and tail, 64 + 28 = 92 bytes, is raised to that
            // minimum so the JSON stays complete.
            const size_t total = std::max(reply.streamed_bytes, head.size() + tail.size());
            // The library calls this after the handler has returned, with the number of bytes
            // already sent as offset, so everything it needs is captured by value.
            res.set_chunked_content_provider("application/json", [st, head, tail, total](size_t offset,
                                                                                      httplib::DataSink& sink) {
                std::string chunk;
                if (offset == 0) chunk = head;
                const size_t filler_end = total - tail.size();
                size_t at = offset + chunk.size();
                // For 100000 bytes the filler ends at 99972. The first call sends the head and
                // 65536 filler bytes, 65600 in all; the second sends the remaining 34372 and the
                // tail of 28. The comparison guards the unsigned subtraction against wrapping
                // around.
                size_t n = std::min<size_t>(64 * 1024, filler_end > at ? filler_end - at : 0);
                chunk.append(n, 'x');
                bool last = at + n >= filler_end;
                if (last) chunk += tail;
                // Returning false ends the transfer when the client has gone. The counter is
                // raised only after a successful write, so it leaves out the chunk that failed.
                if (!sink.write(chunk.data(), chunk.size())) return false;
                st->streamed_sent += chunk.size();
                if (last) sink.done();
                return true;
            });
            return;
        }
        json answer = {
            {"id", "chatcmpl-zuvo" + std::to_string(id)},
            {"object", "chat.completion"},
            {"created", 1714567890},
            {"model", "gpt-4o-2024-08-06"},
            {"choices",
             json::array({{{"index", 0},
                           {"message",
                            {{"role", "assistant"},
                             {"content", reply.content ? json(*reply.content) : json(nullptr)},
                             {"refusal", nullptr}}},
                           {"logprobs", nullptr},
                           {"finish_reason", "stop"}}})},
            {"usage", {{"prompt_tokens", 1204}, {"completion_tokens", 311}, {"total_tokens", 1515}}},
            {"system_fingerprint", "fp_zuvo0001"}};
        if (reply.trickled_bytes > 0) {
            std::string text = answer.dump();
            size_t blanks = reply.trickled_bytes;
            auto pause = reply.trickle_pause;
            res.set_chunked_content_provider("application/json", [text, blanks, pause](size_t offset,
                                                                                    httplib::DataSink& sink) {
                // Each blank moves the offset on by one, so the offset doubles as the count of
                // blanks sent. When it equals blanks, the whole answer follows in one write.
                if (offset < blanks) {
                    // The pace of the service being imitated, not a wait for something.
                    std::this_thread::sleep_for(pause);
                    return sink.write(" ", 1);
                }
                if (!sink.write(text.data(), text.size())) return false;
                sink.done();
                return true;
            });
            return;
        }
        res.set_content(answer.dump(), "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The thread has not been started yet, so throwing here leaves nothing to join.
    if (port_ <= 0) throw std::runtime_error("the chat-completions mock could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the accept loop runs would be lost, and the loop would never end.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Held replies are released first: a handler still waiting on the condition variable would keep
// the server loop from finishing, and the join would hang.
ChatCompletionsServer::~ChatCompletionsServer() {
    release_held();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Includes the prefix but not "/chat/completions", which the client has to append to match the
// path the handler checks.
std::string ChatCompletionsServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_prefix_;
}

void ChatCompletionsServer::enqueue(ChatReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(reply));
}

void ChatCompletionsServer::set_default_reply(ChatReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->default_reply = std::move(reply);
}

void ChatCompletionsServer::release_held() {
    {
        // The flag is set under the mutex, so a handler cannot test it, find it false and then
        // miss the notification before it starts to sleep.
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->cv.notify_all();
}

void ChatCompletionsServer::set_expected_model(std::string model) {
    std::lock_guard lock(state_->mutex);
    state_->expected_model = std::move(model);
}

// Needs no lock and can be read in the middle of a transfer. The value adds up all streamed
// replies, including their head and tail.
size_t ChatCompletionsServer::streamed_bytes_sent() const { return state_->streamed_sent.load(); }

// Returns a copy made under the lock, so the caller can inspect it while further requests arrive.
std::vector<ChatRequest> ChatCompletionsServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

size_t ChatCompletionsServer::attempts() const {
    std::lock_guard lock(state_->mutex);
    return state_->attempts;
}

std::vector<std::string> ChatCompletionsServer::violations() const {
    std::lock_guard lock(state_->mutex);
    return state_->violations;
}

}  // namespace zuvo::test
