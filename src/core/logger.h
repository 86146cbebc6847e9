#pragma once
// The file logger: one plain-text log per installation. Every record goes through the shared
// channel "app_logger" into the file of the FileLogger built last; standard output and standard
// error are copied into the file too, and failures nothing else handled end up there. Each job
// has its own file: the channel here, core/call_stack.h, core/console_copy.h, core/crash_handler.h.
// The toolkit's messages join the console copy once the program installs app/qt_log_bridge.h.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zuvo {

// Where a log file goes, as inputs, so the choice can be tested without installing anything.
struct LogLocation {
    bool packaged = false;
    std::filesystem::path executable_dir;                 // candidate folder when packaged
    std::filesystem::path program_dir;                    // development run folder
    std::function<std::filesystem::path()> data_dir;      // per-user data folder, created on call
    static LogLocation current();                         // this process
};

// Chooses the absolute log file path (and creates its folder). Throws when no folder can be made.
std::filesystem::path choose_log_path(const std::string& log_filename, const LogLocation& where);

// "Kind: message" plus the call stack where it was caught; ends with a line break.
std::string failure_report(const std::exception& failure);
std::string failure_report(std::exception_ptr failure);

class FileLogger {
public:
    explicit FileLogger(std::string log_filename = "app_log.txt");
    FileLogger(std::string log_filename, const LogLocation& where);
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    const std::string& log_filename() const { return log_filename_; }
    const std::string& log_file_path() const { return log_file_path_; }

    // Writes one record. Never fails: what cannot be written is dropped.
    void log(const std::string& message, const std::string& level = "INFO") const;
    // One ERROR record "Exception in {context}:\n{report}". Never fails.
    void log_exception(const std::exception& failure, const std::string& context = "") const;
    void log_exception(std::exception_ptr failure, const std::string& context = "") const;
    // The rule, "Application started", the log's place, the platform and how it runs, and the
    // rule again: written by the constructor unless defer_start_banner() was called first.
    void write_start_banner() const;

private:
    void init(const LogLocation& where);
    std::string log_filename_;
    std::string log_file_path_;
    bool packaged_ = false;
};

// Loggers built from now on leave their banner to write_start_banner(): a program that may find
// another copy running writes it once it knows it is the one that runs, and the refused copy's
// one line stands alone.
void defer_start_banner();

// The process-wide logger; the first call builds it with the default file name.
FileLogger& get_logger();
// Always builds a new logger, makes it the process-wide one and returns it. Loggers built earlier
// stay valid and write through the shared channel into the new file.
FileLogger& initialize_logging(const std::string& log_filename = "app_log.txt");
// Build a process-wide logger at an explicit location (tests, tools).
FileLogger& initialize_logging_at(const std::string& log_filename, const LogLocation& where);

void log(const std::string& message, const std::string& level = "INFO");
void log_exception(const std::exception& failure, const std::string& context = "");
void log_exception(std::exception_ptr failure, const std::string& context = "");

// The streams the process started with, before the console copy wrapped them. Writing here reaches
// the console without a copy in the log file.
std::ostream& original_stdout();
std::ostream& original_stderr();

}  // namespace zuvo
