/*
 * Runs two loopback HTTP servers that play a model hub and the file store behind it. The hub
 * answers resolve requests: it sends small files itself and redirects large ones to the store,
 * which finds them by SHA-256. Files are added and faults set from the test's thread while the
 * servers' threads answer, so the shared maps, fault counters and request log sit behind one
 * mutex.
 */
#include "hub_stand_in.h"

#include <chrono>
#include <random>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>

namespace zuvo::test {

namespace {

std::string hex(const unsigned char* d, unsigned n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// EVP_Digest sets `n` to the digest's length: 20 bytes for SHA-1, giving 40 digits, and 32 for
// SHA-256, giving the 64 digits that the store's route matches.
std::string digest(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return hex(out, n);
}

// An ETag's value, in its quotes.
std::string quoted(const std::string& tag) {
    std::string q = "\"";
    q += tag;
    q += '"';
    return q;
}

}  // namespace

std::string HubStandIn::sha256(const std::string& data) { return digest(EVP_sha256(), data); }

// `sent` and `closing` are atomic because the content provider uses them without holding `m`.
struct HubStandIn::Impl {
    httplib::Server hub, files;
    int hub_port = 0, files_port = 0;
    std::thread hub_thread, files_thread;
    mutable std::mutex m;
    std::map<std::string, std::map<std::string, std::string>> repos;  // repo -> file -> content
    std::map<std::string, std::string> blobs;                          // sha256 -> content
    HubFaults faults;
    int server_errors_left = 0;
    int cuts_left = 0;
    std::vector<HubRequest> requests;
    std::atomic<uint64_t> sent{0};
    std::atomic<bool> closing{false};

    // Takes `m` itself, so handlers must call it before they lock; the mutex is not recursive. A
    // header the client did not send is recorded as an empty string.
    void record(const char* server, const httplib::Request& req) {
        std::lock_guard lock(m);
        requests.push_back({server, req.method, req.path, req.get_header_value("Authorization"),
                            req.get_header_value("Range")});
    }
};

HubStandIn::HubStandIn() : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    // The order of the checks decides which fault wins. A blanket status comes first and leaves
    // the 503 counter untouched; with server_errors at 2, the next two requests get 503 and the
    // third goes on to the token check. The revision in the path is matched but not used, so any
    // revision yields the same files.
    auto resolve = [this](const httplib::Request& req, httplib::Response& res) {
        Impl& d = *impl_;
        d.record("hub", req);
        std::lock_guard lock(d.m);
        const std::string repo = req.matches[1], file = req.matches[3];
        if (d.faults.status_for_all) {
            res.status = d.faults.status_for_all;
            res.set_content("{\"error\":\"refused\"}", "application/json");
            return;
        }
        if (d.server_errors_left > 0) {
            --d.server_errors_left;
            res.status = 503;
            return;
        }
        if (!d.faults.token.empty() && req.get_header_value("Authorization") != "Bearer " + d.faults.token) {
            res.status = 401;
            res.set_header("X-Error-Code", "GatedRepo");
            return;
        }
        auto r = d.repos.find(repo);
        if (r == d.repos.end()) {
            res.status = 401;  // as the hub answers for a repository it does not name: "Repository not found"
            res.set_header("X-Error-Code", "RepoNotFound");
            return;
        }
        auto f = r->second.find(file);
        if (f == r->second.end()) {
            res.status = 404;
            res.set_header("X-Error-Code", "EntryNotFound");
            return;
        }
        res.set_header("X-Repo-Commit", commit());
        const std::string& content = f->second;
        // add_file makes the same comparison, so a file of exactly the threshold size is
        // redirected and its blob exists in the store.
        if (content.size() >= lfs_threshold) {
            const std::string oid = sha256(content);
            res.status = 302;
            // The SHA-256 is both the linked tag and the name in the redirect, while the plain
            // ETag is a SHA-1, so a client that checks the download against the wrong header sees
            // a mismatch.
            res.set_header("X-Linked-Etag", "\"" + oid + "\"");
            res.set_header("X-Linked-Size", std::to_string(content.size()));
            res.set_header("ETag", quoted(digest(EVP_sha1(), content)));
            const std::string to = d.faults.redirect_to.empty() ? files_origin() : d.faults.redirect_to;
            res.set_header("Location", to + "/repos/" + oid + "?X-Amz-Signature=abc");
            return;
        }
        // This is how Git names a blob: SHA-1 over "blob ", the size, a NUL and the content, so
        // "hello" is hashed behind "blob 5" and a NUL. The NUL is appended as a char because a
        // string literal would end at it.
        std::string blob = "blob ";
        blob += std::to_string(content.size());
        blob += '\0';
        blob += content;
        res.set_header("ETag", quoted(digest(EVP_sha1(), blob)));
        res.set_content(content, "application/octet-stream");
    };
    d.hub.Get(R"(/(.+/.+)/resolve/([^/]+)/(.+))", resolve);
    // httplib answers HEAD through the GET handler and sends no body.

