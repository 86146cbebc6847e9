/*
 * Builds a private desktop session in a temporary folder and runs programs inside it. The
 * constructor writes the folder and the environment, gives them to an unprivileged user when
 * running as root, then starts two D-Bus daemons and, once their sockets exist, the compositor.
 * Programs and daemons alike are started through as_user with an environment derived from env_,
 * and the Python helper plays the user's part. Readiness is polled through files, logs and a bus
 * name, and the destructor ends the processes with their descendants, clients first.
 */
#include "desktop_session.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zuvo::test {
namespace {

// Every process below `root`, found through the parents /proc names: the services the session's
// bus started on demand (the portal and its back ends) are its children, not ours.
std::vector<pid_t> descendants(pid_t root) {
    // Maps each parent to its children from one pass over /proc, so the tree is a snapshot: a
    // process started later is not in it.
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            // atoi gives 0 for names that are not numbers, such as "self" or "meminfo", which
            // skips them.
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
            const auto close = line.rfind(')');
            // A process that ended after readdir named it leaves the line empty, and it is passed
            // over here.
            if (close == std::string::npos) continue;
            char state = 0;
            pid_t parent = 0;
            // Reading starts after the last parenthesis: "12 (a) b) S 7 ..." gives state S and
            // parent 7, so 12 is filed under 7.
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) children[parent].push_back(pid);
        }
        ::closedir(proc);
    }
    // The root is only the starting point and is not in the result; the caller signals it
    // separately.
    std::vector<pid_t> found, todo = {root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            found.push_back(c);
            todo.push_back(c);
        }
    }
    return found;
}

void end_with_descendants(std::unique_ptr<ChildProcess>& process) {
    if (!process) return;
    // The descendants must be looked up while the process still lives: once it ends, its children
    // get another parent and can't be found through it.
    for (pid_t p : descendants(process->pid())) ::kill(p, SIGTERM);
    process->signal(SIGTERM);
    // wait gives an optional, so an exit status of 0 counts as ended and only a missed deadline
    // takes this branch.
    if (!process->wait(10s)) process.reset();  // SIGKILL
    process.reset();
}

