/*
 * A local HTTP server stands in for a transcription service and checks each upload strictly before
 * answering it. A request passes through handle(), which tests the content type, the key, the form
 * fields and the WAV in that order, and only one that passes them all takes the next scripted
 * reply. Accepted or refused, it then goes through finish(), which fills in the response, records
 * the request and wakes waiting tests. The server works on its own threads, so the script and the
 * record are shared with the test under one mutex.
 */
#include "transcription_mock.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zuvo::test {

using namespace std::chrono_literals;

namespace {

// Reads four bytes as a little-endian number: 80 3E 00 00 gives 16000. The casts through unsigned
// char keep bytes of 0x80 and above from being sign-extended. The caller makes sure that at + 3 is
// inside the string.
uint32_t u32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t u16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Why a canonical 16 kHz mono 16-bit WAV is not one, "" when it is: the sizes in its header must
// match the bytes that came.
std::string wav_problem(const std::string& b, std::vector<int16_t>& samples) {
    // The length is tested first, which keeps all the fixed offsets below within the 44-byte
    // header.
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return "not a RIFF/WAVE file";
    // The RIFF size leaves out its own first 8 bytes: a second of audio makes a file of 32044
    // bytes with 32036 here.
    if (u32(b, 4) != b.size() - 8) return "the RIFF size does not match the file";
    if (b.compare(12, 4, "fmt ") != 0 || u32(b, 16) != 16) return "no PCM fmt chunk";
    // The fields must agree with each other as well: 16000 samples of 2 bytes are 32000 bytes a
    // second, with a block size of 2.
    if (u16(b, 20) != 1 || u16(b, 22) != 1 || u32(b, 24) != 16000 || u32(b, 28) != 32000 || u16(b, 32) != 2 ||
        u16(b, 34) != 16)
        return "not 16 kHz mono 16-bit PCM";
    if (b.compare(36, 4, "data") != 0) return "no data chunk";
    if (u32(b, 40) != b.size() - 44) return "the data size does not match the file";
    samples.resize((b.size() - 44) / 2);
    // The bytes are copied as they stand, which gives the right values on a little-endian machine.
    std::memcpy(samples.data(), b.data() + 44, samples.size() * 2);
    return "";
}

std::string error_body(const std::string& message, const std::string& type, const std::string& code) {
    nlohmann::json e{{"message", message}, {"type", type}, {"param", nullptr}};
    // A missing code is sent as JSON null, not as an empty string.
    e["code"] = code.empty() ? nlohmann::json(nullptr) : nlohmann::json(code);
    return nlohmann::json{{"error", e}}.dump();
}

}  // namespace

TranscriptionReply TranscriptionReply::text(const std::string& t) {
    return TranscriptionReply{200, nlohmann::json{{"text", t}}.dump(), {}};
}

TranscriptionReply TranscriptionReply::error(int status, const std::string& message, const std::string& type,
                                             const std::string& code) {
    return TranscriptionReply{status, error_body(message, type, code), {}};
}

TranscriptionReply TranscriptionReply::invalid_key(const std::string& key_shown) {
    return error(401,
                 "Incorrect API key provided: " + key_shown +
                     ". You can find your API key at https://platform.openai.com/account/api-keys.",
                 "invalid_request_error", "invalid_api_key");
}

TranscriptionReply TranscriptionReply::rate_limited(int retry_after_ms) {
    auto r = error(429, "Rate limit reached for requests. Please try again later.", "requests",
                   "rate_limit_exceeded");
    // The wait is sent in milliseconds as a header, which finish() copies into the response; the
    // body says nothing of its length.
    r.headers["retry-after-ms"] = std::to_string(retry_after_ms);
    return r;
}

TranscriptionReply TranscriptionReply::server_error() {
    return error(500, "The server had an error while processing your request. Sorry about that!", "server_error", "");
}

// The mutex guards script and requests. The key, prefix and port are set before the listening
// thread starts and only read afterwards, so they need no lock.
struct TranscriptionMock::Impl {
    std::string key;
    std::string prefix;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::deque<TranscriptionReply> script;
    std::vector<TranscriptionRequest> requests;

