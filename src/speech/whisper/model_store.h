#pragma once
// Bringing a Whisper model from the Hugging Face hub into the hub cache, laid out as the hub's own
// client keeps it (models--ORG--NAME/blobs, snapshots/REV links, refs/main), so Zuvo and Python
// tools share one copy. Every file is written under blobs/ETAG.incomplete and renamed into place
// only when its size and, for the large ones, its SHA-256 match what the hub announced; a part
// left by a cut connection, a Ctrl+C or a Cancel is resumed with a Range request next time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/paths.h"

namespace zuvo::whisper {

// The models offered in the windows and by --list-models, with what they cost and give.
struct KnownModel {
    std::string name;            // "openai/whisper-base.en"
    uint64_t download_bytes = 0; // the files the engine needs, as the hub serves them
    std::string note;            // a word on speed and accuracy on a 4-core laptop-class CPU
};
const std::vector<KnownModel>& known_models();

// "151 MB", "1.2 GB", "830 KB".
std::string size_text(uint64_t bytes);

struct DownloadProgress {
    std::string file;          // the file being fetched ("model.safetensors")
    uint64_t done = 0;         // bytes of the whole model on disk, parts included
    uint64_t total = 0;        // bytes of the whole model
    double bytes_per_second = 0;  // over the last few seconds
};

struct DownloadOptions {
    EnvLookup env = process_env();
    std::string revision = "main";
    // Raised from any thread: the download ends within a fraction of a second, keeping its part.
    const std::atomic<bool>* stop = nullptr;
    // Called on the downloading thread, at most every `progress_interval` and once at the end.
    std::function<void(const DownloadProgress&)> progress;
    std::chrono::milliseconds progress_interval{100};
    // A cut connection or a 5xx answer is tried again this many times, waiting between tries.
    int retries = 4;
    std::chrono::milliseconds retry_wait{1000};
    std::chrono::milliseconds connect_timeout{10000};
    // No byte for this long counts as a cut connection.
    std::chrono::milliseconds read_timeout{60000};
};

enum class DownloadFault {
    name,        // not ORG/NAME
    offline,     // HF_HUB_OFFLINE is set
    endpoint,    // HF_ENDPOINT is no usable address
    not_found,   // 404: the hub has no such model
    refused,     // 401/403: gated or private, a token is needed
    connection,  // cut connections or 5xx answers past the retries
    mismatch,    // size or checksum not as announced; the partial download was deleted
    disk_full,
    not_writable,  // the cache folder cannot be written
    busy,        // another download of the same file runs
    service,     // any other answer
};

// What went wrong, as a sentence the user can act on. Never holds the token.
class DownloadError : public std::runtime_error {
public:
    DownloadError(DownloadFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
    DownloadFault fault() const { return fault_; }

private:
    DownloadFault fault_;
};

enum class DownloadOutcome { downloaded, already_there, cancelled };

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::downloaded;
    std::filesystem::path snapshot;  // the model's folder (empty when cancelled)
    uint64_t bytes_fetched = 0;      // over the network in this call
    uint64_t model_bytes = 0;
};

// Downloads `name` ("openai/whisper-base") from $HF_ENDPOINT (else https://huggingface.co) into
// hub_cache_folder(env). Returns at once when the model is already complete there. The token
// ($HF_TOKEN, else the file $HF_HOME/token) goes only to the endpoint's own host. Throws
// DownloadError; nothing half-written is left where the engine would take it for a model.
DownloadResult download_model(const std::string& name, const DownloadOptions& options);

// The bytes the model's snapshot takes on disk (its blobs), 0 when absent.
uint64_t model_bytes_on_disk(const std::string& name, const EnvLookup& env);

// Deletes the model's folder from the hub cache (all its revisions and parts). Throws
// DownloadError when it cannot.
void remove_model(const std::string& name, const EnvLookup& env);

// The folder of `name` in the hub cache (models--ORG--NAME), whether present or not.
std::filesystem::path model_cache_folder(const std::string& name, const EnvLookup& env);

}  // namespace zuvo::whisper
