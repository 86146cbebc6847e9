#pragma once
// Stores dictated phrases on a thread of its own, so that whoever hands a phrase over never waits
// for the store. Phrases are stored one at a time in the order they came; a failed save is tried
// again, later phrases waiting behind it. When the writer is closed, every phrase it could not
// store is appended to a text file beside the store, so no phrase is lost.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "store/database.h"

namespace zuvo {

struct PhraseWriterOptions {
    // Waits before the next attempt after a failure: doubling from the first to the longest.
    std::chrono::milliseconds first_retry_wait{1000};
    std::chrono::milliseconds longest_retry_wait{30000};
    // Where unsaved phrases go at close; empty: "unsaved_phrases.txt" beside the store file.
    std::filesystem::path unsaved_file;
    // How long a close lets a save that is waiting for a busy store go on before giving it up
    // (the phrase then goes to the unsaved file): quitting must not wait for a locked store.
    std::chrono::milliseconds close_wait{1500};
};

class PhraseWriter {
public:
    using Report = std::function<void(const std::string&)>;

    // `report` takes sentences for the user, from any thread.
    PhraseWriter(std::shared_ptr<Database> database, Report report, PhraseWriterOptions options = {});
    ~PhraseWriter();  // closes
    PhraseWriter(const PhraseWriter&) = delete;
    PhraseWriter& operator=(const PhraseWriter&) = delete;

    // Queues a phrase spoken at `at`; returns at once. Blank phrases are dropped. After close the
    // phrase goes straight to the unsaved file. `after` runs on the writer's thread once the
    // first attempt to store the phrase is over, whatever its outcome (work that may wait for the
    // store as well, kept off the caller's thread); it is dropped when the writer closes first.
    void add(const std::string& text, std::vector<std::string> application_names, TimePoint at,
             std::function<void()> after = {});
    // As add, for a phrase whose application names are still being gathered: it is stored once
    // set_application_names brings them, and phrases after it wait behind it. Returns the ticket
    // to bring them with; 0 when the phrase was not queued (blank, or the writer is closed: then it
    // went to the unsaved file without names). At close, a phrase still waiting for its names gets
    // `close_wait`, then goes to the unsaved file without them.
    uint64_t add_awaiting_names(const std::string& text, TimePoint at, std::function<void()> after = {});
    // The names of the phrase with this ticket; nothing when it is no longer queued. Any thread.
    void set_application_names(uint64_t ticket, std::vector<std::string> names);

    // Blocks until every phrase handed over so far is stored (true) or the time is up (false).
    bool wait_until_stored(std::chrono::milliseconds limit);

    // Stores what the store accepts without waiting again after a failure (a save under way gets
    // `close_wait`), then appends every phrase still unsaved to the unsaved file and says so.
    // Idempotent.
    void close();

    std::filesystem::path unsaved_file() const { return unsaved_file_; }

private:
    struct Phrase {
        std::string text;
        std::vector<std::string> application_names;
        TimePoint at;
        std::function<void()> after;
        bool failure_reported = false;
        uint64_t ticket = 0;
        bool names_pending = false;
    };

    uint64_t queue(Phrase phrase);

    void run();
    void write_unsaved(std::deque<Phrase> phrases);
    void tell(const std::string& message, const char* level);

    std::shared_ptr<Database> database_;
    Report report_;
    PhraseWriterOptions options_;
    std::filesystem::path unsaved_file_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Phrase> queue_;
    uint64_t last_ticket_ = 0;
    bool failing_ = false;  // the phrase at the front has failed and waits for its next attempt
    bool closing_ = false;
    bool closed_ = false;
    bool thread_done_ = false;
    std::atomic<bool> cancel_{false};  // gives up the save under way
    std::thread thread_;
};

}  // namespace zuvo
