#pragma once
// The programs with open windows, by the means each system offers: a compositor that lists its
// windows to other programs (sway and others that answer i3-style IPC), X11's tools, macOS's
// System Events, Windows' top-level windows. Every list here is built on every system (they work
// through the OS services' interfaces); platform.cpp picks the one for the system we run on.
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvo {

class ApplicationList {
public:
    virtual ~ApplicationList() = default;
    // Names of open programs, possibly repeated, in no particular order. Throws PlatformError when
    // the list cannot be had.
    virtual std::vector<std::string> open_applications() = 0;
};

// The names in a sway get_tree reply: each window's app id, or its X11 class for XWayland windows.
// Throws PlatformError for a reply that is not a tree.
std::vector<std::string> parse_sway_tree(const std::string& json);

// X11: xdotool's visible windows named by their processes and wmctrl's window classes; the known
// applications among the processes when neither gives a name. With `warn`, says now when neither
// tool is installed.
std::shared_ptr<ApplicationList> make_x11_application_list(std::shared_ptr<ProgramRunner> runner,
                                                           std::shared_ptr<ProcessList> processes, bool warn = true);
// macOS: osascript's list of application processes, and the processes that are not the system's.
std::shared_ptr<ApplicationList> make_macos_application_list(std::shared_ptr<ProgramRunner> runner,
                                                             std::shared_ptr<ProcessList> processes);
// Windows: the processes of the visible top-level windows; without `windows` (may be null; said
// now) the processes that are not the system's.
std::shared_ptr<ApplicationList> make_windows_application_list(std::shared_ptr<ProcessList> processes,
                                                               std::shared_ptr<WindowEnumerator> windows);
// `first`, and `fallback` whenever `first` fails (said once, naming `fallback_name`).
std::shared_ptr<ApplicationList> with_fallback(std::shared_ptr<ApplicationList> first,
                                               std::shared_ptr<ApplicationList> fallback, std::string fallback_name);

// The pure parts of the lists, testable anywhere.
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

}  // namespace zuvo