    d.files.Get(R"(/repos/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
        Impl& d = *impl_;
        d.record("files", req);
        std::string content;
        HubFaults faults;
        uint64_t cut = 0;
        {
            // Content and faults are copied under the lock, so a slow transfer doesn't block the
            // other handlers and a later set_faults doesn't alter an answer under way. A HEAD
            // request does not use up a cut.
            std::lock_guard lock(d.m);
            auto b = d.blobs.find(req.matches[1]);
            if (b == d.blobs.end()) {
                res.status = 404;
                return;
            }
            content = b->second;
            faults = d.faults;
            if (req.method == "GET" && d.cuts_left > 0) {
                --d.cuts_left;
                cut = faults.cut_after;
            }
        }
        // Flips bits of one byte in the middle of this answer's copy: the length still fits but
        // the SHA-256 does not, and the stored blob stays whole.
        if (faults.damage) content[content.size() / 2] ^= 0x5a;
        auto data = std::make_shared<std::string>(std::move(content));
        const uint64_t size = data->size();
        // httplib calls the provider repeatedly after the handler has returned, so it owns its
        // data through shared pointers. `sent_here` counts from the start of this answer, not of
        // the file, so a resumed range can be cut as well.
        auto provider = [this, data, faults, cut, sent_here = std::make_shared<uint64_t>(0)](
                            size_t offset, size_t length, httplib::DataSink& sink) {
            Impl& d = *impl_;
            size_t n = length;
            // With trickle_bytes at 1000, the 20 ms sleep holds the transfer to about 50 KB a
            // second. Checking `closing` after each sleep lets the destructor finish without
            // waiting for the rest.
            if (faults.trickle_bytes) {
                n = std::min(n, faults.trickle_bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (d.closing) return false;
            } else {
                n = std::min<size_t>(n, 64 * 1024);
            }
            // With cut_after at 100000, the first slice sends 65536 bytes and the second 34464
            // before the connection drops. A cut of 0 means none.
            if (cut && *sent_here + n > cut) {
                n = cut - *sent_here;
                if (n) sink.write(data->data() + offset, n);
                d.sent += n;
                return false;  // the connection goes down halfway
            }
            sink.write(data->data() + offset, n);
            *sent_here += n;
            d.sent += n;
            return true;
        };
        // The full size is announced up front, so a client can tell a cut transfer from a complete
        // one.
        res.set_content_provider(size, "application/octet-stream", provider);
    });

    // Both ports are bound before the threads start, so endpoint() and files_origin() are valid as
    // soon as the constructor returns.
    d.hub_port = d.hub.bind_to_any_port("127.0.0.1");
    d.files_port = d.files.bind_to_any_port("127.0.0.1");
    d.hub_thread = std::thread([this] { impl_->hub.listen_after_bind(); });
    d.files_thread = std::thread([this] { impl_->files.listen_after_bind(); });
}

HubStandIn::~HubStandIn() {
    // Set before the servers stop so that a trickling provider gives up; the joins come last
    // because the threads work on Impl.
    impl_->closing = true;
    impl_->hub.stop();
    impl_->files.stop();
    impl_->hub_thread.join();
    impl_->files_thread.join();
}

// The blob is stored before the content is moved into the repository. Adding a name again replaces
// the file there, while an earlier large version stays reachable under its old hash.
void HubStandIn::add_file(const std::string& repo, const std::string& file, std::string content) {
    std::lock_guard lock(impl_->m);
    if (content.size() >= lfs_threshold) impl_->blobs[sha256(content)] = content;
    impl_->repos[repo][file] = std::move(content);
}

void HubStandIn::add_whisper_repo(const std::string& repo, size_t weights_bytes) {
    add_file(repo, "config.json", R"({"d_model": 384, "model_type": "whisper"})");
    add_file(repo, "generation_config.json", R"({"max_length": 448})");
    add_file(repo, "preprocessor_config.json", R"({"feature_size": 80})");
    add_file(repo, "vocab.json", R"({"a": 0, "b": 1})");
    add_file(repo, "merges.txt", "#version: 0.2\na b\n");
    std::string weights(weights_bytes, '\0');
    // The fixed seed gives the same weights, and so the same hash, on each run.
    std::mt19937 rng(7);
    for (auto& c : weights) c = static_cast<char>(rng());
    add_file(repo, "model.safetensors", std::move(weights));
}

// Starts both counters afresh; whatever was left of earlier faults is dropped.
void HubStandIn::set_faults(const HubFaults& faults) {
    std::lock_guard lock(impl_->m);
    impl_->faults = faults;
    impl_->server_errors_left = faults.server_errors;
    impl_->cuts_left = faults.cuts;
}

std::string HubStandIn::endpoint() const { return "http://127.0.0.1:" + std::to_string(impl_->hub_port); }
std::string HubStandIn::files_origin() const { return "http://127.0.0.1:" + std::to_string(impl_->files_port); }

std::vector<HubRequest> HubStandIn::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->requests;
}

// Counts only what the file store handed out; bodies sent by the hub itself are not included.
uint64_t HubStandIn::bytes_sent() const { return impl_->sent; }

}  // namespace zuvo::test
