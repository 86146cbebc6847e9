#pragma once
// The open-application tracker: the names of the applications open at the moment a phrase is
// recognised, gathered afresh for every phrase with the means each system offers.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvo {

// The pure parts of the macOS branch, testable anywhere.
namespace macos {
// osascript's list output ("{"Finder", "Mail"}" or "Finder, Mail") as names.
std::vector<std::string> parse_osascript_app_list(const std::string& output);
// Processes left out of the process part of the list.
bool is_excluded_process(const std::string& name);
}  // namespace macos

namespace windows {
// The process-list path's exclusions; `name` is the name with ".exe" already cut.
bool is_excluded_process(const std::string& name);
}  // namespace windows

namespace linux_x11 {
// wmctrl -x -l output: the instance part of each window's class.
std::vector<std::string> parse_wmctrl_classes(const std::string& output);
// Whether a process counts as a known application in the fallback.
bool is_known_application(const std::string& process_name);
}  // namespace linux_x11

class AppTracker {
public:
    // The system's services it lists with; `runner` and `processes` are required, `windows` and
    // `applications` may be null.
    AppTracker(std::string os_type, std::shared_ptr<ProgramRunner> runner,
               std::shared_ptr<ProcessList> processes,
               std::shared_ptr<WindowEnumerator> windows,
               std::shared_ptr<ApplicationList> applications = nullptr);

    const std::string& os_type() const { return os_type_; }

    // Sorted, without duplicates; empty when nothing could be found. Never throws.
    std::vector<std::string> get_all_open_applications();

private:
    void check_dependencies();
    std::set<std::string> get_macos_all_apps();
    std::set<std::string> get_windows_all_apps();
    std::set<std::string> get_linux_all_apps();

    std::string os_type_;
    std::shared_ptr<ProgramRunner> runner_;
    std::shared_ptr<ProcessList> processes_;
    std::shared_ptr<WindowEnumerator> windows_;
    std::shared_ptr<ApplicationList> applications_;
    bool compositor_failure_reported_ = false;
};

// The tracker for the system this program runs on, on that system's services; says once when
// the session lets it see only part of the open programs.
std::shared_ptr<AppTracker> make_app_tracker(const Platform& platform);

}  // namespace zuvo
