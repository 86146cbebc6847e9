#include "store/phrase_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/logger.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"

namespace zuvo {
namespace {

// One phrase per line: its line breaks, tabs and backslashes are written as \n, \t and \\.
std::string escape_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& names) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
    return joined;
}

std::string phrases_word(size_t n) { return std::to_string(n) + (n == 1 ? " phrase" : " phrases"); }

}  // namespace

PhraseWriter::PhraseWriter(std::shared_ptr<Database> database, Report report, PhraseWriterOptions options)
    : database_(std::move(database)), report_(std::move(report)), options_(std::move(options)) {
    unsaved_file_ = options_.unsaved_file.empty() ? database_->db_path().parent_path() / "unsaved_phrases.txt"
                                                  : options_.unsaved_file;
    thread_ = std::thread([this] {
        run();
        {
            std::lock_guard lock(mutex_);
            thread_done_ = true;
        }
        changed_.notify_all();
    });
}

PhraseWriter::~PhraseWriter() { close(); }

void PhraseWriter::add(const std::string& text, std::vector<std::string> application_names, TimePoint at,
                       std::function<void()> after) {
    if (is_blank(text)) return;
    queue({text, std::move(application_names), at, std::move(after)});
}

uint64_t PhraseWriter::add_awaiting_names(const std::string& text, TimePoint at, std::function<void()> after) {
    if (is_blank(text)) return 0;
    Phrase phrase{text, {}, at, std::move(after)};
    phrase.names_pending = true;
    return queue(std::move(phrase));
}

uint64_t PhraseWriter::queue(Phrase phrase) {
    const std::string text = phrase.text;
    bool behind_failure = false;
    bool closed = false;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        closed = closed_;
        if (!closed) {
            // The store refuses already: this phrase waits too, and the user hears so now.
            behind_failure = failing_;
            phrase.failure_reported = behind_failure;
            if (phrase.names_pending) ticket = phrase.ticket = ++last_ticket_;
            queue_.push_back(std::move(phrase));
        }
    }
    if (closed) {
        std::deque<Phrase> one;
        one.push_back(std::move(phrase));
        write_unsaved(std::move(one));
        return 0;
    }
    changed_.notify_all();
    if (behind_failure && report_)
        report_("Phrase not stored yet (the store still refuses phrases): \"" + text +
                "\". It is kept and stored as soon as the store accepts it.");
    return ticket;
}

void PhraseWriter::set_application_names(uint64_t ticket, std::vector<std::string> names) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Phrase& p) { return p.ticket == ticket; });
        if (it == queue_.end() || !it->names_pending) return;
        it->application_names = std::move(names);
        it->names_pending = false;
    }
    changed_.notify_all();
}

bool PhraseWriter::wait_until_stored(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return queue_.empty(); });
}

void PhraseWriter::run() {
    auto retry_wait = options_.first_retry_wait;
    bool recovered_message_due = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A phrase waiting for its application names holds up the ones behind it; a close waits
        // for them as it waits for a save under way.
        changed_.wait(lock, [&] {
            return cancel_.load() || (queue_.empty() ? closing_ : !queue_.front().names_pending);
        });
        if (queue_.empty() || cancel_.load()) return;  // closing with nothing left, or given up
        // The phrase stays queued while it is being saved, so a close meanwhile still finds it.
        const Phrase phrase = queue_.front();
        lock.unlock();
        const auto failure = database_->save_speech_at(phrase.text, phrase.application_names, phrase.at, &cancel_);
        if (phrase.after) {
            try {
                phrase.after();
            } catch (...) {
                // Work that rides along with a phrase reports its own failures.
            }
        }
        lock.lock();
        queue_.front().after = nullptr;  // still this phrase: only this thread takes phrases out
        if (!failure) {
            failing_ = false;
            retry_wait = options_.first_retry_wait;
            if (recovered_message_due && queue_.size() == 1) {
                // Said before the last phrase leaves the queue, so whoever waits for it hears it first.
                recovered_message_due = false;
                if (report_) {
                    lock.unlock();
                    report_("The store accepts phrases again: every phrase that waited is stored.");
                    lock.lock();
                }
            }
            queue_.pop_front();
            changed_.notify_all();
            continue;
        }
        // Given up by a close that could not wait: the phrase goes to the unsaved file.
        if (cancel_.load()) return;
        failing_ = true;
        recovered_message_due = true;
        const bool tell = !queue_.front().failure_reported;
        queue_.front().failure_reported = true;
        // Phrases that came in while this one was still on its way wait behind it: the user hears
        // of each of them too, once.
        std::vector<std::string> behind;
        for (auto it = std::next(queue_.begin()); it != queue_.end(); ++it) {
            if (it->failure_reported) continue;
            it->failure_reported = true;
            behind.push_back(it->text);
        }
        if ((tell || !behind.empty()) && report_) {
            lock.unlock();
            if (tell)
                report_("Phrase not stored yet (" + *failure + "): \"" + phrase.text +
                        "\". It is kept and stored as soon as the store accepts it.");
            for (const auto& text : behind)
                report_("Phrase not stored yet (the store still refuses phrases): \"" + text +
                        "\". It is kept and stored as soon as the store accepts it.");
            lock.lock();
        }
        // At close, a store that has just refused gets no further wait: the rest goes to the file.
        if (closing_) return;
        changed_.wait_for(lock, retry_wait, [&] { return closing_; });
        if (closing_) return;
        retry_wait = std::min(retry_wait * 2, options_.longest_retry_wait);
    }
}

