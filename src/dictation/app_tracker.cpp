#include "dictation/app_tracker.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "core/paths.h"
#include "platform/application_list.h"
#include "platform/session.h"
#include "platform/process.h"
#include "platform/window_enumerator.h"
#include "core/text.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;



bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string cut_exe(const std::string& name) { return ends_with(name, ".exe") ? name.substr(0, name.size() - 4) : name; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(trim(text));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a tool for the list; a missing tool, a failure or a time-out all give nothing.
std::optional<std::string> run_for_output(ProgramRunner& runner, const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout) {
    RunOptions opts;
    opts.timeout = timeout;
    try {
        RunResult r = runner.run(argv, opts);
        if (r.ok()) return r.out;
    } catch (const PlatformError&) {
    }
    return std::nullopt;
}

}  // namespace

namespace macos {

std::vector<std::string> parse_osascript_app_list(const std::string& output) {
    std::string cleaned;
    for (char c : trim(output))
        if (c != '{' && c != '}' && c != '"') cleaned += c;
    std::vector<std::string> names;
    std::istringstream in(cleaned);
    for (std::string piece; std::getline(in, piece, ',');)
        if (auto t = trim(piece); !t.empty()) names.push_back(t);
    return names;
}

bool is_excluded_process(const std::string& name) {
    static const std::set<std::string> excluded = {"loginwindow", "kernel_task", "WindowServer", "Dock",
                                                   "launchd",     "Finder",      "SystemUIServer"};
    return excluded.count(name) > 0;
}

}  // namespace macos

namespace windows {

bool is_excluded_process(const std::string& name) {
    static const std::set<std::string> excluded = {
        "svchost", "winlogon", "lsass",   "wsmprovhost", "dwm",     "spoolsv",  "conhost", "taskhost", "audiodg",
        "wininit", "csrss",    "taskhostw", "dllhost",   "services", "sihost", "smss",    "explorer"};
    return excluded.count(to_lower(name)) > 0;
}

}  // namespace windows

namespace linux_x11 {

std::vector<std::string> parse_wmctrl_classes(const std::string& output) {
    std::vector<std::string> names;
    for (const auto& line : lines_of(output)) {
        std::istringstream fields(line);
        std::string id, desktop, wm_class;
        if (!(fields >> id >> desktop >> wm_class)) continue;
        names.push_back(wm_class.substr(0, wm_class.find('.')));
    }
    return names;
}

bool is_known_application(const std::string& process_name) {
    static const std::set<std::string> known = {
        "telegram", "nemo",     "inkscape",    "gnome-terminal", "thunderbird", "chromium", "vim",
        "chrome",   "terminator", "kitty",     "tilix",          "konsole",     "discord",  "dolphin",
        "vscode",   "cursor",   "terminal",    "thunar",         "pcmanfm",     "libreoffice", "slack",
        "kate",     "nautilus", "gedit",       "firefox",        "nano",        "brave",    "alacritty",
        "edge",     "gimp",     "evolution",   "opera",          "xterm",       "code"};
    static const std::array<const char*, 5> fragments = {"chrome", "firefox", "code", "slack", "terminal"};
    std::string name = to_lower(process_name);
    if (known.count(name)) return true;
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](const char* f) { return name.find(f) != std::string::npos; });
}

}  // namespace linux_x11

std::shared_ptr<AppTracker> make_app_tracker(const Platform& platform) {
    auto tracker = std::make_shared<AppTracker>(to_lower(os_name()), platform.runner, platform.processes,
                                                platform.windows, platform.applications);
    if (tracker->os_type() != "linux" || current_session().kind != SessionKind::Wayland) return tracker;
    // Said once: the stored lists of this run may miss programs.
    if (current_means().applications == ApplicationsMeans::XWaylandOnly)
        std::cout << "Open applications: this Wayland session shows other programs only the XWayland windows "
                     "(through wmctrl); the stored lists may miss Wayland programs."
                  << std::endl;
    else if (current_means().applications == ApplicationsMeans::None)
        std::cout << "Open applications: this Wayland session lists no windows to other programs; the stored "
                     "lists hold only known programs found among the running processes."
                  << std::endl;
    return tracker;
}

