/*
 * Sends a JSON body to a chat-completions service and reduces the answer to the text of its first
 * choice. The web client does the sending; added here is the check of the answer's shape before
 * anything is read from it. Failures surface as ChatError with the HTTP status, which
 * check_chat_service uses to tell an answer of the wrong kind from a failed request.
 */
#include "ai/chat_client.h"
#include "ai/request.h"
#include "core/web_text.h"

#include <nlohmann/json.hpp>

namespace zuvo {

ChatEndpoint parse_chat_endpoint(const std::string& base_url) {
    return parse_service_endpoint(base_url, "the AI base address", "ai_base_url");
}

std::string redact_ai_key(std::string text, const std::string& key) { return zuvo::redact_key(text, key, kRedacted); }

namespace {
// Hands the key back after the check, so that the check can run inside the constructor's
// initializer list, before web_ is built.
std::string checked_ai_key(std::string key) {
    check_sendable_key(key, "The AI key", "ai_api_key");
    return key;
}
}  // namespace

ChatClient::ChatClient(const std::string& base_url, std::string api_key)
    : web_(parse_chat_endpoint(base_url), checked_ai_key(std::move(api_key))) {}

std::optional<std::string> ChatClient::create_completion(const std::string& body, Sleeper& sleeper,
                                                         const ChatTimeouts& timeouts) {
    const WebReply reply = web_.post(
        "/chat/completions", "application/json", body,
        [&sleeper](std::chrono::duration<double> d) { sleeper.sleep_for(d); }, timeouts);
    // The depth is tested on the raw text, before a tree is built from it.
    if (!nesting_within(reply.body))
        throw ChatError("The service's answer nests deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                        reply.status);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(reply.body);
    } catch (const nlohmann::json::exception&) {
        throw ChatError("The service's answer is not JSON", reply.status);
    }
    // Each test guards the next: on a non-const json, operator[] throws for a wrong type and
    // inserts a null for a missing key, so the order of the conditions matters.
    if (!j.is_object() || !j.contains("choices") || !j["choices"].is_array() || j["choices"].empty() ||
        !j["choices"][0].is_object() || !j["choices"][0].contains("message") ||
        !j["choices"][0]["message"].is_object())
        throw ChatError("The service's answer holds no message", reply.status);
    const auto& msg = j["choices"][0]["message"];
    // The reply is logged and stored: a key it quotes goes no further.
    if (msg.contains("content") && msg["content"].is_string()) return web_.without_key(msg["content"].get<std::string>());
    // Null or non-text content counts as an answer without text, not as an error.
    return std::nullopt;
}

}  // namespace zuvo

namespace zuvo {

ServiceCheck check_chat_service(const std::string& base_url, const std::string& api_key, const std::string& model,
                                const WebTimeouts& timeouts) {
    if (api_key.empty()) return {false, "The AI key is not set: without it AI notes are off."};
    std::unique_ptr<ChatClient> client;
    try {
        client = std::make_unique<ChatClient>(base_url, api_key);
    } catch (const std::invalid_argument& e) {
        return {false, std::string("The AI service cannot be used: ") + e.what() + "."};
    }
    // Retries do not wait: the user is waiting for the answer.
    class NoWait : public Sleeper {
    public:
        void sleep_for(std::chrono::duration<double>) override {}
        void wake() override {}
        void reset() override {}
    } no_wait;
    try {
        client->create_completion(build_request_body("Answer with the single word OK.", "Is this service reachable?", model),
                                  no_wait, timeouts);
        return describe_check(200, client->endpoint().origin(), "", true);
    } catch (const ChatError& e) {
        // create_completion puts the reply's own status into its errors, so a web page served with
        // 200 fails as "not JSON" and lands here instead of being described as a success.
        if (e.status() >= 200 && e.status() < 300)
            return {false, "The service answered, but not as a chat-completions service: check the address"};
        // A transport failure's text names no key; an answer's text may echo one, and is not shown.
        return describe_check(e.status(), client->endpoint().origin(), redact_ai_key(e.what(), api_key), true);
    }
}

}  // namespace zuvo
