#pragma once
// Which desktop session we run in, and the means picked in it for typing, shortcuts, the list of
// open applications and the toolkit's windows. Deciding is a pure function of the environment and
// of what was found installed, so every session can be tried in tests.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zuvo {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

enum class SessionKind { X11, Wayland, Unknown };

struct SessionInfo {
    SessionKind kind = SessionKind::Unknown;
    std::string desktop;     // XDG_CURRENT_DESKTOP as given ("sway", "GNOME", "KDE", ...); may be empty
    bool xwayland = false;   // a Wayland session that also offers an X display
    bool wlroots = false;    // a compositor with the virtual-keyboard protocol (sway, Hyprland, river, ...)
    bool sway_ipc = false;   // SWAYSOCK is set: the compositor answers i3-style IPC
};

SessionInfo detect_session(const EnvironmentLookup& env);

// What could be found on this machine for a Wayland session.
struct WaylandTools {
    bool wtype = false;
    bool wl_clipboard = false;
    bool remote_desktop = false;  // the remote-desktop portal granted a keyboard session
    std::string remote_desktop_missing;  // why not, when it was asked: "no desktop portal runs", a refusal
    bool ydotool = false;         // ydotool is installed and its daemon's socket answers
    bool global_shortcuts = false;  // the desktop's own portal back end offers global shortcuts
};

enum class TypingMeans { X11, Wtype, Portal, Ydotool, None };
// Portal: the desktop's global-shortcuts portal. Remote: only `zuvo --toggle` bound in the desktop.
enum class ShortcutMeans { X11, Portal, Remote };
enum class ApplicationsMeans { X11, SwayIpc, XWaylandOnly, None };

struct SessionMeans {
    TypingMeans typing = TypingMeans::None;
    ShortcutMeans shortcuts = ShortcutMeans::Remote;
    ApplicationsMeans applications = ApplicationsMeans::None;
    bool scrolling = false;
    std::string qt_platform;     // "xcb", "wayland", or empty: the toolkit's own choice
    std::string typing_missing;  // with TypingMeans::None: what to install or allow, for the user
    std::string typing_passed_over;  // a better means that was tried and failed, and why
};

SessionMeans choose_means(const SessionInfo& session, const WaylandTools& tools);

// One line for the log: "Session: Wayland (sway, XWayland). Typing through: wtype ...".
std::string describe(const SessionInfo& session, const SessionMeans& means);

// How a display server is tried: whether an X display of that name opens, whether a Wayland
// socket at that path takes a connection.
struct DisplayProbes {
    std::function<bool(const std::string& display)> x_display_opens;
    std::function<bool(const std::string& socket_path)> wayland_socket_accepts;
};

// The probes that really connect (and disconnect at once).
DisplayProbes system_display_probes();

// Where a Wayland client connects: WAYLAND_DISPLAY as a path when absolute, else that name (or
// "wayland-0" when unset or empty) in XDG_RUNTIME_DIR; absent when there is no runtime folder.
std::optional<std::string> wayland_socket_path(const EnvironmentLookup& env);

// Why the toolkit could show no window with this environment: one sentence, absent when one of
// the platforms QT_QPA_PLATFORM lists (tried in turn, "xcb" when it is empty) can be reached, or
// names a platform that needs no display server ("offscreen", ...). Decided before the toolkit
// starts, which would otherwise end the process with an abort.
std::optional<std::string> display_problem(const EnvironmentLookup& env, const DisplayProbes& probes);

// The session of this process and the means for it (tools looked up on PATH once).
const SessionInfo& current_session();
const SessionMeans& current_means();

class RemoteDesktopSession;
// The remote-desktop portal session started while choosing the means, when typing goes through it.
std::shared_ptr<RemoteDesktopSession> current_remote_desktop();

// Where ydotool's daemon listens: YDOTOOL_SOCKET, else the path ydotool 0.1 uses.
std::string ydotool_socket_path(const EnvironmentLookup& env);
// Whether a daemon accepts connections on that socket.
bool socket_answers(const std::string& path);

}  // namespace zuvo
