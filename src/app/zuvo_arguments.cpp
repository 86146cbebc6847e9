/*
 * Sorts the command line into one action before anything starts. The parser walks the arguments
 * once from left to right: help, version and errors return at once, a remote command is remembered
 * while the rest is checked, and toolkit options are skipped over. Nothing is printed here; the
 * caller gets the action, the command word or the error text. The help text is built from the same
 * list of remote commands that the parser accepts.
 */
#include "app/zuvo_arguments.h"

#include <algorithm>
#include <sstream>

namespace zuvo {

namespace {

// The options QApplication takes, with one dash or two; the first group takes a value (as the
// next argument or after '=').
const std::vector<std::string> kToolkitWithValue = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                                    "qwindowgeometry", "qwindowicon", "qwindowtitle", "display",
                                                    "geometry", "style", "stylesheet", "session", "name", "title",
                                                    "qmljsdebugger"};
const std::vector<std::string> kToolkitFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

bool contains(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

ZuvoArguments refuse(const std::string& what) {
    return {ZuvoArguments::Action::refuse, {}, "zuvo: " + what + "; see zuvo --help"};
}

}  // namespace

ZuvoArguments parse_zuvo_arguments(const std::vector<std::string>& args, const std::vector<std::string>& remote_commands) {
    ZuvoArguments result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are refused here too.
        if (arg.size() < 2 || arg[0] != '-') return refuse("unexpected argument '" + arg + "'");
        const bool two_dashes = arg.compare(0, 2, "--") == 0;
        std::string name = arg.substr(two_dashes ? 2 : 1);
        std::string value_part;
        // Splits "-style=fusion" into the name "style" and the value "fusion", so the checks below
        // compare bare names.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value_part = name.substr(eq + 1);
            name.resize(eq);
        }
        if (two_dashes && (name == "help" || name == "version")) {
            // Help and version win over everything else on the line, as in most programs.
            return {name == "help" ? ZuvoArguments::Action::help : ZuvoArguments::Action::version, {}, {}};
        }
        if (name == "h" && !two_dashes) return {ZuvoArguments::Action::help, {}, {}};
        // A command takes no value, so "--show=1" falls through to the unknown options. Repeating
        // the same command is harmless; two different ones are refused.
        if (two_dashes && contains(remote_commands, name) && value_part.empty()) {
            if (result.action == ZuvoArguments::Action::remote && result.command != name)
                return refuse("--" + result.command + " and --" + name + " cannot go together");
            result.action = ZuvoArguments::Action::remote;
            result.command = name;
            continue;
        }
        if (contains(kToolkitWithValue, name)) {
            // Without '=' the value is the next argument, which ++i steps over unexamined: in
            // "-title --help" the second word is a title. Running past the end means the value is
            // missing.
            if (arg.find('=') == std::string::npos && ++i >= args.size()) return refuse("option '" + arg + "' needs a value");
            continue;
        }
        // Flags take no value, so "-sync=1" is refused as unknown.
        if (contains(kToolkitFlags, name) && arg.find('=') == std::string::npos) continue;
        return refuse("unknown option '" + arg + "'");
    }
    // The action is still run unless a remote command was seen.
    return result;
}

std::string zuvo_help(const std::vector<std::string>& remote_commands) {
    std::ostringstream out;
    out << "Usage: zuvo [OPTION]\n"
           "Voice dictation: a small window to start and stop listening, and AI Notes of what was said.\n"
           "\n"
           "  --help       show this help and end\n"
           "  --version    show the version and end\n";
    for (const auto& c : remote_commands) {
        const std::string option = "--" + c;
        // Pads the option to 13 characters to line up with the fixed rows above: "--show" gets 7
        // spaces. A name too long for the column gets one.
        out << "  " << option << std::string(option.size() < 13 ? 13 - option.size() : 1, ' ')
            << "tell the running Zuvo to " << (c == "show" ? "show or hide its window" : c == "settings" ? "open its settings" : c)
            << "\n";
    }
    out << "\n"
           "The toolkit's options (-platform xcb, -style NAME, ...) are passed on to it.\n"
           "Settings: settings.ini in the data folder (~/.zuvo on Linux), or ZUVO_<KEY> variables.\n";
    return out.str();
}

}  // namespace zuvo
