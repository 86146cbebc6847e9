#include "core/console_copy.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <streambuf>
#include <utility>
#include <vector>

#include "core/log_record.h"
#include "core/logger.h"
#include "base/text.h"

namespace zuvo {

namespace {

class PrintLogger : public std::streambuf {
public:
    PrintLogger(std::streambuf* original, std::string file_path)
        : original_stream(original), file_path_(std::move(file_path)) {}

    std::streambuf* const original_stream;

protected:
    // Unbuffered: every character reaches us, and is kept per thread until the stream flushes
    // (the streams are unit-buffered, so that is after every output operation). One flush is
    // one piece; one non-blank piece is one line in the file.
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (std::string* p = pending())
            *p += static_cast<char>(c);
        else
            write(std::string(1, static_cast<char>(c)));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (std::string* p = pending())
            p->append(s, static_cast<size_t>(n));
        else
            write(std::string(s, static_cast<size_t>(n)));
        return n;
    }
    int sync() override {
        std::string piece;
        if (std::string* p = pending()) piece.swap(*p);
        if (!piece.empty()) write(piece);
        try {
            original_stream->pubsync();
        } catch (...) {
        }
        return 0;
    }

private:
    // Per-thread pieces. At thread exit (and for the main thread before the streams' final flush)
    // the buffers are gone; from then on every call is a piece of its own.
    struct Pending {
        std::vector<std::pair<const PrintLogger*, std::string>> buffers;
        ~Pending();
    };
    static thread_local bool t_pending_gone;

    std::string* pending() {
        if (t_pending_gone) return nullptr;
        thread_local Pending p;
        for (auto& [owner, text] : p.buffers)
            if (owner == this) return &text;
        p.buffers.emplace_back(this, std::string());
        return &p.buffers.back().second;
    }

    void write(const std::string& message) {
        std::string trimmed = trim(message);
        if (trimmed.empty()) {
            // Blank pieces still reach the console (line ends), never the file.
            try {
                original_stream->sputn(message.data(), static_cast<std::streamsize>(message.size()));
            } catch (...) {
            }
            return;
        }
        try {
            if (original_stream->sputn(message.data(), static_cast<std::streamsize>(message.size())) !=
                static_cast<std::streamsize>(message.size()))
                return;
            original_stream->pubsync();
        } catch (...) {
            return;
        }
        append_log_record(file_path_, "INFO", trimmed);
    }

    std::string file_path_;
};

thread_local bool PrintLogger::t_pending_gone = false;
PrintLogger::Pending::~Pending() { t_pending_gone = true; }

struct StartupStreams {
    std::streambuf* out;
    std::streambuf* err;
};

// Process-lifetime objects are never destroyed: the standard streams are flushed after static
// destructors have run, and records may still arrive then.
StartupStreams& startup_streams() {
    static StartupStreams& s = *new StartupStreams{std::cout.rdbuf(), std::cerr.rdbuf()};
    return s;
}

// Kept alive for the whole process: other threads and earlier callers may still hold them.
std::vector<std::unique_ptr<PrintLogger>>& wrappers() {
    static auto& w = *new std::vector<std::unique_ptr<PrintLogger>>;
    return w;
}

// At exit the wrappers are destroyed with the other statics, but the streams are flushed once
// more afterwards (by every loaded library's stream initialiser, e.g. the HTTP library's): hand
// the streams back first.
void restore_console() {
    StartupStreams& s = startup_streams();
    std::cout.rdbuf(s.out);
    std::cerr.rdbuf(s.err);
}

}  // namespace

void remember_startup_streams() { startup_streams(); }

void install_console_copy(const std::string& log_path) {
    StartupStreams& s = startup_streams();
    // Libraries finalised after us (cpp-httplib, libjack through PortAudio) flush std::cout on
    // their way out: hand the streams back to the originals at exit.
    static const bool restore_registered = std::atexit(restore_console) == 0;
    (void)restore_registered;
    auto out = std::make_unique<PrintLogger>(s.out, log_path);
    auto err = std::make_unique<PrintLogger>(s.err, log_path);
    std::cout.rdbuf(out.get());
    std::cerr.rdbuf(err.get());
    std::cout.setf(std::ios::unitbuf);
    std::cerr.setf(std::ios::unitbuf);
    wrappers().push_back(std::move(out));
    wrappers().push_back(std::move(err));
}

std::ostream& original_stdout() {
    static std::ostream& s = *new std::ostream(startup_streams().out);
    return s;
}

std::ostream& original_stderr() {
    static std::ostream& s = *new std::ostream(startup_streams().err);
    return s;
}

}  // namespace zuvo
