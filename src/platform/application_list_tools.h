#pragma once
// What the open-application lists of several systems share: running a tool for its output and
// cutting that output up. Private to the lists in this folder.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvo::application_lists {

// Runs a tool for the list; a missing tool, a failure or a time-out all give nothing.
std::optional<std::string> run_for_output(ProgramRunner& runner, const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout);
// The lines of the trimmed text.
std::vector<std::string> lines_of(const std::string& text);
bool ends_with(const std::string& s, const std::string& suffix);
// The name without a trailing ".exe".
std::string cut_exe(const std::string& name);

}  // namespace zuvo::application_lists