AppTracker::AppTracker(std::string os_type, std::shared_ptr<ProgramRunner> runner,
                       std::shared_ptr<ProcessList> processes,
                       std::shared_ptr<WindowEnumerator> windows,
                       std::shared_ptr<ApplicationList> applications)
    : os_type_(std::move(os_type)), runner_(std::move(runner)), processes_(std::move(processes)),
      windows_(std::move(windows)), applications_(std::move(applications)) {
    if (!runner_ || !processes_) throw std::invalid_argument("AppTracker needs a program runner and a process list");
    check_dependencies();
}

void AppTracker::check_dependencies() {
    if (os_type_ == "linux" && applications_) return;
    if (os_type_ == "linux") {
        auto found = [&](const char* tool) {
            try {
                return runner_->has_program(tool);
            } catch (const PlatformError&) {
                return false;
            }
        };
        if (!found("xdotool") && !found("wmctrl"))
            std::cout << "Warning: xdotool or wmctrl not found. Active app detection may not work on Linux."
                      << std::endl;
    } else if (os_type_ == "windows" && !windows_) {
        std::cout << "Warning: window enumeration is not installed. Active app detection may not work on Windows."
                  << std::endl;
    }
}

std::vector<std::string> AppTracker::get_all_open_applications() {
    try {
        std::set<std::string> names;
        if (os_type_ == "darwin") names = get_macos_all_apps();
        else if (os_type_ == "windows") names = get_windows_all_apps();
        else if (os_type_ == "linux") names = get_linux_all_apps();
        // A std::set of std::string is ordered by character codes, upper-case initials first.
        return {names.begin(), names.end()};
    } catch (const std::exception& e) {
        std::cout << "Error detecting open applications: " << e.what() << std::endl;
    }
    return {};
}

std::set<std::string> AppTracker::get_macos_all_apps() {
    std::set<std::string> names;
    const std::string script =
        "tell application \"System Events\"\n"
        "set appList to name of every application process\n"
        "return appList\n"
        "end tell";
    if (auto out = run_for_output(*runner_, {"osascript", "-e", script}, 2s))
        for (auto& n : macos::parse_osascript_app_list(*out)) names.insert(n);
    try {
        for (const auto& p : processes_->list())
            if (!p.name.empty() && !macos::is_excluded_process(p.name)) names.insert(p.name);
    } catch (const PlatformError&) {
    }
    return names;
}

std::set<std::string> AppTracker::get_windows_all_apps() {
    std::set<std::string> names;
    if (!processes_) return names;
    if (windows_) {
        windows_->enumerate([&](const TopLevelWindow& w) {
            if (!w.visible) return true;
            if (auto name = processes_->name_of(w.pid)) names.insert(cut_exe(*name));
            return true;
        });
        return names;
    }
    try {
        for (const auto& p : processes_->list()) {
            std::string name = cut_exe(p.name);
            if (!name.empty() && !windows::is_excluded_process(name)) names.insert(name);
        }
    } catch (const std::exception&) {
        return {};
    }
    return names;
}

std::set<std::string> AppTracker::get_linux_all_apps() {
    std::set<std::string> names;
    if (applications_) {
        // The compositor knows every window, XWayland ones included.
        try {
            for (auto& n : applications_->open_applications()) names.insert(n);
            return names;
        } catch (const PlatformError& e) {
            if (!compositor_failure_reported_) std::cout << e.what() << " Falling back to wmctrl." << std::endl;
            compositor_failure_reported_ = true;
        }
    }
    if (!processes_) return names;
    if (auto out = run_for_output(*runner_, {"xdotool", "search", "--onlyvisible", "--class", ""}, 2s)) {
        for (const auto& line : lines_of(*out)) {
            std::string id = trim(line);
            if (id.empty()) continue;
            auto pid_text = run_for_output(*runner_, {"xdotool", "getwindowpid", id}, 1s);
            if (!pid_text) continue;
            std::string t = trim(*pid_text);
            if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) continue;
            if (auto name = processes_->name_of(std::stoi(t))) names.insert(cut_exe(*name));
        }
    }
    if (auto out = run_for_output(*runner_, {"wmctrl", "-x", "-l"}, 2s))
        for (auto& n : linux_x11::parse_wmctrl_classes(*out)) names.insert(n);
    if (names.empty()) {
        try {
            for (const auto& p : processes_->list()) {
                if (!linux_x11::is_known_application(p.name)) continue;
                names.insert(ends_with(to_lower(p.name), ".exe") ? p.name.substr(0, p.name.size() - 4) : p.name);
            }
        } catch (const std::exception&) {
        }
    }
    return names;
}

}  // namespace zuvo
