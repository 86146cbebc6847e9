#include "platform/session.h"

#include "platform/factories.h"
#include "platform/portal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace zuvo {

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string value(const EnvironmentLookup& env, const char* name) { return env(name).value_or(""); }

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool desktop_is_one_of(const std::string& desktop, const std::vector<std::string>& names) {
    // Only the desktop string is lowered, so `names` must be given in lower case. "ubuntu:GNOME"
    // is compared as "ubuntu", then "gnome"; whole entries must match, not parts of them.
    std::istringstream in(lower(desktop));
    for (std::string entry; std::getline(in, entry, ':');)
        if (std::find(names.begin(), names.end(), entry) != names.end()) return true;
    return false;
}

bool on_path(const std::string& program) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::istringstream in(path);
    for (std::string dir; std::getline(in, dir, ':');) {
        // An empty entry traditionally means the current directory; it is skipped, so a program
        // lying there is not picked up through it.
        if (dir.empty()) continue;
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

SessionInfo detect_session(const EnvironmentLookup& env) {
    SessionInfo s;
    s.desktop = value(env, "XDG_CURRENT_DESKTOP");
    const std::string type = lower(value(env, "XDG_SESSION_TYPE"));
    const bool display = !value(env, "DISPLAY").empty();
    // A Wayland socket decides: a terminal inside a Wayland session may still carry an old
    // XDG_SESSION_TYPE from the login that started it.
    if (!value(env, "WAYLAND_DISPLAY").empty() || type == "wayland") {
        s.kind = SessionKind::Wayland;
        // On Wayland, a set DISPLAY is taken as the sign of XWayland; no connection is tried here.
        s.xwayland = display;
        s.sway_ipc = !value(env, "SWAYSOCK").empty();
        // Either compositor's own variable is enough, so the desktop name matters only when both
        // are unset or empty.
        s.wlroots = s.sway_ipc || !value(env, "HYPRLAND_INSTANCE_SIGNATURE").empty() ||
                    desktop_is_one_of(s.desktop, {"sway", "hyprland", "river", "wayfire", "labwc", "wlroots", "dwl",
                                                  "qtile", "niri"});
    } else if (display || type == "x11") {
        // With no display variable and no known session type, kind keeps its default, Unknown.
        s.kind = SessionKind::X11;
    }
    return s;
}

SessionMeans choose_means(const SessionInfo& session, const WaylandTools& tools) {
    SessionMeans m;
    // `tools` is not consulted on this branch, and qt_platform stays empty.
    if (session.kind != SessionKind::Wayland) {
        // X11, and anything unknown, as it has always been.
        m.typing = TypingMeans::X11;
        m.shortcuts = ShortcutMeans::X11;
        m.applications = ApplicationsMeans::X11;
        m.scrolling = true;
        return m;
    }
    // Trailing full stops are dropped because the reason is placed inside a longer sentence:
    // "refused." becomes "the remote-desktop portal: refused".
    std::string why_no_portal = tools.remote_desktop_missing;
    while (!why_no_portal.empty() && why_no_portal.back() == '.') why_no_portal.pop_back();
    const std::string portal_note = why_no_portal.empty() ? "" : "the remote-desktop portal: " + why_no_portal;
    // The order is the preference, and current_means probes in the same order. wtype counts only
    // on a wlroots compositor, so elsewhere an installed wtype is ignored.
    if (session.wlroots && tools.wtype) {
        m.typing = TypingMeans::Wtype;
    } else if (tools.remote_desktop) {
        m.typing = TypingMeans::Portal;
    } else if (tools.ydotool) {
        m.typing = TypingMeans::Ydotool;
        // Reached only when the portal is not available; the note lets describe() say why the last
        // resort is in use. It is empty when no reason was recorded.
        m.typing_passed_over = portal_note;
    } else {
        m.typing = TypingMeans::None;
        if (session.wlroots) {
            // wlroots desktops offer no remote-desktop portal: wtype is the answer there.
            m.typing_missing = "install wtype (apt install wtype)";
        } else {
            m.typing_missing = "allow Zuvo's remote-control request when the desktop asks, or run ydotool's daemon "
                               "(ydotoold) for the last resort";
            if (!portal_note.empty()) m.typing_missing += " (" + portal_note + ")";
        }
    }
    m.shortcuts = tools.global_shortcuts ? ShortcutMeans::Portal : ShortcutMeans::Remote;
    // Compositor IPC wins even when XWayland is present, since the XWayland route sees only
    // XWayland windows.
    m.applications = session.sway_ipc ? ApplicationsMeans::SwayIpc
                     : session.xwayland ? ApplicationsMeans::XWaylandOnly
                                        : ApplicationsMeans::None;
    m.scrolling = false;
    // Through XWayland the windows keep their place, stay on top and never take the focus.
    m.qt_platform = session.xwayland ? "xcb" : "wayland";
    return m;
}

// Builds the line from fragments without a closing full stop; each following fragment brings its
// own ". ". For sway without XWayland and with wtype it starts "Session: Wayland (sway, without
// XWayland). Typing through: wtype (virtual-keyboard protocol). Shortcuts through: ".
std::string describe(const SessionInfo& session, const SessionMeans& means) {
    std::string line = "Session: ";
    if (session.kind == SessionKind::Wayland) {
        line += "Wayland (" + (session.desktop.empty() ? std::string("unnamed desktop") : session.desktop) +
                (session.xwayland ? ", with XWayland)" : ", without XWayland)");
    } else {
        line += session.kind == SessionKind::X11 ? "X11" : "no desktop session found, X11 assumed";
    }
    line += ". Typing through: ";
    switch (means.typing) {
        case TypingMeans::X11: line += "libxdo (X11)"; break;
        case TypingMeans::Wtype: line += "wtype (virtual-keyboard protocol)"; break;
        case TypingMeans::Portal: line += "the remote-desktop portal (keysyms; other characters pasted)"; break;
        case TypingMeans::Ydotool:
            line += "ydotool (kernel uinput)";
            if (!means.typing_passed_over.empty()) line += ", because " + means.typing_passed_over;
            break;
        case TypingMeans::None: line += "nothing: " + means.typing_missing; break;
    }
    line += ". Shortcuts through: ";
    line += means.shortcuts == ShortcutMeans::X11      ? "X11 key grabs"
            : means.shortcuts == ShortcutMeans::Portal ? "the global-shortcuts portal"
                                                       : "none of Zuvo's own; bind `zuvo --toggle` in the desktop's "
                                                         "keyboard settings";
    line += ". Open applications through: ";
    switch (means.applications) {
        case ApplicationsMeans::X11: line += "xdotool and wmctrl (X11)"; break;
        case ApplicationsMeans::SwayIpc: line += "the compositor's IPC (get_tree)"; break;
        case ApplicationsMeans::XWaylandOnly: line += "wmctrl, XWayland windows only"; break;
        case ApplicationsMeans::None: line += "nothing this session offers"; break;
    }
    if (session.kind == SessionKind::Wayland) {
        line += ". Scrolling: not available. Windows through: ";
        line += means.qt_platform == "xcb" ? "XWayland" : "Wayland";
    }
    return line + ".";
}

namespace {

std::optional<std::string> process_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// The user answers the desktop's remote-control dialog within this time.
constexpr auto kRemoteDesktopDialog = std::chrono::minutes(2);

// Returns a reference so that current_means can store the session here. The pointer is empty until
// then, and stays empty when no session was started.
std::shared_ptr<RemoteDesktopSession>& remote_desktop_holder() {
    static std::shared_ptr<RemoteDesktopSession> session;
    return session;
}

}  // namespace

const SessionInfo& current_session() {
    // Evaluated on the first call only; later changes to the environment are not noticed.
    static const SessionInfo session = detect_session(process_env);
    return session;
}

std::string ydotool_socket_path(const EnvironmentLookup& env) {
    auto set = env("YDOTOOL_SOCKET");
    return set && !set->empty() ? *set : "/tmp/.ydotool_socket";
}

bool socket_answers(const std::string& path) {
    sockaddr_un addr{};
    // The path and its terminating null must both fit in sun_path, so a path of exactly that size
    // is refused too. A longer path gives false instead of being cut to a different one.
    if (path.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // ydotoold listens on a stream socket in 0.1 and on a datagram socket later.
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        // A fresh socket is needed for each type: a stream connect to a datagram socket fails, and
        // the second round then tries the matching type.
        int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // For a datagram socket connect only sets the peer, so this probe sends the daemon no
        // data.
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        if (ok) return true;
    }
    return false;
}

const SessionMeans& current_means() {
    static const SessionMeans means = [] {
        WaylandTools tools;
        const SessionInfo& session = current_session();
        if (session.kind == SessionKind::Wayland) {
            tools.wtype = on_path("wtype");
            tools.wl_clipboard = on_path("wl-paste") && on_path("wl-copy");
            if (!(session.wlroots && tools.wtype)) {
                try {
                    remote_desktop_holder() = start_remote_desktop("", kRemoteDesktopDialog);
                    tools.remote_desktop = true;
                } catch (const PlatformError& e) {
                    tools.remote_desktop_missing = e.what();
                }
                if (!tools.remote_desktop)
                    tools.ydotool = on_path("ydotool") && socket_answers(ydotool_socket_path(process_env));
            }
            try {
                PortalBus bus;
                tools.global_shortcuts = bus.interface_version("org.freedesktop.portal.GlobalShortcuts").has_value();
            } catch (const PlatformError&) {
                tools.global_shortcuts = false;
            }
            // Offered by another desktop's back end (both installed), the shortcuts would never fire.
            if (tools.global_shortcuts)
                tools.global_shortcuts = desktop_backend_offers("org.freedesktop.impl.portal.GlobalShortcuts",
                                                                session.desktop, portal_backend_dirs(process_env))
                                             .value_or(true);
        }
        return choose_means(session, tools);
    }();
    return means;
}

std::shared_ptr<RemoteDesktopSession> current_remote_desktop() {
    // Called for its side effect of filling the holder. The result is null outside Wayland, when
    // wtype is used, or when the portal failed.
    current_means();
    return remote_desktop_holder();
}

}  // namespace zuvo
