#pragma once
// Start-up checks of the zuvo program that end it with a clear message instead of a crash.
#include <exception>
#include <optional>
#include <string>

#include "core/logger.h"
#include "core/paths.h"

namespace zuvo {

// Why no window could be shown: absent when the windowing system the toolkit will pick can be
// reached, or when it is not X11 (other platforms are left to the toolkit). Without this check the
// toolkit ends the process with an abort when it finds no display.
std::optional<std::string> display_problem(const EnvLookup& env);

// Runs display_problem for this process; reports a problem on standard error and in the log.
// False when the program must end.
bool check_display(const FileLogger& logger);

// A failure that ends start-up: with its trace in the log ("main application") and as one line
// on standard error, so that a user who started the program from a terminal sees what to do.
void report_start_failure(const FileLogger& logger, const std::exception& failure);

}  // namespace zuvo
