// The open applications of macOS: System Events' application processes through osascript, and
// the process list without the system's own processes.
#include <set>
#include <sstream>

#include "core/text.h"
#include "platform/application_list.h"
#include "platform/application_list_tools.h"
#include "platform/process.h"

namespace zuvo {

using namespace std::chrono_literals;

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

namespace {

class MacosApplicationList : public ApplicationList {
public:
    MacosApplicationList(std::shared_ptr<ProgramRunner> runner, std::shared_ptr<ProcessList> processes)
        : runner_(std::move(runner)), processes_(std::move(processes)) {}

    std::vector<std::string> open_applications() override {
        std::vector<std::string> names;
        const std::string script =
            "tell application \"System Events\"\n"
            "set appList to name of every application process\n"
            "return appList\n"
            "end tell";
        if (auto out = application_lists::run_for_output(*runner_, {"osascript", "-e", script}, 2s))
            names = macos::parse_osascript_app_list(*out);
        try {
            for (const auto& p : processes_->list())
                if (!p.name.empty() && !macos::is_excluded_process(p.name)) names.push_back(p.name);
        } catch (const PlatformError&) {
        }
        return names;
    }

private:
    std::shared_ptr<ProgramRunner> runner_;
    std::shared_ptr<ProcessList> processes_;
};

}  // namespace

std::shared_ptr<ApplicationList> make_macos_application_list(std::shared_ptr<ProgramRunner> runner,
                                                             std::shared_ptr<ProcessList> processes) {
    return std::make_shared<MacosApplicationList>(std::move(runner), std::move(processes));
}

}  // namespace zuvo
