#pragma once
// A headless sway compositor for end-to-end tests, run as an unprivileged user (sway refuses root,
// and CI runs as root) with a runtime folder of its own. Programs started through it run as that
// user, inside the session; foot is the receiving terminal.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {

class SwaySession {
public:
    // Throws std::runtime_error when the compositor does not come up.
    SwaySession();
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // A folder the session's user owns, for programs, stores and received text.
    const std::filesystem::path& dir() const { return dir_.path(); }
    // The environment of a program inside the session (no DISPLAY: no XWayland).
    std::map<std::string, std::string> env() const;
    // Starts a program as the session's user, inside the session; `env` adds to env().
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env = {},
                                        const std::optional<std::filesystem::path>& output = std::nullopt);
    // Runs a program to its end as the session's user and gives its exit status (absent: no end in time).
    std::optional<int> run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                           const std::optional<std::filesystem::path>& output = std::nullopt);

    // Opens foot running `cat > file` and waits until it is the focused window with cat reading.
    void open_foot_writing_to(const std::filesystem::path& file);
    // The compositor's window tree (swaymsg -t get_tree).
    std::string tree();
    // A PNG of the whole output, taken with grim.
    void screenshot(const std::filesystem::path& png);

    // Makes a file or folder (and what it holds) the session user's.
    void hand_over(const std::filesystem::path& path) const;

private:
    std::vector<std::string> as_user(const std::vector<std::string>& argv) const;

    TempDir dir_;
    std::optional<TestUser> user_;
    std::filesystem::path runtime_;
    std::string wayland_display_;
    std::string swaysock_;
    std::unique_ptr<ChildProcess> sway_;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
};

}  // namespace zuvo::test
