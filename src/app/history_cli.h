#pragma once
// zuvo-history: searching, exporting, removing and counting stored phrases from a terminal.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zuvo {

// Runs one command line (without the program name). Returns the exit status: 0 with results,
// 1 with none, 2 on a usage error, a store that cannot be used or output that could not be
// written. `default_db` gives the store used when --db is not given; it is asked only then, and
// what it throws is reported as the reason.
int run_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const std::function<std::filesystem::path()>& default_db);
int run_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const std::filesystem::path& default_db);

// The store zuvo uses in this run; throws with a sentence when the home folder is unusable.
std::filesystem::path default_history_store();

extern const char* const kHistoryUsage;

}  // namespace zuvo
