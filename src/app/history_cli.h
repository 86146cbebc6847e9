#pragma once
// zuvo-history: searching, exporting, removing and counting stored phrases from a terminal.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zuvo {

// Runs one command line (without the program name). Returns the exit status: 0 with results,
// 1 with none, 2 on a usage error or a store that cannot be used. `default_db` is the store used
// when --db is not given.
int run_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const std::filesystem::path& default_db);

extern const char* const kHistoryUsage;

}  // namespace zuvo
