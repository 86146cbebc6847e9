// The open applications of an X11 session (and the XWayland windows of a Wayland one): xdotool's
// visible windows named by their processes, and wmctrl's window classes; where neither answers,
// the known applications among the running processes.
#include <algorithm>
#include <array>
#include <iostream>
#include <set>
#include <sstream>

#include "core/text.h"
#include "platform/application_list.h"
#include "platform/application_list_tools.h"
#include "platform/process.h"

namespace zuvo {

using namespace std::chrono_literals;
using namespace application_lists;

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

namespace {

class X11ApplicationList : public ApplicationList {
public:
    X11ApplicationList(std::shared_ptr<ProgramRunner> runner, std::shared_ptr<ProcessList> processes)
        : runner_(std::move(runner)), processes_(std::move(processes)) {}

    std::vector<std::string> open_applications() override {
        std::set<std::string> names;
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
        return {names.begin(), names.end()};
    }

private:
    std::shared_ptr<ProgramRunner> runner_;
    std::shared_ptr<ProcessList> processes_;
};

}  // namespace

std::shared_ptr<ApplicationList> make_x11_application_list(std::shared_ptr<ProgramRunner> runner,
                                                           std::shared_ptr<ProcessList> processes, bool warn) {
    if (warn) {
        auto found = [&](const char* tool) {
            try {
                return runner->has_program(tool);
            } catch (const PlatformError&) {
                return false;
            }
        };
        if (!found("xdotool") && !found("wmctrl"))
            std::cout << "Warning: xdotool or wmctrl not found. Active app detection may not work on Linux."
                      << std::endl;
    }
    return std::make_shared<X11ApplicationList>(std::move(runner), std::move(processes));
}

}  // namespace zuvo