bool present(const fs::path& p) {
    // With an error code, exists gives false instead of throwing, which suits polling for files
    // that are yet to come.
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

DesktopSession::DesktopSession(Desktop desktop, bool every_backend) : desktop_(desktop) {
    // When not root, user_ stays empty, and as_user and hand_over then change nothing: the session
    // runs as the current user.
    if (::geteuid() == 0) {
        user_ = unprivileged_user();
        if (!user_) throw std::runtime_error("no unprivileged user for the desktop could be made");
    }
    const bool gnome = desktop == Desktop::Gnome;
    runtime_ = dir_ / "runtime";
    fs::create_directory(runtime_);
    // The runtime folder has to be its owner's alone (0700); replace sets exactly that, whatever
    // the umask left.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir_ / "home" / ".config");
    // Without a wallet, KWallet asks to create one in a dialog nobody answers.
    write_file(dir_ / "home" / ".config" / "kwalletrc", "[Wallet]\nEnabled=false\n");

    // An empty value here means that the variable must be absent: start_daemon and start turn it
    // into an --unset for env.
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"WAYLAND_DISPLAY", "wayland-0"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_CURRENT_DESKTOP", gnome ? "GNOME" : "KDE"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_ / "bus").string()},
            // The compositors and the portal ask logind and others on the system bus: an empty one
            // of the session's own answers that nobody is there.
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (runtime_ / "system_bus_socket").string()},
            {"DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"SWAYSOCK", ""},
            {"LANG", "C.UTF-8"},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    if (!gnome) {
        env_["KDE_SESSION_VERSION"] = "5";
        env_["KDE_FULL_SESSION"] = "true";
    }
    if (!every_backend) {
        // Only the desktop's own back ends, as on a machine with one desktop installed.
        fs::path portals = dir_ / "portals";
        fs::create_directory(portals);
        for (const char* name : gnome ? std::vector<const char*>{"gnome.portal", "gtk.portal"}
                                      : std::vector<const char*>{"kde.portal"})
            fs::copy_file(fs::path("/usr/share/xdg-desktop-portal/portals") / name, portals / name);
        // Makes the portal look for back ends in this folder instead of the installed one. The
        // session bus passes it on to the portal, while env() keeps it from the programs.
        env_["XDG_DESKTOP_PORTAL_DIR"] = portals.string();
    }
    std::vector<std::string> compositor;
    if (gnome) {
        compositor = {"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                      "--wayland-display", "wayland-0"};
    } else {
        // The packaged kwin_wayland carries a file capability (cap_sys_resource) that a container's
        // bounding set may lack, and then it cannot be executed at all; a plain copy carries none.
        // Its name must stay kwin_wayland, which it finds its own plug-ins by.
        fs::create_directory(dir_ / "kwin");
        fs::copy_file("/usr/bin/kwin_wayland", dir_ / "kwin" / "kwin_wayland");
        compositor = {(dir_ / "kwin" / "kwin_wayland").string(), "--virtual", "--width", "1280", "--height", "800",
                      "--socket", "wayland-0", "--no-lockscreen"};
    }
    // Must come after the files above are written and before the first daemon, which already runs
    // as the session's user. Files that this process makes later need a hand_over of their own.
    hand_over(dir_.path());

    // --nofork keeps the daemon in the process started here, so its pid is the root under which
    // descendants finds the services it starts.
    system_bus_ = start_daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=" + env_["DBUS_SYSTEM_BUS_ADDRESS"]},
                               "system-bus.log");
    // The session's bus starts the portal and its back ends on demand, with the environment it has.
    session_bus_ = start_daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + env_["DBUS_SESSION_BUS_ADDRESS"]},
                                "session-bus.log");
    // The compositor connects to both buses when it starts, so their sockets must exist first.
    if (!wait_until([&] { return present(runtime_ / "bus") && present(runtime_ / "system_bus_socket"); }, 30s))
        throw std::runtime_error("the session's buses did not come up:\n" + logs());
    compositor_ = start_daemon(compositor, "compositor.log");
    const std::string name = gnome ? "org.gnome.Mutter.RemoteDesktop" : "org.kde.KWin";
    // The socket shows that Wayland clients can connect, the bus name that the compositor's D-Bus
    // side is there too. gdbus gives up after 30 s, before the 40 s deadline would cut it off.
    bool up = wait_until([&] { return present(runtime_ / "wayland-0"); }, 30s) &&
              run({"gdbus", "wait", "--session", "--timeout", "30", name}, {}, dir_ / "wait.log", 40s) == 0;
    if (!up) throw std::runtime_error("the compositor did not come up:\n" + logs());
}

DesktopSession::~DesktopSession() {
    // The window and the watcher go while the servers they use still run. The portal and its back
    // ends end with the session bus, as its descendants, before the compositor.
    end_with_descendants(receiver_);
    end_with_descendants(watcher_);
    end_with_descendants(session_bus_);
    end_with_descendants(compositor_);
    end_with_descendants(system_bus_);
}

std::map<std::string, std::string> DesktopSession::env() const {
    auto e = env_;
    // These two settings are for the daemons alone. Erasing a key that was not set does nothing,
    // so both desktops can share this.
    e.erase("XDG_DESKTOP_PORTAL_DIR");
    e.erase("KDE_FULL_SESSION");
    return e;
}

std::vector<std::string> DesktopSession::as_user(const std::vector<std::string>& argv) const {
    if (!user_) return argv;
    // setpriv and env replace themselves with the command they are given, so the child's pid is
    // the program's own and signals reach it. The "--" keeps setpriv from reading the command's
    // options as its own.
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user_->uid),
                                        "--regid=" + std::to_string(user_->gid), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

void DesktopSession::hand_over(const fs::path& path) const {
    if (!user_) return;
    auto own = [&](const fs::path& p) {
        // lchown changes a symbolic link itself and not the file it points to, which may lie
        // outside the session's folder.
        if (::lchown(p.c_str(), user_->uid, user_->gid) != 0)
            throw std::runtime_error("cannot hand " + p.string() + " to the session's user");
    };
    // The recursive iterator doesn't visit the folder it starts from, so that one is handed over
    // first.
    own(path);
    if (fs::is_directory(path))
        for (const auto& entry : fs::recursive_directory_iterator(path)) own(entry.path());
}

