#pragma once
// What zuvo's command line asks for, decided before anything is started: the window, the help or
// the version (printed, no window), a command for the running copy, or a refusal of an option it
// does not know (one line, status 2, no window).
#include <string>
#include <vector>

namespace zuvo {

struct ZuvoArguments {
    enum class Action { run, help, version, remote, refuse };
    Action action = Action::run;
    std::string command;  // remote: the command word ("toggle", ...)
    std::string error;    // refuse: the line to print on standard error
};

// `args` without the program's name. `remote_commands` are the words --NAME sends to the running
// copy. The toolkit's own options (-platform xcb, -style=fusion, ...) pass to it.
ZuvoArguments parse_zuvo_arguments(const std::vector<std::string>& args, const std::vector<std::string>& remote_commands);

// The text --help prints: usage, the commands and where Zuvo keeps its files.
std::string zuvo_help(const std::vector<std::string>& remote_commands);

}  // namespace zuvo
