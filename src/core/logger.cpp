#include "core/logger.h"

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <QtGlobal>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "core/clock.h"
#include "core/paths.h"
#include "core/text.h"

#if defined(__GLIBC__) || defined(__APPLE__)
#include <cxxabi.h>
#include <execinfo.h>
#define ZUVO_HAVE_BACKTRACE 1
#endif

namespace fs = std::filesystem;

namespace zuvo {

namespace {

// ---------------------------------------------------------------- levels

struct Level {
    spdlog::level::level_enum spd;
    const char* name;
};

Level map_level(const std::string& given) {
    std::string u = given;
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == "DEBUG") return {spdlog::level::debug, "DEBUG"};
    if (u == "WARNING") return {spdlog::level::warn, "WARNING"};
    if (u == "ERROR") return {spdlog::level::err, "ERROR"};
    if (u == "CRITICAL") return {spdlog::level::critical, "CRITICAL"};
    return {spdlog::level::info, "INFO"};
}

// Prints our level names (spdlog's own are "warning", "error", ... in other spellings).
class LevelNameFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const char* name = "INFO";
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::warn: name = "WARNING"; break;
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::critical: name = "CRITICAL"; break;
            default: break;
        }
        dest.append(name, name + std::strlen(name));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

thread_local bool t_channel_failed = false;

struct Channel {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist;
    std::shared_ptr<spdlog::logger> logger;
};

// Process-lifetime objects are never destroyed: the standard streams are flushed after static
// destructors have run, and records may still arrive then.
Channel& channel() {
    static Channel& c = *new Channel([] {
        Channel ch;
        ch.dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        ch.logger = std::make_shared<spdlog::logger>("app_logger", ch.dist);
        ch.logger->set_level(spdlog::level::debug);
        ch.logger->flush_on(spdlog::level::trace);
        ch.logger->set_error_handler([](const std::string&) { t_channel_failed = true; });
        return ch;
    }());
    return c;
}

std::string now_text() { return format_local_seconds(std::chrono::system_clock::now()); }

// Appends one line in its own open/append/close. Returns false on any failure.
bool append_line(const std::string& path, const std::string& line) {
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}


// ---------------------------------------------------------------- call stacks

std::string demangle(const char* name) {
#ifdef ZUVO_HAVE_BACKTRACE
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && d) {
        std::string r(d);
        std::free(d);
        return r;
    }
#endif
    return name;
}

std::string call_stack(int skip) {
    std::ostringstream out;
    out << "Call stack (most recent call first):\n";
#ifdef ZUVO_HAVE_BACKTRACE
    void* frames[64];
    int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    for (int i = skip; i < n; ++i) {
        std::string line = symbols ? symbols[i] : "?";
        // "binary(mangled+0x1f) [0x...]": show the demangled function where there is one.
        auto open = line.find('(');
        auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            line = line.substr(0, open + 1) + demangle(mangled.c_str()) + line.substr(plus);
        }
        out << "  #" << (i - skip) << " " << line << "\n";
    }
    std::free(symbols);
#else
    out << "  (not available on this system)\n";
#endif
    return out.str();
}

// ---------------------------------------------------------------- console copy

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
        append_line(file_path_, now_text() + " - INFO - " + trimmed + "\n");
    }

    std::string file_path_;
};

thread_local bool PrintLogger::t_pending_gone = false;
PrintLogger::Pending::~Pending() { t_pending_gone = true; }

struct StartupStreams {
    std::streambuf* out;
    std::streambuf* err;
};

StartupStreams& startup_streams() {
    static StartupStreams& s = *new StartupStreams{std::cout.rdbuf(), std::cerr.rdbuf()};
    return s;
}

std::mutex& g_install_mutex = *new std::mutex;
// Kept alive for the whole process: other threads and earlier callers may still hold them.
auto& g_wrappers = *new std::vector<std::unique_ptr<PrintLogger>>;
auto& g_loggers = *new std::vector<std::unique_ptr<FileLogger>>;
FileLogger* g_current = nullptr;

void qt_message_handler(QtMsgType, const QMessageLogContext&, const QString& msg) {
    std::cerr << msg.toStdString() << std::endl;
}

// At exit the wrappers are destroyed with the other statics, but the streams are flushed once
// more afterwards (by every loaded library's stream initialiser, e.g. the HTTP library's): hand
// the streams back first.
void restore_console() {
    StartupStreams& s = startup_streams();
    std::cout.rdbuf(s.out);
    std::cerr.rdbuf(s.err);
}