std::unique_ptr<ChildProcess> DesktopSession::start_daemon(const std::vector<std::string>& argv,
                                                           const std::string& log) {
    std::vector<std::string> command = {"/usr/bin/env"};
    // A variable set to nothing is still set, so env has to remove it: DISPLAY becomes
    // --unset=DISPLAY before the command. Unlike start, this uses env_ whole, with the portal
    // folder in it.
    for (const auto& [k, v] : env_)
        if (v.empty()) command.push_back("--unset=" + k);
    command.insert(command.end(), argv.begin(), argv.end());
    return std::make_unique<ChildProcess>(as_user(command), env_, dir_ / log);
}

std::unique_ptr<ChildProcess> DesktopSession::start(const std::vector<std::string>& argv,
                                                    const std::map<std::string, std::string>& extra,
                                                    const std::optional<fs::path>& output) {
    auto e = env();
    // The extras replace the session's values before the empty ones are sought: QT_QPA_PLATFORM is
    // empty in env_ and would be unset, but given as "offscreen" it reaches the program.
    for (const auto& [k, v] : extra) e[k] = v;
    std::vector<std::string> command = {"/usr/bin/env"};
    for (const auto& [k, v] : e)
        if (v.empty()) command.push_back("--unset=" + k);
    command.insert(command.end(), argv.begin(), argv.end());
    return std::make_unique<ChildProcess>(as_user(command), e, output);
}

std::optional<int> DesktopSession::run(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& extra,
                                       const std::optional<fs::path>& output, std::chrono::milliseconds deadline) {
    // The temporary process object lives until wait has returned and is destroyed right after, so
    // nothing started here is kept past the deadline.
    return start(argv, extra, output)->wait(deadline);
}

std::vector<std::string> DesktopSession::helper(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"python3", ZUVO_DESKTOP_HELPER};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

void DesktopSession::open_receiver(const fs::path& file) {
    // A session has one receiving window at a time, so the earlier one closes before the new one
    // opens.
    end_with_descendants(receiver_);
    receiver_ = start(helper({"receiver", file.string()}), {}, dir_ / "receiver.log");
    // The helper signals that its window is shown with a file beside the text, typed.txt.shown for
    // typed.txt.
    if (!wait_until([&] { return present(file.string() + ".shown"); }, 30s))
        throw std::runtime_error("the receiving window did not open:\n" +
                                 read_file(dir_ / "receiver.log"));
}

bool DesktopSession::answer_dialog(bool share) {
    // Running out of time gives an empty optional, which doesn't equal 0, so it reads as false
    // just as a failed helper does.
    return run(helper({"dialog", share ? "share" : "cancel"}), {}, dir_ / "dialog.log", 90s) == 0;
}

void DesktopSession::press_chord(const std::vector<std::string>& keysyms) {
    std::vector<std::string> args = {"chord"};
    args.insert(args.end(), keysyms.begin(), keysyms.end());
    // An empty result differs from 0 too, so a helper that hangs past run's default deadline also
    // throws.
    if (run(helper(args), {}, dir_ / "chord.log") != 0)
        throw std::runtime_error("the keys could not be pressed:\n" + read_file(dir_ / "chord.log"));
}

fs::path DesktopSession::watch_shortcuts() {
    fs::path out = dir_ / "activated.txt";
    // The file is made here, empty, so a caller can read it before any shortcut fires; handing it
    // over lets the helper write to it.
    write_file(out, "");
    hand_over(out);
    watcher_ = start(helper({"watch", out.string()}), {}, dir_ / "watch.log");
    // Waits for the helper's own word in its log, so that a shortcut pressed after the return is
    // not missed.
    if (!wait_until([&] { return read_file(dir_ / "watch.log").find("watching") != std::string::npos; }, 30s))
        throw std::runtime_error("the shortcut watcher did not start:\n" + read_file(dir_ / "watch.log"));
    return out;
}

fs::path DesktopSession::install(const std::string& program) {
    fs::path target = dir_ / program;
    // A second call for the same program finds the copy and returns the same path, even while that
    // program runs.
    if (!fs::exists(target)) fs::copy_file(fs::path(ZUVO_PROGRAM_DIR) / program, target);
    hand_over(target);
    return target;
}

std::string DesktopSession::logs() const {
    std::string all;
    // Logs not yet written are skipped, so this also serves the constructor's errors, when no
    // receiver or dialog has run.
    for (const char* log : {"compositor.log", "session-bus.log", "system-bus.log", "receiver.log", "dialog.log",
                            "chord.log"})
        if (present(dir_ / log)) all += std::string("--- ") + log + " ---\n" + read_file(dir_ / log) + "\n";
    return all;
}

}  // namespace zuvo::test