    void handle(const httplib::Request& req, httplib::Response& res) {
        TranscriptionRequest r;
        r.authorization = req.get_header_value("Authorization");
        TranscriptionReply reply;
        // Puts the same message into the record and into the reply, so a test can see why a
        // request was turned down.
        const auto refuse = [&](int status, const std::string& message) {
            r.problem = message;
            reply = TranscriptionReply::error(status, message, "invalid_request_error", "");
        };
        const std::string type = req.get_header_value("Content-Type");
        // The form fields were split at the boundary the Content-Type names; a body that does not follow
        // it never gets here (the server answers 400).
        if (type.rfind("multipart/form-data; boundary=", 0) != 0 || !req.is_multipart_form_data()) {
            refuse(400, "Content-Type must be multipart/form-data with a boundary");
        } else if (key.empty() && !r.authorization.empty()) {
            // A key sent where none was set would be a key of some other service.
            refuse(400, "An Authorization header was sent, but no key is set");
        } else if (!key.empty() && r.authorization != "Bearer " + key) {
            reply = r.authorization.empty()
                        ? TranscriptionReply::error(401,
                                                    "You didn't provide an API key. You need to provide your API key "
                                                    "in an Authorization header using Bearer auth (i.e. "
                                                    "Authorization: Bearer YOUR_KEY).",
                                                    "invalid_request_error", "")
                        : TranscriptionReply::invalid_key("sk-abc***" + r.authorization.substr(r.authorization.size() - 4));
            r.problem = "key";
        } else {
            static const std::set<std::string> documented = {"file", "model", "language", "prompt",
                                                              "response_format", "temperature"};
            std::set<std::string> seen;
            std::string bad_field;
            // Parts with the same name arrive as separate entries, which is how a repeated field
            // shows up. The loop does not stop at the first bad field, so with several the last
            // one met is reported, and the record still holds the fields that were sent.
            for (const auto& [name, part] : req.files) {
                if (!documented.count(name)) bad_field = "Unrecognized request argument supplied: " + name;
                if (!seen.insert(name).second) bad_field = "Duplicate field: " + name;
                if (name == "file") {
                    r.file_name = part.filename;
                    r.file_content_type = part.content_type;
                } else {
                    r.fields[name] = part.content;
                }
            }
            // From here the first failing check decides the answer. The WAV comes last, and
            // checking it also fills r.samples, so those stay empty when an earlier check refuses
            // the request.
            if (!bad_field.empty()) {
                refuse(400, bad_field);
            } else if (!req.has_file("file") || r.file_name.empty()) {
                refuse(400, "1 validation error for Request body -> file field required");
            } else if (!req.has_file("model")) {
                refuse(400, "you must provide a model parameter");
            } else if (auto f = r.fields.find("response_format");
                       f != r.fields.end() && f->second != "json" && f->second != "text" && f->second != "verbose_json" &&
                       f->second != "srt" && f->second != "vtt") {
                refuse(400, "Invalid response_format");
            } else if (auto problem = wav_problem(req.get_file_value("file").content, r.samples); !problem.empty()) {
                refuse(400, "Invalid file format: " + problem);
            } else {
                // At 16000 samples a second, 8000 samples are 0.5 seconds.
                r.audio_seconds = static_cast<double>(r.samples.size()) / 16000.0;
                // Held only while a reply is taken. It must be released before finish(), which
                // locks the same non-recursive mutex. Refused requests do not reach this point and
                // leave the script untouched.
                std::lock_guard lock(mu);
                if (!script.empty()) {
                    reply = script.front();
                    script.pop_front();
                } else {
                    // With the script used up, a valid request still succeeds, with an empty
                    // transcription.
                    reply = TranscriptionReply::text("");
                }
            }
        }
        finish(res, r, reply);
    }

    void finish(httplib::Response& res, TranscriptionRequest& r, const TranscriptionReply& reply) {
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        res.set_content(reply.body, "application/json");
        // Set before the request is moved into the list, since r must not be relied on after that.
        r.status = reply.status;
        {
            // The request is recorded before the handler returns and the response goes out, so a
            // client that has its answer can already find its request in requests().
            std::lock_guard lock(mu);
            requests.push_back(std::move(r));
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed.notify_all();
    }
};

TranscriptionMock::TranscriptionMock(std::string key, std::string path_prefix) : impl_(std::make_unique<Impl>()) {
    impl_->key = std::move(key);
    impl_->prefix = std::move(path_prefix);
    // The handler keeps this object's address, so the mock has to stay where it was built.
    impl_->server.Post(impl_->prefix + "/audio/transcriptions",
                       [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); });
    // The system picks a free port, so mocks running side by side do not collide. Binding before
    // the thread starts means base_url() has the port as soon as the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    // Listening blocks until the server is stopped, hence the thread. The constructor then polls
    // until the server runs, so a test can send its first request straight away.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(1ms);
}

TranscriptionMock::~TranscriptionMock() {
    // Stopping makes the listening call return, which lets the join finish. The thread must be
    // joined before Impl goes, because it uses the server in it.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TranscriptionMock::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->prefix;
}

void TranscriptionMock::script(std::vector<TranscriptionReply> replies) {
    std::lock_guard lock(impl_->mu);
    // Replaces whatever replies were left over; it does not add to them.
    impl_->script.assign(replies.begin(), replies.end());
}

std::vector<TranscriptionRequest> TranscriptionMock::requests() const {
    std::lock_guard lock(impl_->mu);
    // The copy is made while the lock is held, so the caller's list does not change as more
    // requests come in.
    return impl_->requests;
}

bool TranscriptionMock::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // Counts all requests since the mock was made, refused ones included, not just those arriving
    // during the wait. A count already reached returns true at once; a timeout gives false.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace zuvo::test