void install_console_copy(const std::string& path) {
    StartupStreams& s = startup_streams();
    // Libraries finalised after us (cpp-httplib, libjack through PortAudio) flush std::cout on
    // their way out: hand the streams back to the originals at exit.
    static const bool restore_registered = std::atexit(restore_console) == 0;
    (void)restore_registered;
    auto out = std::make_unique<PrintLogger>(s.out, path);
    auto err = std::make_unique<PrintLogger>(s.err, path);
    std::cout.rdbuf(out.get());
    std::cerr.rdbuf(err.get());
    std::cout.setf(std::ios::unitbuf);
    std::cerr.setf(std::ios::unitbuf);
    g_wrappers.push_back(std::move(out));
    g_wrappers.push_back(std::move(err));
    qInstallMessageHandler(qt_message_handler);
}

// ---------------------------------------------------------------- unhandled failures

std::atomic<bool> g_handling{false};

void default_report(const std::string& report) {
    // What the platform would print, a line at a time; the console copy records each as an INFO line.
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        end = end == std::string::npos ? report.size() : end + 1;
        std::cerr << report.substr(start, end - start);
        start = end;
    }
    std::cerr.flush();
}

void exception_handler() {
    if (!g_handling.exchange(true)) {
        std::string report;
        try {
            std::exception_ptr e = std::current_exception();
            report = e ? failure_report(e) : std::string("terminate called without an active exception\n") + call_stack(1);
        } catch (...) {
            report = "unknown failure\n";
        }
        zuvo::log("UNHANDLED EXCEPTION:\n" + report, "ERROR");
        default_report(report);
    }
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (segmentation fault)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
        default: return "fatal signal";
    }
}

// What a fatal-signal handler needs, prepared beforehand: inside the handler only
// async-signal-safe calls are made (no allocation, no locks), so a crash inside the allocator or
// a log write cannot hang the process instead of ending it.
char g_crash_log_path[4096] = {0};
long g_utc_offset_seconds = 0;

size_t append_text(char* buf, size_t pos, size_t cap, const char* text) {
    while (*text && pos + 1 < cap) buf[pos++] = *text++;
    return pos;
}

size_t append_digits(char* buf, size_t pos, size_t cap, long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width && n < 20) digits[n++] = '0';
    while (n > 0 && pos + 1 < cap) buf[pos++] = digits[--n];
    return pos;
}

// "YYYY-MM-DD HH:MM:SS" of local time, computed by hand (localtime may take locks).
size_t append_crash_time(char* buf, size_t pos, size_t cap) {
    long t = static_cast<long>(::time(nullptr)) + g_utc_offset_seconds;
    long days = t / 86400, secs = t % 86400;
    if (secs < 0) secs += 86400, --days;
    // Civil date from days since 1970-01-01.
    long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    pos = append_digits(buf, pos, cap, y, 4);
    pos = append_text(buf, pos, cap, "-");
    pos = append_digits(buf, pos, cap, m, 2);
    pos = append_text(buf, pos, cap, "-");
    pos = append_digits(buf, pos, cap, d, 2);
    pos = append_text(buf, pos, cap, " ");
    pos = append_digits(buf, pos, cap, secs / 3600, 2);
    pos = append_text(buf, pos, cap, ":");
    pos = append_digits(buf, pos, cap, secs / 60 % 60, 2);
    pos = append_text(buf, pos, cap, ":");
    return append_digits(buf, pos, cap, secs % 60, 2);
}