void PhraseWriter::close() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        closing_ = true;
    }
    changed_.notify_all();
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, options_.close_wait, [&] { return thread_done_; })) cancel_ = true;
    }
    changed_.notify_all();  // wakes a writer that waits for application names
    if (thread_.joinable()) thread_.join();
    std::deque<Phrase> rest;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        rest.swap(queue_);
        failing_ = false;
    }
    changed_.notify_all();
    if (!rest.empty()) write_unsaved(std::move(rest));
}

void PhraseWriter::tell(const std::string& message, const char* level) {
    // The report reaches the log file by itself.
    if (report_) report_(message);
    else log(message, level);
}

void PhraseWriter::write_unsaved(std::deque<Phrase> phrases) {
    // Opened without waiting and only as a regular file: a pipe at the path must not hold up
    // quitting, the moment these phrases are saved.
    auto append_to = [&](const std::filesystem::path& file) -> bool {
        try {
            create_private_file(file);
            if (auto sentence = make_private(file)) tell(*sentence, "WARNING");
            RegularFile out = RegularFile::open(file, RegularFile::Mode::append);
            std::ostringstream text;
            if (out.size() == 0)
                text << "# Phrases Zuvo could not store in its store. One per line: time, open applications and "
                        "text, separated by tabs; \\n, \\t and \\\\ in the text stand for a line break, a tab and a "
                        "backslash.\n";
            for (const auto& p : phrases)
                text << format_store_timestamp(p.at) << '\t' << escape_line(join(p.application_names)) << '\t'
                     << escape_line(p.text) << '\n';
            out.append(text.str());
            return true;
        } catch (const FileRefused& e) {
            tell(std::string("Unsaved phrases: ") + e.what(), "ERROR");
            return false;
        }
    };
    std::vector<std::filesystem::path> places = {unsaved_file_};
    try {
        // The per-user data folder, when the store's own folder refuses the file.
        auto fallback = ensure_user_data_dir() / unsaved_file_.filename();
        if (fallback != unsaved_file_) places.push_back(fallback);
    } catch (const std::exception&) {
    }
    for (const auto& place : places) {
        if (append_to(place)) {
            const std::string message = phrases_word(phrases.size()) + " could not be stored in " +
                                        database_->db_path().string() + " and " +
                                        (phrases.size() == 1 ? "was" : "were") + " appended to " + place.string() +
                                        ".";
            tell(message, "WARNING");
            return;
        }
    }
    // Nowhere to write: the phrases go into the report, which the log file keeps as well.
    std::string message = phrases_word(phrases.size()) + " could not be stored and " + unsaved_file_.string() +
                          " could not be written; here they are:";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "\n" + std::string.
    for (const auto& p : phrases) message.append("\n").append(format_store_timestamp(p.at)).append(" ").append(p.text);
    tell(message, "ERROR");
}

}  // namespace zuvo
