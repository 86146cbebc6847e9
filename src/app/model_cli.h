#pragma once
// zuvo-dictate --download-model [NAME] and --list-models: getting the offline model from a
// terminal.
#include <string>
#include <vector>

namespace zuvo {

// Whether the arguments (argv[1..]) ask for one of the model commands.
bool is_model_command(const std::vector<std::string>& args);

// Runs it: 0 when the model is whole and verified (or the list was printed), 1 with the reason on
// standard error, 2 for arguments it does not take. Ctrl+C or SIGTERM stops a download within a
// fraction of a second, keeping the partial download for the next try.
int run_model_command(const std::vector<std::string>& args);

}  // namespace zuvo
