#pragma once
// A loopback stand-in for the Hugging Face hub, answering as the hub documents its file downloads:
// HEAD and GET of /{repo}/resolve/{revision}/{file} give 200 with ETag (a git hash),
// Content-Length and X-Repo-Commit for small files; for large (LFS) files a 302 to a second host
// (another loopback port) with X-Linked-Etag (the SHA-256), X-Linked-Size and X-Repo-Commit. The
// file host answers Range requests with 206. Faults are scripted per test.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuvo::test {

struct HubRequest {
    std::string server;  // "hub" or "files"
    std::string method;
    std::string path;
    std::string authorization;
    std::string range;
};

struct HubFaults {
    int status_for_all = 0;      // the hub answers every resolve with this status (401, 404, 500, ...)
    int server_errors = 0;       // the first N requests to the hub answer 503
    uint64_t cut_after = 0;      // the file host's first GET of an LFS file closes after this many bytes
    int cuts = 0;                // how many GETs are cut so
    bool damage = false;         // the file host sends one byte changed
    size_t trickle_bytes = 0;    // the file host sends this many bytes every 20 ms (0: all at once)
    std::string redirect_to;     // the LFS redirect goes here instead of the file host
    std::string token;           // the hub wants this bearer token (401 without it)
};

class HubStandIn {
public:
    HubStandIn();
    ~HubStandIn();
    HubStandIn(const HubStandIn&) = delete;
    HubStandIn& operator=(const HubStandIn&) = delete;

    // A file of `repo`; files of at least `lfs_threshold` bytes are served as LFS files.
    void add_file(const std::string& repo, const std::string& file, std::string content);
    // A small Whisper-looking repository: config files, a tokenizer and model.safetensors of
    // `weights_bytes` pseudo-random bytes (only the download is tested, not the model).
    void add_whisper_repo(const std::string& repo, size_t weights_bytes);
    void set_faults(const HubFaults& faults);

    std::string endpoint() const;    // http://127.0.0.1:PORT
    std::string files_origin() const;
    std::string commit() const { return "0123456789abcdef0123456789abcdef01234567"; }
    std::vector<HubRequest> requests() const;
    uint64_t bytes_sent() const;
    static std::string sha256(const std::string& data);

    size_t lfs_threshold = 10 * 1024 * 1024 / 8;  // 1.25 MiB, as small as the tests' weights

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zuvo::test
