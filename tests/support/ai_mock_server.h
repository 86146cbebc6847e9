#pragma once
// A local chat-completions service on 127.0.0.1 that checks what the real one checks (path, bearer
// key, a JSON body with exactly the fields Zuvo sends) and answers as the real one answers,
// errors included. Replies are scripted per request; a held reply waits until released.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace zuvo::test {

struct ChatReply {
    int status = 200;
    std::optional<std::string> content;           // the assistant's text for a 200; absent gives null
    std::string body;                             // for errors: the service's JSON error body
    std::map<std::string, std::string> headers;  // extra answer headers
    bool hold = false;                            // answer only after release_held()
    std::optional<std::string> raw_body;          // a 200 whose body is exactly this
    size_t streamed_bytes = 0;                    // a 200 whose body, this long, is sent in chunks
    size_t trickled_bytes = 0;                    // blanks sent one at a time before the answer
    std::chrono::milliseconds trickle_pause{0};   // between two of them

    static ChatReply text(std::string content);
    static ChatReply no_content();
    // The service's error body {"error": {"message", "type", "param", "code"}}.
    static ChatReply error(int status, const std::string& message, const std::string& type,
                           std::optional<std::string> code);
    static ChatReply server_error();  // 500 as the service sends it
    static ChatReply rate_limited(std::optional<int> retry_after_ms = std::nullopt);
    static ChatReply held(ChatReply reply);
    static ChatReply raw(std::string body);
    // A well-formed answer whose message content makes the body `bytes` long, sent in chunks
    // without a length up front.
    static ChatReply streamed(size_t bytes);
    // `reply`'s answer after `blanks` single blanks, one every `pause`: a service that trickles.
    static ChatReply trickled(ChatReply reply, size_t blanks, std::chrono::milliseconds pause);
};

struct ChatRequest {
    std::string system_prompt;
    std::string user_prompt;
    nlohmann::json body;
};

class ChatCompletionsServer {
public:
    explicit ChatCompletionsServer(std::string api_key, std::string path_prefix = "/v1");
    ~ChatCompletionsServer();
    ChatCompletionsServer(const ChatCompletionsServer&) = delete;
    ChatCompletionsServer& operator=(const ChatCompletionsServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT/v1"

    void enqueue(ChatReply reply);
    void set_default_reply(ChatReply reply);  // when the queue is empty (initially: 500)
    void release_held();                      // held replies answer from now on
    void set_expected_model(std::string model);  // "gpt-4o" unless set

    // Bytes of streamed bodies that were handed to the connection.
    size_t streamed_bytes_sent() const;

    // Requests that passed every check, in arrival order.
    std::vector<ChatRequest> requests() const;
    // Every request that reached the server, rejected ones included.
    size_t attempts() const;
    // What a check rejected: wrong path, key, body; empty when Zuvo sent what the service expects.
    std::vector<std::string> violations() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string path_prefix_;
};

}  // namespace zuvo::test
