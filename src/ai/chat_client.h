#pragma once
// A client of the chat-completions protocol: one POST of a JSON body to {base}/chat/completions
// with a bearer key, retried the way the official clients retry, and the reply text out.
#include <optional>
#include <string>

#include "ai/sleeper.h"
#include "core/service_check.h"
#include "core/web_client.h"

namespace zuvo {

using ChatError = WebError;
using ChatTimeouts = WebTimeouts;
using ChatEndpoint = ServiceEndpoint;

// Splits a base address "scheme://host[:port][/path]". Throws std::invalid_argument for anything
// else, and for plain http to a host that is not on this machine, which would send the key in the
// clear.
ChatEndpoint parse_chat_endpoint(const std::string& base_url);

// Takes the key out of a text: the key itself and any masked form of a key the service echoes,
// each marked [redacted].
std::string redact_ai_key(std::string text, const std::string& key);

class ChatClient {
public:
    static constexpr int kMaxRetries = WebClient::kMaxRetries;

    ChatClient(const std::string& base_url, std::string api_key);
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // Sends `body` (a JSON object as text) and returns the content of the first choice's message,
    // absent when the message has no text. Throws ChatError.
    std::optional<std::string> create_completion(const std::string& body, Sleeper& sleeper,
                                                 const ChatTimeouts& timeouts);

    // Ends the requests in flight, whatever they are doing (they fail), and refuses new ones.
    // Returns at once. For shutting down.
    void abort() { web_.abort(); }

    const ChatEndpoint& endpoint() const { return web_.endpoint(); }

private:
    WebClient web_;
};

}  // namespace zuvo

namespace zuvo {

// One tiny chat request in the shape of the real ones (a short system and user message), to tell
// the user in words whether the address, key and model work. Blocking: run it off the UI thread.
ServiceCheck check_chat_service(const std::string& base_url, const std::string& api_key, const std::string& model,
                                const WebTimeouts& timeouts = check_timeouts());

}  // namespace zuvo
