#pragma once
// Running external programs (without a shell) and reading the process list.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvo {

struct RunOptions {
    std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
    std::string input;                                 // written to standard input, then closed
    // Capture standard output and error. Off for programs that leave a child behind holding the
    // pipes (xclip keeps serving the selection), which would otherwise hold us up until time-out.
    bool capture_output = true;
};

struct RunResult {
    int exit_code = -1;  // -1 when killed by a signal or the time-out
    bool timed_out = false;
    std::string out;
    std::string err;
    bool ok() const { return !timed_out && exit_code == 0; }
};

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // argv[0] is looked up on PATH. Throws PlatformError when the program cannot be started.
    // A program that outlives its time-out is killed and reported with timed_out set.
    virtual RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {}) = 0;
    // Whether `program` can be started (found on PATH). Throws PlatformError when that cannot be told.
    // This default asks `which`.
    virtual bool has_program(const std::string& program);
};

struct ProcessInfo {
    int pid = 0;
    std::string name;
};

class ProcessList {
public:
    virtual ~ProcessList() = default;
    // Every running process that has a name. Throws PlatformError when the list cannot be read.
    virtual std::vector<ProcessInfo> list() = 0;
    // The name the system reports for one process; absent when it has ended or may not be read.
    virtual std::optional<std::string> name_of(int pid) = 0;
};

// Linux keeps only the first 15 bytes of a process name; when the name fills all 15, the full
// one is the base name of the first command-line word if that starts with the cut name.
std::string complete_process_name(const std::string& comm, const std::string& cmdline_first_word);

}  // namespace zuvo
