#pragma once
// The console copy: standard output and standard error keep reaching the console, and every
// non-blank piece printed is also an INFO record in the log file.
#include <string>

namespace zuvo {

// Remembers the streams the process started with (idempotent); call before anything wraps them.
void remember_startup_streams();

// Wraps standard output and standard error so that what they print is also appended to
// log_path. A later call wraps the original streams again for the new file.
void install_console_copy(const std::string& log_path);

}  // namespace zuvo
