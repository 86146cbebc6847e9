#include "gui/autostart.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zuvo {

namespace fs = std::filesystem;

fs::path autostart_file(const EnvLookup& env) {
    const auto xdg = env("XDG_CONFIG_HOME");
    const fs::path base = xdg && !xdg->empty() && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : home_dir(env) / ".config";
    return base / "autostart" / "zuvo.desktop";
}

namespace {

// An Exec argument: quoted when it holds a reserved character, with ", `, $ and \ escaped inside
// the quotes, and every backslash doubled once more for the string value it sits in.
std::string exec_argument(const std::string& arg) {
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    if (arg.find_first_of(reserved) == std::string::npos && !arg.empty()) return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$') quoted += '\\';
        if (c == '\\') quoted += "\\\\\\";
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace

std::string autostart_entry(const fs::path& program) {
    std::ostringstream out;
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zuvo\n"
           "Comment=Voice dictation\n"
        << "Exec=" << exec_argument(program.string()) << "\n"
        << "Icon=zuvo\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

bool autostart_enabled(const EnvLookup& env) {
    fs::path file;
    try {
        file = autostart_file(env);
    } catch (const std::exception&) {
        return false;  // no home to start from: nothing starts Zuvo
    }
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

void set_autostart(bool on, const fs::path& program, const EnvLookup& env) {
    const fs::path file = autostart_file(env);
    std::error_code ec;
    if (!on) {
        if (!fs::remove(file, ec) && ec)
            throw std::runtime_error(file.string() + " could not be removed: " + ec.message());
        return;
    }
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw std::runtime_error(file.parent_path().string() + " could not be made: " + ec.message());
    // Written beside it and renamed over it, so that the session never reads half an entry.
    const fs::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << autostart_entry(program);
        out.flush();
        if (!out) {
            fs::remove(part, ec);
            throw std::runtime_error(file.string() + " could not be written");
        }
    }
    fs::rename(part, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error(file.string() + " could not be written: " + ec.message());
    }
}

}  // namespace zuvo
