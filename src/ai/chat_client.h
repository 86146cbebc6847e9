#pragma once
// A client of the chat-completions protocol: one POST of a JSON body to {base}/chat/completions
// with a bearer key, retried the way the official clients retry, and the reply text out.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "ai/sleeper.h"

namespace httplib {
class Client;
}

namespace zuvo {

// A failed request. The text names the HTTP status and the service's error message, never the key.
class ChatError : public std::runtime_error {
public:
    ChatError(const std::string& message, int status) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }  // 0 when no HTTP answer came

private:
    int status_;
};

struct ChatTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds read{600000};   // per read or write on the connection
    std::chrono::milliseconds total{600000};  // the whole of one attempt, however the service paces it
};

// The largest answer body read; a real reply (max_tokens 6000) is well under 100 KB.
inline constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;

struct ChatEndpoint {
    std::string scheme;  // "http" or "https"
    std::string host;
    int port = 0;
    std::string path_prefix;  // "" or "/v1"
    std::string origin() const;
};

// Splits a base address "scheme://host[:port][/path]". Throws std::invalid_argument for anything
// else, and for plain http to a host that is not on this machine, which would send the key in the
// clear.
ChatEndpoint parse_chat_endpoint(const std::string& base_url);

// Seconds to wait before retry number `retries_done` + 1: the service's retry-after-ms or
// retry-after when it lies in (0, 60], else 0.5 s doubling up to 8 s, shortened by up to a quarter
// (`random01` in [0, 1)).
double retry_delay_seconds(int retries_done, const std::multimap<std::string, std::string>& headers,
                           double random01);

// Takes the key out of a text: the key itself and any masked form of a key the service echoes,
// each marked [redacted].
std::string redact_ai_key(std::string text, const std::string& key);

class ChatClient {
public:
    static constexpr int kMaxRetries = 2;

    ChatClient(const std::string& base_url, std::string api_key);
    ~ChatClient();
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // Sends `body` (a JSON object as text) and returns the content of the first choice's message,
    // absent when the message has no text. Throws ChatError.
    std::optional<std::string> create_completion(const std::string& body, Sleeper& sleeper,
                                                 const ChatTimeouts& timeouts);

    // Ends the requests in flight, whatever they are doing (they fail), and refuses new ones.
    // Returns at once. For shutting down.
    void abort();

    const ChatEndpoint& endpoint() const { return endpoint_; }

    struct Attempt;

private:
    ChatEndpoint endpoint_;
    std::string api_key_;
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;  // guards active_
    std::set<std::shared_ptr<Attempt>> active_;
};

}  // namespace zuvo
