#pragma once
// A headless GNOME (mutter) or KDE Plasma (kwin_wayland --virtual) session for end-to-end tests,
// with the real xdg-desktop-portal and the desktop's own portal back end started by D-Bus on the
// session's bus, as they are on a desktop. Run as an unprivileged user (the compositors refuse
// root, and CI runs as root) with a runtime folder, a home and buses of its own. A GTK 4 window
// receives what is typed; tests/e2e/desktop_helper.py plays the person at the desktop.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {

enum class Desktop { Gnome, Kde };

class DesktopSession {
public:
    // With `every_backend` the portal sees every back end installed (both desktops' on a machine
    // with both), as it does by default; otherwise only the desktop's own. Throws
    // std::runtime_error when the session does not come up.
    explicit DesktopSession(Desktop desktop, bool every_backend = false);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    Desktop desktop() const { return desktop_; }
    // A folder the session's user owns, for programs, stores and received text.
    const std::filesystem::path& dir() const { return dir_.path(); }
    // The environment of a program inside the session (no DISPLAY: no XWayland).
    std::map<std::string, std::string> env() const;
    // Starts a program as the session's user, inside the session; `env` adds to env() (an empty
    // value unsets).
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env = {},
                                        const std::optional<std::filesystem::path>& output = std::nullopt);
    // Runs a program to its end as the session's user and gives its exit status (absent: no end in time).
    std::optional<int> run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                           const std::optional<std::filesystem::path>& output = std::nullopt,
                           std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Opens a GTK 4 text window writing its text to `file` and waits until it is shown (the
    // compositor focuses it; on a seat with no keyboard yet, the window learns that with the first
    // keyboard). The window opened before is closed.
    void open_receiver(const std::filesystem::path& file);
    // GNOME: answers the portal's remote-desktop dialog as the user would click it (true: Share).
    // Returns once clicked; false when no dialog came.
    bool answer_dialog(bool share);
    // Presses the keys (hex keysyms, "ffe3" for Control) together through the desktop's
    // remote-desktop portal, as a keyboard would.
    void press_chord(const std::vector<std::string>& keysyms);
    // Starts recording the global shortcuts the portal reports as pressed (ids, one a line).
    std::filesystem::path watch_shortcuts();

    // Makes a file or folder (and what it holds) the session user's.
    void hand_over(const std::filesystem::path& path) const;
    // A copy of the built program in the session's folder (a development run keeps its store and
    // log beside the executable).
    std::filesystem::path install(const std::string& program);
    // The compositor's and the portal's output, for a failure's report.
    std::string logs() const;

private:
    std::vector<std::string> as_user(const std::vector<std::string>& argv) const;
    std::unique_ptr<ChildProcess> start_daemon(const std::vector<std::string>& argv, const std::string& log);
    std::vector<std::string> helper(const std::vector<std::string>& args) const;

    Desktop desktop_;
    TempDir dir_;
    std::optional<TestUser> user_;
    std::filesystem::path runtime_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> system_bus_, session_bus_, compositor_;
    std::unique_ptr<ChildProcess> receiver_, watcher_;
};

}  // namespace zuvo::test
