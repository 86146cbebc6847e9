/*
 * Downloads a Whisper model from the Hugging Face hub into the cache layout that find_model reads,
 * and measures or removes one already there. Downloader::run drives it: head() asks for each
 * file's checksum, size and address, fetch() brings the bytes into blobs/ and has verify() check
 * them, and then the snapshot links and the ref are written. Partial downloads keep their bytes
 * under a name ending in .incomplete, so a later run resumes them. A raised stop flag travels up
 * as the Cancelled exception and becomes an outcome; other failures reach the caller as
 * DownloadError. The progress counters belong to one run, so a Downloader is used once.
 */
#include "speech/whisper/model_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>

#include "core/web_client.h"
#include "core/web_text.h"
#include "speech/whisper/model_files.h"

namespace zuvo::whisper {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The list is a function-local static, so the returned reference stays valid for the life of the
// program.
const std::vector<KnownModel>& known_models() {
    // Sizes of all the files fetched, as the hub serves them (whisper-tiny and -base measured); the words from bench/dictation_bench.cpp on the five
    // LibriVox clips (tiny 4.2 %, base.en 2.8 % of words wrong; small is not measured there).
    static const std::vector<KnownModel> models = {
        {"openai/whisper-tiny.en", 155'000'000, "fastest; about 4 words in 100 wrong"},
        {"openai/whisper-tiny", 155'000'000, "fastest, any language; about 4 words in 100 wrong in English"},
        {"openai/whisper-base.en", 295'000'000,
         "recommended: about 3 words in 100 wrong, a phrase typed under a second after it ends"},
        {"openai/whisper-base", 295'000'000, "any language; about as accurate as base.en in English"},
        {"openai/whisper-small.en", 971'000'000, "most accurate; about three times slower than base"},
        {"openai/whisper-small", 971'000'000, "most accurate, any language; about three times slower than base"},
    };
    return models;
}

std::string size_text(uint64_t bytes) {
    char buf[32];
    const double b = static_cast<double>(bytes);
    if (bytes >= 1'000'000'000) std::snprintf(buf, sizeof buf, "%.1f GB", b / 1e9);
    else if (bytes >= 1'000'000) std::snprintf(buf, sizeof buf, "%.0f MB", b / 1e6);
    else if (bytes >= 1'000) std::snprintf(buf, sizeof buf, "%.0f KB", b / 1e3);
    else std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

namespace {

// The files the engine reads: all of the first four, and either tokenizer.json or vocab.json with
// merges.txt. The others are fetched when the hub has them.
const std::vector<std::string> kRequired = {"config.json", "generation_config.json", "preprocessor_config.json",
                                            "model.safetensors"};
const std::vector<std::string> kOptional = {"tokenizer.json",          "vocab.json",        "merges.txt",
                                            "added_tokens.json",       "normalizer.json",   "special_tokens_map.json",
                                            "tokenizer_config.json"};

// Treats a variable that is set but empty as unset, as the lookup in model_files.cpp does.
std::optional<std::string> env_value(const EnvLookup& env, const std::string& name) {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

// Accepts 1, true, yes and on in any case. Other values, "0" among them, count as false.
bool env_true(const EnvLookup& env, const std::string& name) {
    auto v = env_value(env, name);
    if (!v) return false;
    std::string s = *v;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s == "1" || s == "true" || s == "yes" || s == "on";
}

// Decides what may become a single path component, both in an address and on disk. No slash
// passes, and "." and ".." are refused, so the part cannot name another folder.
bool valid_part(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// Splits at the first slash; a second one would fall into the right half, where valid_part refuses
// it, so exactly one slash is accepted.
void check_name(const std::string& name) {
    const auto slash = name.find('/');
    if (slash == std::string::npos || !valid_part(name.substr(0, slash)) || !valid_part(name.substr(slash + 1)))
        throw DownloadError(DownloadFault::name, "\"" + name +
                                                     "\" is not the name of a Hugging Face model: it takes the "
                                                     "form ORG/NAME, for example openai/whisper-base.en.");
}

// Looks in the order HF_TOKEN, the file HF_TOKEN_PATH names, the token file under HF_HOME, then
// the one under the home folder. A missing or unreadable file gives an empty string, which means
// requests go out without a token; public models need none.
std::string token(const EnvLookup& env) {
    if (auto t = env_value(env, "HF_TOKEN")) return *t;
    fs::path file;
    if (auto p = env_value(env, "HF_TOKEN_PATH")) file = *p;
    else if (auto h = env_value(env, "HF_HOME")) file = fs::path(*h) / "token";
    else {
        try {
            file = home_dir(env) / ".cache" / "huggingface" / "token";
        } catch (const std::exception&) {
            return {};
        }
    }
    std::ifstream in(file);
    std::string t;
    std::getline(in, t);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    return t;
}

std::string header(const httplib::Headers& h, const std::string& name) {
    auto it = h.find(name);  // httplib's headers compare without case
    return it == h.end() ? std::string() : it->second;
}

// Reduces an entity tag to the bare name used for the blob: W/"abc" becomes abc.
std::string clean_etag(std::string e) {
    if (e.rfind("W/", 0) == 0) e.erase(0, 2);
    e.erase(std::remove(e.begin(), e.end(), '"'), e.end());
    return e;
}

// Tells the kinds of hash apart by length: 64 digits for a SHA-256, 40 for a git commit.
bool is_hex(const std::string& s, size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// At most 18 digits are accepted, which fits a uint64_t, so stoull cannot throw for overflow.
// Blanks, signs and an empty header give no value.
std::optional<uint64_t> number(const std::string& s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        s.size() > 18)
        return std::nullopt;
    return std::stoull(s);
}

// http only to this machine: a token must not cross the network in the clear.
bool allowed_origin(const WebAddress& a) { return a.secure() || is_loopback_host(a.host); }

struct FileInfo {
    std::string file;
    std::string etag;     // the blob's name: the LFS oid (SHA-256) for large files, the git hash else
    uint64_t size = 0;
    std::string origin;   // where the bytes are fetched
    std::string path;
    bool send_token = false;
};

std::string errno_text(int e) { return std::strerror(e); }

// The work of one download. It holds a reference to the options, which must therefore outlive it;
// download_model creates it and runs it within one call.
class Downloader {
public:
    Downloader(std::string name, const DownloadOptions& o) : name_(std::move(name)), o_(o) {}

    DownloadResult run();

private:
    bool stopped() const { return o_.stop && o_.stop->load(); }
    std::optional<FileInfo> head(const std::string& file);
    void fetch(const FileInfo& f);
    void verify(const FileInfo& f, const fs::path& part);
    void report(bool force);
    void wait_retry(int attempt);
    // `code`: the hub's X-Error-Code ("RepoNotFound", "GatedRepo", "EntryNotFound"), when it sent one.
    [[noreturn]] void status_error(int status, const std::string& file, const std::string& code = {});
    void make_folders();

    std::string name_;
    const DownloadOptions& o_;
    WebAddress endpoint_;
    std::string token_;
    fs::path repo_;
    std::string commit_;
    uint64_t total_ = 0;
    uint64_t done_before_ = 0;  // bytes of files finished, or on disk before this file's fetch
    // Together with done_before_ this gives the progress shown. It goes back to 0 once a file is
    // added to done_before_, or that file would be counted twice.
    uint64_t current_ = 0;      // bytes of the current file on disk
    // Counts only bytes written in this run, including any fetched twice after a restart; resumed
    // and cached bytes are left out. The speed is computed from it for that reason.
    uint64_t fetched_ = 0;
    std::string current_file_;
    Clock::time_point last_report_{};
    std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

// Thrown wherever the stop flag is noticed and caught only in run(), so a cancel unwinds through
// the locks and files without passing for an error.
struct Cancelled {};

// Runs one request with a watcher that ends it once the stop flag rises.
template <typename Call>
httplib::Result with_stop(BoundedHttpClient& client, const std::atomic<bool>* stop, Call call) {
    // Without a flag there is nothing to watch, so no thread is started.
    if (!stop) return call(client.http());
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watcher([&] {
        std::unique_lock lock(m);
        while (!done) {
            if (stop->load()) {
                // Ends the blocking request from the watcher's thread; the call then returns with
                // an error, and the caller tells a cancel from a real failure by testing the flag
                // again.
                client.http().stop();
                return;
            }
            // Polls because an atomic flag cannot wake the condition variable. A stop is seen
            // within about 50 ms, while the normal end is signalled at once.
            cv.wait_for(lock, std::chrono::milliseconds(50));
        }
    });
    httplib::Result r = call(client.http());
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    // The watcher uses the client and this frame's locals, so it has to be gone before the
    // function returns.
    watcher.join();
    return r;
}

void set_up(BoundedHttpClient& client, const DownloadOptions& o) {
    auto& c = client.http();
    c.set_connection_timeout(o.connect_timeout);
    c.set_read_timeout(o.read_timeout);
    c.set_write_timeout(o.read_timeout);
    // Redirects are handled by the callers, which check each target's address and decide whether
    // the token may go with the request. Automatic following would skip both.
    c.set_follow_location(false);
    c.set_keep_alive(false);
    c.enable_server_certificate_verification(true);
}

// Each step runs only if the one before succeeded, so ec still holds the first failure when it is
// examined. Folders that already exist are no error.
void Downloader::make_folders() {
    std::error_code ec;
    fs::create_directories(repo_ / "blobs", ec);
    if (!ec) fs::create_directories(repo_ / "refs", ec);
    if (!ec) fs::create_directories(repo_ / "snapshots", ec);
    if (ec) {
        if (ec == std::errc::no_space_on_device)
            throw DownloadError(DownloadFault::disk_full, "The disk holding " + repo_.parent_path().string() +
                                                              " is full: free some space and try again.");
        throw DownloadError(DownloadFault::not_writable,
                            "The model cache folder " + repo_.parent_path().string() + " cannot be written (" +
                                ec.message() + "): set HF_HUB_CACHE (or HF_HOME) to a folder you can write.");
    }
}

[[noreturn]] void Downloader::status_error(int status, const std::string& file, const std::string& code) {
    // The hub answers 401 for a name it does not know, as for a private model, and says which.
    if (code == "RepoNotFound" || code == "EntryNotFound" || code == "RevisionNotFound") status = 404;
    // Tested after the code above may have turned the status into 404, so a mistyped name gives
    // "no model named" and not advice about tokens.
    if (status == 401 || status == 403)
        throw DownloadError(DownloadFault::refused,
                            "The hub refused " + name_ + " (" + std::to_string(status) +
                                "): the model is gated or private, or not served there. Accept its terms on its page at " +
                                endpoint_.origin() + "/" + name_ +
                                " and set HF_TOKEN to an access token of your account, then try again.");
    if (status == 404)
        throw DownloadError(DownloadFault::not_found,
                            "The hub at " + endpoint_.origin() + " has no model named " + name_ +
                                ": check the name (for example openai/whisper-base.en).");
    throw DownloadError(DownloadFault::service, "The hub answered " + std::to_string(status) + " for " + file +
                                                    " of " + name_ + "; try again later.");
}

// The wait doubles with each attempt and stops growing at 16 times retry_wait: 1, 2, 4, 8, 16, 16.
// It sleeps in 20 ms slices so that a cancel is noticed soon.
void Downloader::wait_retry(int attempt) {
    const auto until = Clock::now() + o_.retry_wait * (1 << std::min(attempt, 4));
    while (Clock::now() < until) {
        if (stopped()) throw Cancelled{};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The file's blob name, size and where its bytes are: the hub answers a HEAD of the resolve
// address with 200 and the file's own headers, or (for large files) with a redirect to its file
// host carrying X-Linked-Etag and X-Linked-Size. Absent when the hub has no such file.
std::optional<FileInfo> Downloader::head(const std::string& file) {
    FileInfo f;
    f.file = file;
    std::string origin = endpoint_.origin();
    std::string path = endpoint_.path + "/" + name_ + "/resolve/" + o_.revision + "/" + file;
    // The outer loop counts tries and the inner one follows redirects. A try starts again from the
    // hub's address, but what `f` learned earlier is kept.
    for (int attempt = 0;; ++attempt) {
        int hops = 0;
        std::string o = origin, p = path;
        std::string failure;
        while (true) {
            if (stopped()) throw Cancelled{};
            BoundedHttpClient client(o);
            set_up(client, o_);
            // The token goes only to the hub itself. Once a redirect leads to another origin, the
            // header is left out.
            const bool own_host = o == endpoint_.origin();
            httplib::Headers h;
            if (own_host && !token_.empty()) h.emplace("Authorization", "Bearer " + token_);
            // Asks for the bytes unencoded: with compression, Content-Length would not be the
            // file's size, and neither byte ranges nor the checksum would match.
            h.emplace("Accept-Encoding", "identity");
            auto r = with_stop(client, o_.stop, [&](httplib::ClientImpl& c) { return c.Head(p, h); });
            // Tested before the result, because a request ended by the watcher looks like a
            // network failure and would otherwise be retried.
            if (stopped()) throw Cancelled{};
            if (!r) {
                failure = httplib::to_string(r.error());
                break;
            }
            const int s = r->status;
            if (s >= 300 && s < 400) {
                // The first answer that names a value wins. The hub's linked tag and size describe
                // the file itself, while a later host's own headers may describe something else.
                if (f.etag.empty()) f.etag = clean_etag(header(r->headers, "X-Linked-Etag"));
                if (!f.size) f.size = number(header(r->headers, "X-Linked-Size")).value_or(0);
                // Taken from the first answer that carries it, so the files share one commit even
                // if the hub's branch moves while they are being asked for.
                if (commit_.empty()) commit_ = header(r->headers, "X-Repo-Commit");
                auto t = parse_redirect_target(o, header(r->headers, "Location"));
                const auto a = t ? parse_web_address(t->origin) : std::nullopt;
                if (!t || !a || !allowed_origin(*a))
                    throw DownloadError(DownloadFault::service,
                                        "The hub sent the download of " + file + " of " + name_ +
                                            " to an address that is not HTTPS; it was not followed.");
                // Five redirects are followed and the sixth is an error, which ends a loop of
                // hosts pointing at each other.
                if (++hops > 5)
                    throw DownloadError(DownloadFault::service,
                                        "The hub redirected " + file + " of " + name_ + " too many times.");
                // From here o and p name the redirect's target, and the break below leaves them
                // so: the file host becomes the address to fetch from without being asked anything
                // yet.
                o = t->origin;
                p = t->path;
                // A file host's redirect: its headers already told what the file is.
                if (!f.etag.empty() && f.size) break;
                continue;
            }
            if (s == 200) {
                if (f.etag.empty()) f.etag = clean_etag(header(r->headers, "X-Linked-Etag"));
                // The plain ETag is used only when no linked tag came; for small files it is the
                // git hash that names the blob.
                if (f.etag.empty()) f.etag = clean_etag(header(r->headers, "ETag"));
                if (!f.size) f.size = number(header(r->headers, "X-Linked-Size")).value_or(0);
                if (!f.size) f.size = number(header(r->headers, "Content-Length")).value_or(0);
                if (commit_.empty()) commit_ = header(r->headers, "X-Repo-Commit");
                break;
            }
            const std::string code = header(r->headers, "X-Error-Code");
            if (s == 404 || code == "EntryNotFound") {
                // The first required file stands for the model: without config.json the name is
                // reported as unknown. For other files the caller is told that the file is absent.
                if (file == kRequired.front()) status_error(404, file, code);
                return std::nullopt;
            }
            // Server errors, a timeout (408) and rate limiting (429) may pass, so they are
            // retried. The remaining statuses would come back the same and are reported at once.
            if (s >= 500 || s == 408 || s == 429) {
                failure = "the hub answered " + std::to_string(s);
                break;
            }
            status_error(s, file, code);
        }
        if (failure.empty()) {
            // The tag becomes a file name under blobs, so it must be a plain path component. Size
            // 0 means that no header gave one, and without it neither resuming nor the final check
            // would work.
            if (!valid_part(f.etag) || f.size == 0)
                throw DownloadError(DownloadFault::service, "The hub named no size or checksum for " + file + " of " +
                                                                name_ + "; it cannot be checked, so it was not taken.");
            f.origin = o;
            f.path = p;
            f.send_token = o == endpoint_.origin();
            return f;
        }
        // Attempts count from 0, so retries = 3 allows four tries in all, and the message gives
        // that number.
        if (attempt >= o_.retries)
            throw DownloadError(DownloadFault::connection,
                                "Could not reach the hub at " + endpoint_.origin() + " for " + name_ + " (" + failure +
                                    ", " + std::to_string(attempt + 1) +
                                    " tries): check the network connection and try again.");
        wait_retry(attempt);
    }
}

// `force` skips only the interval test, for moments that must be shown, such as the start and end
// of a file. The speed sample is recorded either way.
void Downloader::report(bool force) {
    if (!o_.progress) return;
    const auto now = Clock::now();
    // The speed is taken over the last few seconds whatever the reporting interval.
    if (samples_.empty() || now - samples_.back().first >= std::chrono::milliseconds(100))
        samples_.emplace_back(now, fetched_);
    while (samples_.size() > 2 && now - samples_.front().first > std::chrono::seconds(3)) samples_.pop_front();
    if (!force && now - last_report_ < o_.progress_interval) return;
    last_report_ = now;
    DownloadProgress p;
    p.file = current_file_;
    // Capped at the total, so the figure shown cannot pass 100 %.
    p.done = std::min(total_, done_before_ + current_);
    p.total = total_;
    // The first call has just stored a sample, so front() exists. With 12 MB written between the
    // oldest sample and now, 3 s apart, the speed is 4 MB/s; below 0.05 s the quotient would be
    // noise and is left out.
    const double dt = std::chrono::duration<double>(now - samples_.front().first).count();
    if (dt > 0.05) p.bytes_per_second = static_cast<double>(fetched_ - samples_.front().second) / dt;
    o_.progress(p);
}

// SHA-256 of a large file against its LFS oid; a git-hashed small file by its size alone.
void Downloader::verify(const FileInfo& f, const fs::path& part) {
    std::error_code ec;
    const uint64_t size = fs::file_size(part, ec);
    std::string why;
    // The size is compared first because it is cheap and gives the clearer message; the hash is
    // computed only for a file of the right length.
    if (ec || size != f.size) {
        why = "it came with " + std::to_string(ec ? 0 : size) + " bytes instead of " + std::to_string(f.size);
    } else if (is_hex(f.etag, 64)) {
        std::ifstream in(part, std::ios::binary);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        std::vector<char> buf(1 << 20);
        // The last read is usually short and puts the stream into a failed state, yet gcount still
        // tells how many bytes arrived, so they are hashed before the loop ends.
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
            // Hashing a large file takes a while, so a stop is honoured between blocks of 1 MiB.
            // The whole partial stays on disk, and the next run verifies it without fetching it
            // again.
            if (stopped()) throw Cancelled{};
        }
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx.get(), md, &n);
        std::string hex;
        static const char* digits = "0123456789abcdef";
        for (unsigned i = 0; i < n; ++i) {
            // High half first, so the byte 0xaf gives "af". The digits are lower case, which is
            // why the announced hash is lowered before the comparison.
            hex += digits[md[i] >> 4];
            hex += digits[md[i] & 15];
        }
        std::string want = f.etag;
        std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
        if (hex != want) why = "its SHA-256 is not the one the hub announced";
    }
    if (!why.empty()) {
        // Deleted because a full-length but wrong file would be taken as complete by the next run
        // and fail the same way each time.
        fs::remove(part, ec);
        throw DownloadError(DownloadFault::mismatch, "The download of " + f.file + " of " + name_ +
                                                         " was damaged (" + why +
                                                         ") and was deleted; try again.");
    }
}

// Closes a file descriptor on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Leaves the file as blobs/ETAG or throws. The bytes go to ETAG.incomplete first and take the
// final name only after verify(), so a blob written here is complete. Two files with the same tag
// share one blob.
void Downloader::fetch(const FileInfo& f) {
    const fs::path blob = repo_ / "blobs" / f.etag;
    std::error_code ec;
    current_file_ = f.file;
    if (fs::is_regular_file(blob, ec) && fs::file_size(blob, ec) == f.size) {
        done_before_ += f.size;  // already fetched (by an earlier run or another tool)
        return;
    }
    const fs::path part = repo_ / "blobs" / (f.etag + ".incomplete");

    Fd out;
    // Opened without O_TRUNC: the existing bytes are what the download resumes from, and another
    // process may be writing them, which is known only after the lock below.
    out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (out.fd < 0) {
        const int e = errno;
        if (e == ENOSPC)
            throw DownloadError(DownloadFault::disk_full, "The disk holding " + repo_.string() +
                                                              " is full: free some space and try again.");
        throw DownloadError(DownloadFault::not_writable, "The model cache folder " + repo_.parent_path().string() +
                                                             " cannot be written (" + errno_text(e) +
                                                             "): set HF_HUB_CACHE (or HF_HOME) to a folder you can write.");
    }
    // The lock belongs to the open file and goes when Fd closes it, also after a crash. LOCK_NB
    // makes a second download fail at once instead of hanging.
    if (::flock(out.fd, LOCK_EX | LOCK_NB) != 0)
        throw DownloadError(DownloadFault::busy, "Another download of " + name_ +
                                                     " is under way; wait for it to finish or stop it first.");

    uint64_t most = 0;  // the largest the partial download has been
    for (int attempt = 0;; ++attempt) {
        struct stat st {};
        ::fstat(out.fd, &st);
        uint64_t have = static_cast<uint64_t>(st.st_size);
        // A partial longer than the announced size cannot be the beginning of this file, so the
        // fetch starts again from byte 0.
        if (have > f.size) {
            if (::ftruncate(out.fd, 0) != 0) have = 0;
            have = 0;
        }
        // Nothing is left to ask for, and a range starting at the file's end would be refused with
        // 416. The code after the loop checks the file and moves it into place.
        if (have == f.size) break;
        current_ = have;
        report(true);

        std::string o = f.origin, p = f.path;
        std::string failure;
        bool written_any = false;
        int status = 0;
        for (int hops = 0;; ++hops) {
            if (stopped()) throw Cancelled{};
            // The body gets no limit from the client, since the weights run to hundreds of
            // megabytes; the receiver below stops at the announced size instead.
            BoundedHttpClient client(o, AnswerBounds{kMaxHeaderBytes, SIZE_MAX});
            set_up(client, o_);
            httplib::Headers h;
            if (o == endpoint_.origin() && !token_.empty()) h.emplace("Authorization", "Bearer " + token_);
            h.emplace("Accept-Encoding", "identity");
            // With 1000 bytes on disk this sends "bytes=1000-", the rest of the file. A host that
            // ignores it answers 200 with the whole file, which is handled below.
            if (have > 0) h.emplace("Range", "bytes=" + std::to_string(have) + "-");
            int write_error = 0;
            status = 0;
            std::string error_code;
            std::string location;
            bool writing = false;
            auto r = with_stop(client, o_.stop, [&](httplib::ClientImpl& c) {
                return c.Get(
                    p, h,
                    [&](const httplib::Response& res) {
                        // Copied out because returning false from this handler makes the call end
                        // as an error, and the status could not be read from the result
                        // afterwards.
                        status = res.status;
                        error_code = header(res.headers, "X-Error-Code");
                        if (status >= 300 && status < 400) {
                            location = header(res.headers, "Location");
                            return false;
                        }
                        if (status == 206) {
                            // Only the range asked for is appended; anything else starts over.
                            const std::string cr = header(res.headers, "Content-Range");
                            if (cr.rfind("bytes " + std::to_string(have) + "-", 0) != 0) {
                                // A marker that is no real HTTP status: the answer was 206, but
                                // for a range other than the one asked for. Appending it would
                                // corrupt the file.
                                status = -206;
                                return false;
                            }
                        } else if (status == 200) {
                            // The whole file is coming, so the old bytes go first; otherwise a
                            // transfer cut short would leave new data followed by stale data that
                            // looks like progress.
                            if (have > 0 && ::ftruncate(out.fd, 0) != 0) {
                                write_error = errno;
                                return false;
                            }
                            have = 0;
                            current_ = 0;
                        } else {
                            return false;
                        }
                        // Sets the write position by hand: the file is not opened for appending,
                        // and truncating it does not move the offset, so writing on would leave a
                        // hole at the start.
                        if (::lseek(out.fd, static_cast<off_t>(have), SEEK_SET) < 0) {
                            write_error = errno;
                            return false;
                        }
                        writing = true;
                        return true;
                    },
                    [&](const char* data, size_t n) {
                        // Stopping inside the body matters for the large file, whose single
                        // request can last minutes.
                        if (!writing || stopped()) return false;
                        // Tested before writing: with 990 of 1000 bytes on disk, a block of 20 is
                        // refused whole, so current_ never passes f.size. The -1 is a marker, as
                        // real errno values are positive.
                        if (current_ + n > f.size) {  // more than announced: the check below says so
                            write_error = -1;
                            return false;
                        }
                        // write may take only part of the block or be interrupted by a signal, so
                        // the loop goes on with what remains.
                        while (n > 0) {
                            const ssize_t w = ::write(out.fd, data, n);
                            if (w < 0) {
                                if (errno == EINTR) continue;
                                write_error = errno;
                                return false;
                            }
                            data += w;
                            n -= static_cast<size_t>(w);
                            current_ += static_cast<uint64_t>(w);
                            fetched_ += static_cast<uint64_t>(w);
                            written_any = true;
                        }
                        report(false);
                        return true;
                    });
            });
            // Comes before the error handling because a stopped request also looks like a broken
            // one. The bytes written so far stay for the next run.
            if (stopped()) throw Cancelled{};
            // The partial is kept here, unlike in the next case, because its bytes are good and
            // only the room ran out. The amount named is what is still to come.
            if (write_error == ENOSPC || write_error == EDQUOT)
                throw DownloadError(DownloadFault::disk_full,
                                    "The disk holding " + repo_.string() + " is full: free " +
                                        size_text(f.size - current_) + " or more and try again; the " +
                                        size_text(current_) + " downloaded so far are kept and the download resumes.");
            if (write_error == -1) {
                ::ftruncate(out.fd, 0);
                throw DownloadError(DownloadFault::mismatch, "The hub sent more of " + f.file + " of " + name_ +
                                                                 " than it announced; the partial download was deleted, try again.");
            }
            if (write_error != 0)
                throw DownloadError(DownloadFault::not_writable, "Could not write " + part.string() + " (" +
                                                                     errno_text(write_error) + ").");
            if (status >= 300 && status < 400) {
                auto t = parse_redirect_target(o, location);
                const auto a = t ? parse_web_address(t->origin) : std::nullopt;
                if (!t || !a || !allowed_origin(*a))
                    throw DownloadError(DownloadFault::service,
                                        "The hub sent the download of " + f.file + " of " + name_ +
                                            " to an address that is not HTTPS; it was not followed.");
                if (hops >= 5)
                    throw DownloadError(DownloadFault::service,
                                        "The hub redirected " + f.file + " of " + name_ + " too many times.");
                // Only this branch goes round the inner loop again. A redirect is part of the same
                // try, and the new address gets the same Range header.
                o = t->origin;
                p = t->path;
                continue;
            }
            if (status == -206 || status == 416) {
                // The host does not resume where we stopped: start the file over.
                if (::ftruncate(out.fd, 0) != 0) {}
                failure = "the resumed answer did not fit the partial download on disk";
            } else if (status == 200 || status == 206) {
                // Brings the bytes to the disk before the rename below, so that after a power cut
                // the final name does not stand for a file whose data was lost.
                fsync(out.fd);
                ::fstat(out.fd, &st);
                // The length on disk decides, not the request's result: if every byte arrived, an
                // error at the closing of the connection does not matter.
                if (static_cast<uint64_t>(st.st_size) == f.size) {
                    // Moves the file from the current count to the finished one before hashing, so
                    // the progress neither drops nor counts it twice.
                    done_before_ += f.size;
                    current_ = 0;
                    verify(f, part);
                    // Both names lie in the same folder, so the rename is atomic and a reader of
                    // the cache sees either no blob or the whole one.
                    fs::rename(part, blob, ec);
                    if (ec)
                        throw DownloadError(DownloadFault::not_writable,
                                            "Could not move " + part.string() + " into place (" + ec.message() + ").");
                    report(true);
                    return;
                }
                // A transfer cut short is not fatal: the bytes stay, and the next try asks for the
                // remainder.
                failure = r ? "the answer ended early" : httplib::to_string(r.error());
            } else if (status == 404 || status == 401 || status == 403) {
                status_error(status, f.file, error_code);
            } else if (status >= 500 || status == 408 || status == 429) {
                failure = "the hub answered " + std::to_string(status);
            } else if (status != 0) {
                status_error(status, f.file, error_code);
            } else {
                // The status is still 0, so no answer arrived at all, as with a refused connection
                // or a timeout; the request's own error is the only explanation.
                failure = httplib::to_string(r.error());
            }
            break;
        }
        // Progress made counts as a fresh start of the tries: a long download over a flaky link
        // goes on as long as the partial download grows; a host that keeps sending the same bytes does not.
        ::fstat(out.fd, &st);
        // If tries end at 30, 50 and 70 MB, each sets a new high and the count starts over. A host
        // that ignores the range and always breaks off at 30 MB sets it once, and then the tries
        // run out.
        if (written_any && static_cast<uint64_t>(st.st_size) > most) attempt = 0;
        most = std::max(most, static_cast<uint64_t>(st.st_size));
        if (attempt >= o_.retries)
            throw DownloadError(DownloadFault::connection,
                                "The download of " + name_ + " was cut off (" + failure + ", " +
                                    std::to_string(attempt + 1) +
                                    " tries): check the network connection and try again; it resumes where it "
                                    "stopped.");
        wait_retry(attempt);
    }
    // The partial download was already whole.
    done_before_ += f.size;
    current_ = 0;
    // A file completed by an earlier run may have been stopped before or during its check, so it
    // is verified here like a fresh one.
    verify(f, part);
    fs::rename(part, blob, ec);
    if (ec)
        throw DownloadError(DownloadFault::not_writable,
                            "Could not move " + part.string() + " into place (" + ec.message() + ").");
}

// Everything that can be refused without the network comes first, then the questions to the hub,
// then the folders. An unknown or gated model therefore leaves no empty folders in the cache.
DownloadResult Downloader::run() {
    check_name(name_);
    DownloadResult result;
    // Comes before the offline test, so a model that is already complete is reported as there even
    // with HF_HUB_OFFLINE set.
    if (model_present(name_, o_.env)) {
        result.outcome = DownloadOutcome::already_there;
        result.snapshot = find_model(name_, o_.env).folder;
        result.model_bytes = model_bytes_on_disk(name_, o_.env);
        return result;
    }
    if (env_true(o_.env, "HF_HUB_OFFLINE"))
        throw DownloadError(DownloadFault::offline, "HF_HUB_OFFLINE is set, so " + name_ +
                                                        " cannot be downloaded: unset it, or put the model's files "
                                                        "in a folder and set whisper_model to it.");
    const std::string ep = env_value(o_.env, "HF_ENDPOINT").value_or("https://huggingface.co");
    auto a = parse_web_address(ep);
    if (!a || !allowed_origin(*a))
        throw DownloadError(DownloadFault::endpoint,
                            "HF_ENDPOINT (" + ep +
                                ") is no address the model can be fetched from: it takes https://host, or http:// "
                                "only to this machine.");
    endpoint_ = *a;
    token_ = token(o_.env);
    // The token goes into a header, where characters such as a line break cannot be sent; an empty
    // one is simply not used.
    if (!token_.empty() && !is_sendable_key(token_))
        throw DownloadError(DownloadFault::refused, "HF_TOKEN holds characters that cannot be sent in a request.");
    repo_ = model_cache_folder(name_, o_.env);

    try {
        std::vector<FileInfo> files;
        for (const auto& f : kRequired) files.push_back(*head(f));
        for (const auto& f : kOptional)
            if (auto i = head(f)) files.push_back(*i);
        const auto has = [&](const std::string& n) {
            return std::any_of(files.begin(), files.end(), [&](const FileInfo& f) { return f.file == n; });
        };
        // The same rule find_model applies, checked before the large download, since the engine
        // could not load the result.
        if (!has("tokenizer.json") && !(has("vocab.json") && has("merges.txt")))
            throw DownloadError(DownloadFault::service, name_ + " on the hub has no tokenizer files; it is not a "
                                                                "Whisper model Zuvo can run.");
        // When the hub sent no full commit hash, the revision's name takes its place as the
        // snapshot folder's name.
        if (!is_hex(commit_, 40)) commit_ = o_.revision;
        if (!valid_part(commit_))
            throw DownloadError(DownloadFault::service, "The hub named no revision of " + name_ + ".");
        // Summed before the first fetch so that the total shown stays fixed; files already in the
        // cache count as done when their turn comes.
        for (const auto& f : files) total_ += f.size;
        make_folders();
        for (const auto& f : files) fetch(f);

        const fs::path snap = repo_ / "snapshots" / commit_;
        std::error_code ec;
        fs::create_directories(snap, ec);
        for (const auto& f : files) {
            const fs::path link = snap / f.file;
            // create_symlink fails when the name exists, as it does after an earlier run that was
            // cut short, so the old link goes first.
            fs::remove(link, ec);
            // The target is relative to the link's own folder: from snapshots/COMMIT,
            // "../../blobs/ETAG" leads to the repository's blobs, so the links still hold when the
            // whole cache is moved.
            fs::create_symlink(fs::path("..") / ".." / "blobs" / f.etag, link, ec);
            if (ec)
                throw DownloadError(DownloadFault::not_writable,
                                    "Could not link " + link.string() + " (" + ec.message() + ").");
        }
        // refs/main last: until it names the snapshot, the lookup takes nothing half-laid.
        const fs::path ref = repo_ / "refs" / o_.revision;
        {
            // Written beside the ref and renamed over it, so a reader finds the old text or the
            // new one, not half of it. The block closes the stream before the rename.
            std::ofstream out(fs::path(ref.string() + ".tmp"), std::ios::trunc);
            out << commit_;
            if (!out.flush())
                throw DownloadError(DownloadFault::not_writable, "Could not write " + ref.string() + ".");
        }
        fs::rename(ref.string() + ".tmp", ref, ec);
        if (ec) throw DownloadError(DownloadFault::not_writable, "Could not write " + ref.string() + ".");
        result.snapshot = snap;
        result.model_bytes = total_;
        result.bytes_fetched = fetched_;
        current_file_.clear();
        report(true);
    } catch (const Cancelled&) {
        result.outcome = DownloadOutcome::cancelled;
        result.bytes_fetched = fetched_;
    }
    return result;
}

}  // namespace

// Must give the same folder name as find_model, or a finished download would not be found:
// "openai/whisper-base.en" becomes "models--openai--whisper-base.en". The index steps over the two
// dashes just inserted.
fs::path model_cache_folder(const std::string& name, const EnvLookup& env) {
    std::string flat = name;
    for (size_t i = 0; (i = flat.find('/', i)) != std::string::npos; i += 2) flat.replace(i, 1, "--");
    return hub_cache_folder(env) / ("models--" + flat);
}

DownloadResult download_model(const std::string& name, const DownloadOptions& options) {
    return Downloader(name, options).run();
}

// Adds up the files of the snapshot in use only; other revisions in the cache are not counted. A
// model that is absent or incomplete gives 0, as find_model throws for both.
uint64_t model_bytes_on_disk(const std::string& name, const EnvLookup& env) {
    try {
        const ModelFiles files = find_model(name, env);
        uint64_t total = 0;
        std::error_code ec;
        for (fs::directory_iterator it(files.folder, ec), end; !ec && it != end; it.increment(ec)) {
            const auto s = fs::file_size(it->path(), ec);  // follows the links into the blobs
            if (!ec) total += s;
            // The loop's condition tests ec, so without this one unreadable entry would end the
            // count early.
            ec.clear();
        }
        return total;
    } catch (const std::exception&) {
        return 0;
    }
}

// The name is checked first because it becomes part of a path that is deleted with everything
// below it; a folder setting such as ~/models/base is refused here. Blobs, refs and all snapshots
// go together, and a model that is not there is no error.
void remove_model(const std::string& name, const EnvLookup& env) {
    check_name(name);
    std::error_code ec;
    fs::remove_all(model_cache_folder(name, env), ec);
    if (ec)
        throw DownloadError(DownloadFault::not_writable,
                            "Could not remove " + model_cache_folder(name, env).string() + " (" + ec.message() + ").");
}

}  // namespace zuvo::whisper
