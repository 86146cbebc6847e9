/*
 * Runs HTTP servers on loopback that record each request and answer through a callback, builds the
 * callbacks that imitate the analytics services, and captures console output in temporary files. A
 * request is parsed into a RecordedRequest, stored under the server's mutex, kept waiting while
 * the server is held, and then passed to the callback, whose Answer becomes the response. One
 * mutex and one condition variable serve both the handlers and the test threads waiting for
 * requests. The callbacks see only the parsed request, so they can be tried without a server.
 */
#include "analytics_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "test_util.h"

namespace zuvo::test {

namespace {

// Splits on '&' and '=' before decoding, so an encoded separator stays inside its value:
// "d=a%26b+c" gives d = "a&b c". Empty parts are dropped and a part without '=' gets an empty
// value, so "a=1&&b" gives (a, 1) and (b, ""). Order and duplicates are kept.
KeyValues parse_pairs(const std::string& text) {
    KeyValues out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        std::string part = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            std::string k = part.substr(0, eq);
            std::string v = eq == std::string::npos ? "" : part.substr(eq + 1);
            out.emplace_back(httplib::detail::decode_url(k, true), httplib::detail::decode_url(v, true));
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

Answer json_answer(int status, const nlohmann::json& body) { return Answer{status, "application/json", body.dump()}; }

}  // namespace

// Returns the first match when a key is repeated, and nullptr for an absent key, which keeps that
// case apart from an empty value. The pointer leads into this request's form and lives no longer
// than it.
const std::string* RecordedRequest::find_form(const std::string& key) const {
    for (const auto& [k, v] : form)
        if (k == key) return &v;
    return nullptr;
}

MockServer::MockServer(Respond respond) : server_(std::make_unique<httplib::Server>()), respond_(std::move(respond)) {
    start();
}

MockServer::MockServer(Respond respond, SelfSignedTls) : tls_(true), respond_(std::move(respond)) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("no key for the TLS stand-in");
    // X.509 version numbers start at zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds, so a server kept longer than an hour presents an expired
    // certificate.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject, signed with the certificate's own key, is what makes it
    // self-signed. Signing comes last because the signature covers the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    server_ = std::make_unique<httplib::SSLServer>(cert, key);  // takes its own references
    X509_free(cert);
    EVP_PKEY_free(key);
    start();
}

void MockServer::start() {
    // Runs on the HTTP library's worker threads, possibly several at once, and uses this object
    // until the destructor has joined the listening thread.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        r.content_type = req.get_header_value("Content-Type");
        r.body = req.body;
        if (auto q = req.target.find('?'); q != std::string::npos) r.query = parse_pairs(req.target.substr(q + 1));
        // A prefix test, so a content type with parameters after it, such as a charset, still
        // counts as a form.
        if (r.content_type.rfind("application/x-www-form-urlencoded", 0) == 0) r.form = parse_pairs(req.body);
        {
            std::unique_lock lock(m_);
            // Recording comes before the wait, so wait_for_requests() sees a request that is still
            // held. The wait gives up the mutex while it sleeps, which lets release(), the
            // destructor and other requests in.
            requests_.push_back(r);
            cv_.notify_all();
            cv_.wait(lock, [&] { return !held_ || stopping_; });
        }
        // Called after the lock is gone: a slow callback blocks no other request, but a callback
        // with state of its own must guard it against concurrent calls.
        Answer a = respond_(r);
        res.status = a.status;
        // An empty 204 gets neither body nor content type; other statuses get both, even when the
        // body is empty.
        if (!a.body.empty() || a.status != 204) res.set_content(a.body, a.content_type.c_str());
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    // Binding happens on the calling thread, so the port is known, and a failure can be thrown,
    // before the listening thread exists.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("mock server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

// Held handlers have to be woken first, since the join waits for the listening thread, which in
// turn waits for its workers. Setting the flag under the mutex keeps a handler that is just about
// to sleep from missing the wake-up.
MockServer::~MockServer() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string MockServer::url() const { return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_); }

std::vector<RecordedRequest> MockServer::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

size_t MockServer::request_count() const {
    std::lock_guard lock(m_);
    return requests_.size();
}

// Counts all requests since construction, not since this call, so it returns at once if n have
// already come. False means the timeout passed first.
bool MockServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void MockServer::hold() {
    std::lock_guard lock(m_);
    held_ = true;
}

void MockServer::release() {
    {
        std::lock_guard lock(m_);
        held_ = false;
    }
    cv_.notify_all();
}

// Checks run in a fixed order: path and method, the status override, the form data, each event,
// and last the scripted rejection. A wrong path therefore gives 404 even when an override is set,
// and malformed data gets its own error rather than reject_with.
MockServer::Respond mixpanel_service(MixpanelBehaviour behaviour) {
    return [behaviour](const RecordedRequest& r) -> Answer {
        if (r.path != "/track" || (r.method != "POST" && r.method != "GET")) return Answer{404, "text/plain", "Not Found"};
        if (behaviour.http_status != 0) return Answer{behaviour.http_status, "text/plain", behaviour.raw_body};
        const std::string* verbose = r.find_form("verbose");
        bool is_verbose = verbose && *verbose == "1";
        // Rejections still carry HTTP status 200; a client learns of them only from the body,
        // which is "0" or, with verbose=1, a JSON object.
        auto fail = [&](const std::string& error) {
            return is_verbose ? json_answer(200, {{"status", 0}, {"error", error}}) : Answer{200, "text/plain", "0"};
        };
        const std::string* data = r.find_form("data");
        if (!data || data->empty()) return fail("data, missing or empty");
        // With exceptions turned off, a syntax error yields a discarded value, which the next line
        // turns into a rejection.
        auto events = nlohmann::json::parse(*data, nullptr, false);
        if (events.is_discarded() || !events.is_array() || events.empty()) return fail("Unable to parse data");
        // One bad event fails the whole batch.
        for (const auto& e : events) {
            if (!e.is_object() || !e.contains("event") || !e["event"].is_string() || !e.contains("properties") ||
                !e["properties"].is_object())
                return fail("event or properties missing");
            if (!e["properties"].contains("token") || !e["properties"]["token"].is_string() ||
                e["properties"]["token"].get<std::string>().empty())
                return fail("token, missing or empty");
        }
        if (!behaviour.reject_with.empty()) return fail(behaviour.reject_with);
        return is_verbose ? json_answer(200, {{"status", 1}, {"error", nullptr}}) : Answer{200, "text/plain", "1"};
    };
}

MockServer::Respond ga4_service(int http_status) {
    return [http_status](const RecordedRequest& r) -> Answer {
        if (r.path != "/mp/collect" || r.method != "POST") return Answer{404, "text/html", "<html>Not Found</html>"};
        // Zero stands for "no override" and gives 204.
        return Answer{http_status ? http_status : 204, "", ""};
    };
}

MockServer::Respond geo_service(int status, std::string body) {
    return [status, body](const RecordedRequest& r) -> Answer {
        if (r.path != "/json/" || r.method != "GET") return Answer{404, "text/plain", "404 page not found"};
        return Answer{status, status == 200 ? "application/json; charset=utf-8" : "text/plain", body};
    };
}

std::string refused_url() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free loopback port");
    int port = ntohs(addr.sin_port);
    ::close(fd);  // bound but never listening, now closed: connecting is refused
    return "http://127.0.0.1:" + std::to_string(port);
}

