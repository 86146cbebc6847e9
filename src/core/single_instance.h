#pragma once
// The single-instance guard and its command channel, per user: a lock file and a local socket in a
// folder only this user can enter (the session's runtime folder, or a folder made 0700 in the data
// folder), and a second lock in the data folder, which does not depend on the environment: a copy
// started from a shell without the session's variables (su, ssh, cron) meets it too.
// The locks decide which copy runs; the system releases them however the process ends. The socket
// lets a later `zuvo --toggle` hand its command to the running copy. Every connection's peer is
// checked: a process of another user is refused, whatever the folder's permissions.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/paths.h"

namespace zuvo {

class SingleInstanceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of the guard for this user: $XDG_RUNTIME_DIR/zuvo when the runtime folder is the
// user's own and closed to others, else `run-UID` in `data_folder` (nobody else can make a folder
// there first), else, when the socket's path would be too long there, /tmp/zuvo-UID. Made 0700
// when missing. Throws SingleInstanceError when the folder exists but is not private (another
// owner, open to others, a link or not a folder): someone could then stand in for the running copy.
std::filesystem::path instance_folder(const EnvLookup& env, const std::filesystem::path& data_folder);
inline std::filesystem::path instance_folder() { return instance_folder(process_env(), store_dir()); }

// What a running copy answers to one command: empty when it took it, else a sentence for the user.
using CommandHandler = std::function<std::string(const std::string& command)>;

class SingleInstanceGuard {
public:
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // The guard, or null when another copy of this user holds it. Throws SingleInstanceError when
    // it cannot even be tried (no private folder, no socket), which is no sign of another copy.
    // Commands sent from here on wait until serve() is called.
    // `data_folder`: where the second lock goes (none when absent); it also names the socket, for
    // commands sent from a shell whose runtime folder is another.
    static std::unique_ptr<SingleInstanceGuard> acquire(const std::filesystem::path& folder,
                                                        const std::optional<std::filesystem::path>& data_folder = {});
    static std::unique_ptr<SingleInstanceGuard> acquire() {
        const auto data = store_dir();
        return acquire(instance_folder(process_env(), data), data);
    }

    // Takes commands on a thread of its own; `handler` runs there, one command at a time. Clients
    // are served side by side: one that dawdles holds up nobody, and each gets a few seconds to
    // send its line before it is cut off.
    // `refused` (optional) hears of every connection refused for its peer's user id.
    void serve(CommandHandler handler, std::function<void(unsigned uid)> refused = {});
    // Ends the serving thread, waiting for a command under way; commands sent later go unanswered
    // until the guard is gone. Safe to call twice.
    void stop_serving();

private:
    SingleInstanceGuard(int data_lock_fd, int lock_fd, int socket_fd, int wake_read, int wake_write,
                        std::filesystem::path socket_path);
    void accept_loop();
    void answer(int connection, const std::string& command, bool complete);

    int data_lock_fd_;
    int lock_fd_;
    int socket_fd_;
    int wake_read_;
    int wake_write_;
    std::filesystem::path socket_path_;
    CommandHandler handler_;
    std::function<void(unsigned)> refused_;
    std::thread thread_;
    bool serving_ended_ = false;
};

enum class CommandOutcome {
    Taken,        // the running copy took it
    NotRunning,   // no copy of this user runs
    Declined,     // a copy runs and answered why it did not take it (message)
    Failed,       // the channel broke (message)
};

struct CommandResult {
    CommandOutcome outcome;
    std::string message;
};

// Sends one command word ("toggle", ...) to the running copy and waits for its answer (a few
// seconds at most).
CommandResult send_instance_command(const std::string& command, const std::filesystem::path& folder);
// The same to the copy of this user wherever it runs: in this shell's folder, else in the one the
// running copy named in `data_folder` (a copy started with another runtime folder).
CommandResult send_instance_command(const std::string& command, const std::filesystem::path& folder,
                                    const std::filesystem::path& data_folder);
inline CommandResult send_instance_command(const std::string& command) {
    const auto data = store_dir();
    return send_instance_command(command, instance_folder(process_env(), data), data);
}

}  // namespace zuvo
