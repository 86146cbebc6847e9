#pragma once
// The crash handler: an uncaught exception or a fatal signal is recorded in the log file with its
// call stack, then the process ends as it would have without us.
#include <string>

namespace zuvo {

// Installs the terminate handler and the fatal-signal handlers; a later call points them at a
// new log file.
void install_crash_handler(const std::string& log_path);

}  // namespace zuvo
