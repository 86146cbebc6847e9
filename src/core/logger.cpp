/*
 * Sends log records to a file through one process-wide spdlog channel and falls back to a direct
 * append when that channel fails. Building a FileLogger picks the path, points the channel at the
 * new file, writes a start banner, then installs the crash handler and the console copy. The free
 * functions find the current logger through get_logger, which builds one on first use, and swallow
 * whatever is thrown. Since the channel is shared, an older logger's records also land in the
 * newest file; its own path serves only as the fallback.
 */
#include "core/logger.h"

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "core/console_copy.h"
#include "core/crash_handler.h"
#include "core/log_record.h"
#include "core/paths.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace zuvo {

namespace {

// ---------------------------------------------------------------- levels

struct Level {
    spdlog::level::level_enum spd;
    const char* name;
};

// Case is ignored and an unknown name becomes INFO: "warning" gives WARNING, but "warn" gives
// INFO.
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
    // spdlog clones a pattern formatter together with its custom flags, so each copy needs a flag
    // object of its own.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

// Set by the channel's error handler, which runs on the thread that is logging. Being per thread,
// it tells write_record about its own call and not about another thread's failure.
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
        // Trace is the lowest level, so every record is flushed at once and a write error shows up
        // during the call that caused it.
        ch.logger->flush_on(spdlog::level::trace);
        // spdlog catches a sink's exceptions itself and reports them here, so without this flag
        // write_record would take a failed write for a success.
        ch.logger->set_error_handler([](const std::string&) { t_channel_failed = true; });
        return ch;
    }());
    return c;
}

// Guards g_loggers and g_current, and the installation of the handlers in init. It is not
// recursive.
std::mutex& g_install_mutex = *new std::mutex;
// Kept alive for the whole process: earlier callers may still hold them.
auto& g_loggers = *new std::vector<std::unique_ptr<FileLogger>>;
// Points at an object owned by g_loggers; growth of the vector moves the unique_ptrs, not the
// loggers, so the pointer stays valid.
FileLogger* g_current = nullptr;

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

// A packaged program logs beside its executable if a probe file can be created and removed there,
// otherwise in the data folder; an unpackaged one uses program_dir.
fs::path choose_log_path(const std::string& log_filename, const LogLocation& where) {
    fs::path path;
    if (where.packaged) {
        bool writable = false;
        try {
            fs::path probe = where.executable_dir / ".zuvo_log_test";
            try {
                RegularFile::open(probe, RegularFile::Mode::append);
                writable = true;
            } catch (const FileRefused&) {
                writable = false;
            }
            if (writable) {
                std::error_code ec;
                // remove returns false without an error when nothing was there, so both results
                // must be good.
                writable = fs::remove(probe, ec) && !ec;
            }
        } catch (...) {
            writable = false;
        }
        // data_dir is called only when it is needed, because calling it may create the folder.
        path = writable ? where.executable_dir / log_filename : where.data_dir() / log_filename;
    } else {
        path = where.program_dir / log_filename;
    }
    // Made absolute so that a later change of working directory cannot redirect the fallback
    // appends, which reopen the file by path.
    path = fs::absolute(path);
    fs::create_directories(path.parent_path());
    return path;
}

FileLogger::FileLogger(std::string log_filename) : log_filename_(std::move(log_filename)) {
    init(LogLocation::current());
}

FileLogger::FileLogger(std::string log_filename, const LogLocation& where)
    : log_filename_(std::move(log_filename)) {
    init(where);
}

namespace {
void write_record(const std::string& fallback, const std::string& message, const std::string& level);
}  // namespace

void FileLogger::init(const LogLocation& where) {
    log_file_path_ = choose_log_path(log_filename_, where).string();

    // Whatever stands at the path is checked before the sink opens it, which would wait for ever
    // on a named pipe; a file that cannot be opened fails construction, naming it.
    create_private_file(log_file_path_);
    const auto tightened = make_private(log_file_path_);
    RegularFile::open(log_file_path_, RegularFile::Mode::append);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file_path_, false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    // The flag must be added before set_pattern, which looks up custom flags while it parses the
    // pattern. The layout matches append_log_record, so fallback lines look the same.
    formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S - %* - %v");
    sink->set_formatter(std::move(formatter));
    sink->set_level(spdlog::level::debug);
    Channel& ch = channel();
    // Replaces the previous sink, so from here on every logger writes to this file.
    ch.dist->set_sinks({sink});

    const std::string rule(80, '=');
    // These calls use the member log: the free one would go through get_logger, which may be
    // waiting for this very construction while holding its lock.
    log(rule);
    log("Application started");
    log("Log file location: " + log_file_path_);
    log("Platform: " + os_name());
    log(where.packaged ? "Running as executable: " + executable_path().string() : std::string("Running as script"));
    log(rule);
    if (tightened) log(*tightened, "WARNING");
    // The data folder may have been made private before there was a log to say so.
    set_privacy_notice_sink([path = log_file_path_](const std::string& sentence) {
        // The path is captured by value, so the callback does not depend on this logger's
        // lifetime.
        write_record(path, sentence, "WARNING");
    });

    std::lock_guard lock(g_install_mutex);
    install_crash_handler(log_file_path_);
    install_console_copy(log_file_path_);
}

namespace {

// Through the shared channel into the newest logger's file; straight into `fallback` when the
// channel cannot write.
void write_record(const std::string& fallback, const std::string& message, const std::string& level) {
    try {
        Level l = map_level(level);
        // Cleared before each attempt, or an earlier failure on this thread would send a good
        // record to the fallback as well.
        t_channel_failed = false;
        // Passed as a string view, the message is written as it stands; braces in it are not read
        // as format fields.
        channel().logger->log(l.spd, spdlog::string_view_t(message.data(), message.size()));
        if (!t_channel_failed) return;
    } catch (...) {
    }
    try {
        append_log_record(fallback, level, message);
    } catch (...) {
    }
}

}  // namespace

void FileLogger::log(const std::string& message, const std::string& level) const {
    write_record(log_file_path_, message, level);
}

void FileLogger::log_exception(const std::exception& failure, const std::string& context) const {
    std::string message;
    try {
        // Building the report can itself throw; the handler then settles for the plain what()
        // text.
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
    remember_startup_streams();  // remember the streams the process started with before anything wraps them
    // Built before the lock is taken, because init locks the same mutex. If construction throws,
    // g_current keeps its old value.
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
        // Released before initialize_logging, which takes this mutex again; first_use stays held
        // throughout, so a second caller waits and then finds g_current set.
        std::lock_guard lock(g_install_mutex);
        if (g_current) return *g_current;
    }
    return initialize_logging();
}

// Failing to build the logger is swallowed too; g_current then stays null and the next call tries
// again.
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

}  // namespace zuvo
