/*
 * Decides whether start-up can go on and reports why it cannot. Reports go to the log and to the
 * original standard error.
 */
#include "app/startup_checks.h"

#include <ostream>
#include <vector>

#if defined(__linux__) || (defined(__unix__) && !defined(__APPLE__))
#define ZUVO_CHECK_DISPLAY 1
#include "platform/session.h"
#endif

namespace zuvo {

std::optional<std::string> display_problem(const EnvLookup& env) {
#ifdef ZUVO_CHECK_DISPLAY
    // The second argument selects another overload, so this is no recursion.
    return zuvo::display_problem(env, system_display_probes());
#else
    (void)env;
    return std::nullopt;
#endif
}

bool check_display(const FileLogger& logger) {
    auto problem = display_problem(process_env());
    if (!problem) return true;
    // Straight to the console: the console copy would record it a second time.
    original_stderr() << *problem << std::endl;
    logger.log(*problem, "ERROR");
    return false;
}

void report_start_failure(const FileLogger& logger, const std::exception& failure) {
    // Logged first, so the record exists even if printing throws; the catch keeps that second
    // failure from leaving here.
    logger.log_exception(failure, "main application");
    try {
        original_stderr() << "Zuvo could not start: " << failure.what() << std::endl;
    } catch (...) {
    }
}

}  // namespace zuvo
