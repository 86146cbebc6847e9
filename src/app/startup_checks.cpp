#include "app/startup_checks.h"

#include <ostream>
#include <vector>

#if defined(__linux__) || (defined(__unix__) && !defined(__APPLE__))
#define ZUVO_CHECK_X11 1
#include <X11/Xlib.h>
#endif

namespace zuvo {

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

std::optional<std::string> display_problem(const EnvLookup& env) {
#ifdef ZUVO_CHECK_X11
    std::string platforms = env("QT_QPA_PLATFORM").value_or("");
    if (platforms.empty()) {
        // A Wayland session may be served without X11; the toolkit decides there.
        if (env("XDG_SESSION_TYPE").value_or("") == "wayland") return std::nullopt;
        platforms = "xcb";
    }
    // The toolkit tries each platform of the list in turn; only X11 ones are checked here.
    for (const auto& entry : split(platforms, ';')) {
        std::string name = entry.substr(0, entry.find(':'));
        if (name != "xcb") return std::nullopt;
    }
    std::string display = env("DISPLAY").value_or("");
    if (display.empty())
        return "Zuvo cannot show its window: no display is set (DISPLAY is empty). Start it inside a desktop "
               "session, or set DISPLAY to a running X server.";
    Display* d = XOpenDisplay(display.c_str());
    if (d) {
        XCloseDisplay(d);
        return std::nullopt;
    }
    return "Zuvo cannot show its window: the display '" + display +
           "' cannot be opened (no X server there, or access refused).";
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
    logger.log_exception(failure, "main application");
    try {
        original_stderr() << "Zuvo could not start: " << failure.what() << std::endl;
    } catch (...) {
    }
}

}  // namespace zuvo