// ---------------------------------------------------------------- console capture

namespace {

// Both the C++ streams and C stdio may hold text that has not yet reached the descriptors.
void flush_all() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

std::string temp_file() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuvo-console-XXXXXX").string();
    // mkstemp creates the file and writes the unique name over the X's in place, so tmpl holds the
    // real path afterwards.
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return tmpl;
}

int redirect(int target, const std::string& path) {
    // Text written before the capture must leave the buffers now, or it would end up in the file.
    flush_all();
    int saved = ::dup(target);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || saved < 0) throw std::runtime_error("console capture failed");
    ::dup2(::fileno(f), target);
    // The target descriptor keeps the file open by itself after dup2, so closing f ends nothing.
    std::fclose(f);
    return saved;
}

}  // namespace

ConsoleCapture::ConsoleCapture() : out_path_(temp_file()), err_path_(temp_file()) {
    saved_out_ = redirect(1, out_path_);
    saved_err_ = redirect(2, err_path_);
}

ConsoleCapture::~ConsoleCapture() {
    // Flushes while the descriptors still lead to the files, so captured text does not spill onto
    // the restored console.
    flush_all();
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
}

std::string ConsoleCapture::text() const {
    flush_all();
    return read_file(out_path_) + read_file(err_path_);
}

}  // namespace zuvo::test
