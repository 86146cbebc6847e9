#include "platform/session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace zuvo {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string value(const EnvironmentLookup& env, const char* name) { return env(name).value_or(""); }

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool desktop_is_one_of(const std::string& desktop, const std::vector<std::string>& names) {
    std::istringstream in(lower(desktop));
    for (std::string entry; std::getline(in, entry, ':');)
        if (std::find(names.begin(), names.end(), entry) != names.end()) return true;
    return false;
}

bool on_path(const std::string& program) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::istringstream in(path);
    for (std::string dir; std::getline(in, dir, ':');) {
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
        s.xwayland = display;
        s.sway_ipc = !value(env, "SWAYSOCK").empty();
        s.wlroots = s.sway_ipc || !value(env, "HYPRLAND_INSTANCE_SIGNATURE").empty() ||
                    desktop_is_one_of(s.desktop, {"sway", "hyprland", "river", "wayfire", "labwc", "wlroots", "dwl",
                                                  "qtile", "niri"});
    } else if (display || type == "x11") {
        s.kind = SessionKind::X11;
    }
    return s;
}

SessionMeans choose_means(const SessionInfo& session, const WaylandTools& tools) {
    SessionMeans m;
    if (session.kind != SessionKind::Wayland) {
        // X11, and anything unknown, as it has always been.
        m.typing = TypingMeans::X11;
        m.shortcuts = ShortcutMeans::X11;
        m.applications = ApplicationsMeans::X11;
        m.scrolling = true;
        return m;
    }
    if (session.wlroots && tools.wtype) {
        m.typing = TypingMeans::Wtype;
    } else {
        m.typing = TypingMeans::None;
        if (session.wlroots)
            m.typing_missing = "install wtype (apt install wtype)";
        else
            m.typing_missing = "this desktop does not let programs type into others without its remote-desktop "
                               "permission, which Zuvo cannot ask for yet; run an X11 session to dictate";
    }
    m.shortcuts = ShortcutMeans::Remote;
    m.applications = session.sway_ipc ? ApplicationsMeans::SwayIpc
                     : session.xwayland ? ApplicationsMeans::XWaylandOnly
                                        : ApplicationsMeans::None;
    m.scrolling = false;
    // Through XWayland the windows keep their place, stay on top and never take the focus.
    m.qt_platform = session.xwayland ? "xcb" : "wayland";
    return m;
}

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
        case TypingMeans::None: line += "nothing: " + means.typing_missing; break;
    }
    line += ". Shortcuts through: ";
    line += means.shortcuts == ShortcutMeans::X11
                ? "X11 key grabs"
                : "none of Zuvo's own; bind `zuvo --toggle` in the desktop's keyboard settings";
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

const SessionInfo& current_session() {
    static const SessionInfo session = detect_session([](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    });
    return session;
}

const SessionMeans& current_means() {
    static const SessionMeans means = [] {
        WaylandTools tools;
        if (current_session().kind == SessionKind::Wayland) {
            tools.wtype = on_path("wtype");
            tools.wl_clipboard = on_path("wl-paste") && on_path("wl-copy");
        }
        return choose_means(current_session(), tools);
    }();
    return means;
}

}  // namespace zuvo
