// The open applications of Windows: the processes of the visible top-level windows, or, without a
// window enumeration, the process list without the system's own processes.
#include <iostream>
#include <set>

#include "core/text.h"
#include "platform/application_list.h"
#include "platform/application_list_tools.h"
#include "platform/process.h"
#include "platform/window_enumerator.h"

namespace zuvo {

namespace windows {

bool is_excluded_process(const std::string& name) {
    static const std::set<std::string> excluded = {
        "svchost", "winlogon", "lsass",   "wsmprovhost", "dwm",     "spoolsv",  "conhost", "taskhost", "audiodg",
        "wininit", "csrss",    "taskhostw", "dllhost",   "services", "sihost", "smss",    "explorer"};
    return excluded.count(to_lower(name)) > 0;
}

}  // namespace windows

namespace {

using application_lists::cut_exe;

class WindowsApplicationList : public ApplicationList {
public:
    WindowsApplicationList(std::shared_ptr<ProcessList> processes, std::shared_ptr<WindowEnumerator> windows)
        : processes_(std::move(processes)), windows_(std::move(windows)) {}

    std::vector<std::string> open_applications() override {
        std::vector<std::string> names;
        if (windows_) {
            windows_->enumerate([&](const TopLevelWindow& w) {
                if (!w.visible) return true;
                if (auto name = processes_->name_of(w.pid)) names.push_back(cut_exe(*name));
                return true;
            });
            return names;
        }
        try {
            for (const auto& p : processes_->list()) {
                std::string name = cut_exe(p.name);
                if (!name.empty() && !windows::is_excluded_process(name)) names.push_back(name);
            }
        } catch (const std::exception&) {
            return {};
        }
        return names;
    }

private:
    std::shared_ptr<ProcessList> processes_;
    std::shared_ptr<WindowEnumerator> windows_;
};

}  // namespace

std::shared_ptr<ApplicationList> make_windows_application_list(std::shared_ptr<ProcessList> processes,
                                                               std::shared_ptr<WindowEnumerator> windows) {
    if (!windows)
        std::cout << "Warning: window enumeration is not installed. Active app detection may not work on Windows."
                  << std::endl;
    return std::make_shared<WindowsApplicationList>(std::move(processes), std::move(windows));
}

}  // namespace zuvo
