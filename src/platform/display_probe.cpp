// Kept first: Xlib defines macros (None, Bool, ...) that clash with names in our headers.
#include "platform/session.h"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>


namespace zuvo {

namespace {

// Makes a full Xlib connection and drops it at once, so a server that refuses this client counts
// as unusable just as a missing one does.
bool x_opens(const std::string& display) {
    if (display.empty()) return false;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

bool socket_accepts(const std::string& path) {
    sockaddr_un addr{};
    // The path must leave room in sun_path for its terminating NUL, because the copy below takes
    // size() + 1 bytes. With Linux's 108-byte sun_path, 107 characters pass and 108 are refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

std::vector<std::string> platform_names(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream in(list);
    // Only the part before the first colon is kept: "wayland-egl;xcb:a=1" gives "wayland-egl" and
    // "xcb". Without a colon, find returns npos and substr takes the whole entry.
    for (std::string entry; std::getline(in, entry, ';');) names.push_back(entry.substr(0, entry.find(':')));
    return names;
}

}  // namespace

DisplayProbes system_display_probes() { return {x_opens, socket_accepts}; }

std::optional<std::string> wayland_socket_path(const EnvironmentLookup& env) {
    std::string name = env("WAYLAND_DISPLAY").value_or("");
    // An unset name and a runtime directory of /run/user/1000 give /run/user/1000/wayland-0. An
    // absolute name is returned as it stands and needs no runtime directory.
    if (name.empty()) name = "wayland-0";
    if (name.front() == '/') return name;
    const std::string runtime = env("XDG_RUNTIME_DIR").value_or("");
    if (runtime.empty()) return std::nullopt;
    return runtime + "/" + name;
}

// Tries the platforms in their listed order and returns nothing at the first one that is usable or
// cannot be checked. The reasons gathered on the way matter only if all of them fail.
std::optional<std::string> display_problem(const EnvironmentLookup& env, const DisplayProbes& probes) {
    std::string platforms = env("QT_QPA_PLATFORM").value_or("");
    if (platforms.empty()) platforms = "xcb";
    std::vector<std::string> reasons;
    for (const auto& name : platform_names(platforms)) {
        if (name == "xcb") {
            const std::string display = env("DISPLAY").value_or("");
            if (display.empty()) {
                reasons.push_back("no X display is set (DISPLAY is empty)");
            } else if (!probes.x_display_opens(display)) {
                reasons.push_back("the X display '" + display + "' cannot be opened (no X server there, or access refused)");
            } else {
                return std::nullopt;
            }
        } else if (name.rfind("wayland", 0) == 0) {
            // The prefix match brings variants such as "wayland-egl" here too. The raw variable is
            // read again because the path no longer shows whether the name was given or defaulted,
            // and the message differs.
            const auto socket = wayland_socket_path(env);
            const std::string given = env("WAYLAND_DISPLAY").value_or("");
            if (!socket) {
                reasons.push_back("no Wayland display can be found (XDG_RUNTIME_DIR is not set)");
            } else if (!probes.wayland_socket_accepts(*socket)) {
                reasons.push_back(given.empty() ? "no Wayland display is set (WAYLAND_DISPLAY is empty and there is no "
                                                  "compositor at '" + *socket + "')"
                                                : "the Wayland display '" + given + "' cannot be reached (no compositor at '" +
                                                      *socket + "')");
            } else {
                return std::nullopt;
            }
        } else {
            return std::nullopt;  // a platform without a display server, or one we cannot check
        }
    }
    // At least one reason exists here: the list is not empty, so it yielded an entry, and each
    // entry either returned or added a reason.
    std::string line = "Zuvo cannot show its window: ";
    for (size_t i = 0; i < reasons.size(); ++i) line += (i ? "; " : "") + reasons[i];
    return line + ". Start it inside a desktop session, or set DISPLAY or WAYLAND_DISPLAY to a running display server.";
}

}  // namespace zuvo