void fatal_signal_handler(int sig) {
    if (!g_handling.exchange(true)) {
        char head[512];
        size_t n = append_crash_time(head, 0, sizeof head);
        n = append_text(head, n, sizeof head, " - ERROR - UNHANDLED EXCEPTION:\nFatalSignal: ");
        n = append_text(head, n, sizeof head, signal_name(sig));
        n = append_text(head, n, sizeof head, "\nCall stack (most recent call first):\n");
        void* frames[64];
        int count = 0;
#ifdef ZUVO_HAVE_BACKTRACE
        count = backtrace(frames, 64);
#endif
        int fd = g_crash_log_path[0] ? ::open(g_crash_log_path, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
        for (int out : {fd, 2}) {
            if (out < 0) continue;
            ssize_t written = ::write(out, head, n);
            (void)written;
#ifdef ZUVO_HAVE_BACKTRACE
            backtrace_symbols_fd(frames, count, out);
#endif
        }
        if (fd >= 0) ::close(fd);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_hook(const std::string& log_path) {
    std::set_terminate(exception_handler);
    std::snprintf(g_crash_log_path, sizeof g_crash_log_path, "%s", log_path.c_str());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_utc_offset_seconds = local.tm_gmtoff;
#ifdef ZUVO_HAVE_BACKTRACE
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside a handler
#endif
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_handler = fatal_signal_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

// ---------------------------------------------------------------- public

LogLocation LogLocation::current() {
    LogLocation l;
    l.executable_dir = zuvo::program_dir();
    l.program_dir = l.executable_dir;
    l.packaged = is_packaged_at(l.executable_dir);
    l.data_dir = [] { return ensure_user_data_dir(); };
    return l;
}

fs::path choose_log_path(const std::string& log_filename, const LogLocation& where) {
    fs::path path;
    if (where.packaged) {
        bool writable = false;
        try {
            fs::path probe = where.executable_dir / ".zuvo_log_test";
            {
                std::ofstream touch(probe, std::ios::app);
                writable = touch.good();
            }
            if (writable) {
                std::error_code ec;
                writable = fs::remove(probe, ec) && !ec;
            }
        } catch (...) {
            writable = false;
        }
        path = writable ? where.executable_dir / log_filename : where.data_dir() / log_filename;
    } else {
        path = where.program_dir / log_filename;
    }
    path = fs::absolute(path);
    fs::create_directories(path.parent_path());
    return path;
}

std::string failure_report(const std::exception& failure) {
    return call_stack(3) + demangle(typeid(failure).name()) + ": " + failure.what() + "\n";
}

std::string failure_report(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failure_report(e);
    } catch (...) {
#ifdef ZUVO_HAVE_BACKTRACE
        const std::type_info* t = abi::__cxa_current_exception_type();
        return call_stack(2) + (t ? demangle(t->name()) : std::string("unknown")) + ": (no message)\n";
#else
        return call_stack(2) + "unknown: (no message)\n";
#endif
    }
    return "unknown: (no failure)\n";
}

FileLogger::FileLogger(std::string log_filename) : log_filename_(std::move(log_filename)) {
    init(LogLocation::current());
}

FileLogger::FileLogger(std::string log_filename, const LogLocation& where)
    : log_filename_(std::move(log_filename)) {
    init(where);
}

void FileLogger::init(const LogLocation& where) {
    log_file_path_ = choose_log_path(log_filename_, where).string();

    // Open the sink first: a file that cannot be opened fails construction.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file_path_, false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S - %* - %v");
    sink->set_formatter(std::move(formatter));
    sink->set_level(spdlog::level::debug);
    Channel& ch = channel();
    ch.dist->set_sinks({sink});

    const std::string rule(80, '=');
    log(rule);
    log("Application started");
    log("Log file location: " + log_file_path_);
    log("Platform: " + os_name());
    log(where.packaged ? "Running as executable: " + executable_path().string() : std::string("Running as script"));
    log(rule);

    std::lock_guard lock(g_install_mutex);
    install_hook(log_file_path_);
    install_console_copy(log_file_path_);
}

void FileLogger::log(const std::string& message, const std::string& level) const {
    try {
        Level l = map_level(level);
        t_channel_failed = false;
        channel().logger->log(l.spd, spdlog::string_view_t(message.data(), message.size()));
        if (!t_channel_failed) return;
    } catch (...) {
    }
    try {
        append_line(log_file_path_, now_text() + " - " + level + " - " + message + "\n");
    } catch (...) {
    }
}

void FileLogger::log_exception(const std::exception& failure, const std::string& context) const {
    std::string message;
    try {
        message = "Exception in " + context + ":\n" + failure_report(failure);
    } catch (...) {
        try {
            message = "Exception in " + context + ": " + failure.what();
        } catch (...) {
            return;
        }
    }
    log(message, "ERROR");
}

void FileLogger::log_exception(std::exception_ptr failure, const std::string& context) const {
    std::string message;
    try {
        message = "Exception in " + context + ":\n" + failure_report(failure);
    } catch (...) {
        message = "Exception in " + context + ": unknown failure";
    }
    log(message, "ERROR");
}

FileLogger& initialize_logging_at(const std::string& log_filename, const LogLocation& where) {
    startup_streams();  // remember the streams the process started with before anything wraps them
    auto logger = std::make_unique<FileLogger>(log_filename, where);
    std::lock_guard lock(g_install_mutex);
    g_loggers.push_back(std::move(logger));
    g_current = g_loggers.back().get();
    return *g_current;
}

FileLogger& initialize_logging(const std::string& log_filename) {
    return initialize_logging_at(log_filename, LogLocation::current());
}

FileLogger& get_logger() {
    static std::mutex& first_use = *new std::mutex;  // two threads asking first build one logger, not two
    std::lock_guard guard(first_use);
    {
        std::lock_guard lock(g_install_mutex);
        if (g_current) return *g_current;
    }
    return initialize_logging();
}

void log(const std::string& message, const std::string& level) {
    try {
        get_logger().log(message, level);
    } catch (...) {
    }
}

void log_exception(const std::exception& failure, const std::string& context) {
    try {
        get_logger().log_exception(failure, context);
    } catch (...) {
    }
}

void log_exception(std::exception_ptr failure, const std::string& context) {
    try {
        get_logger().log_exception(failure, context);
    } catch (...) {
    }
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
