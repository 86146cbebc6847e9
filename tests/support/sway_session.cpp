/*
 * Runs a private compositor in a temporary folder and starts programs inside it. The constructor
 * lays out the folder, gives it to the unprivileged user, starts sway and waits for its two
 * sockets, whose names env() then passes to later programs. A program goes through start(), which
 * merges the environment, strips the empty variables and switches user; run() adds a wait to that.
 * Window and picture queries are ordinary programs whose output lands in the session's folder and
 * is read from there.
 */
#include "sway_session.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zuvo::test {

SwaySession::SwaySession() {
    // Only root can and needs to switch accounts. Otherwise user_ stays empty, and as_user() and
    // hand_over() leave everything as it is.
    if (::geteuid() == 0) {
        user_ = unprivileged_user();
        if (!user_) throw std::runtime_error("no unprivileged user for sway could be made");
    }
    runtime_ = dir_ / "runtime";
    fs::create_directory(runtime_);
    // The XDG specification wants this folder open to its owner alone, whatever the umask made of
    // it.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(dir_ / "home");
    write_file(dir_ / "sway.conf",
               "xwayland disable\n"
               "output HEADLESS-1 resolution 1024x768\n"
               "default_border pixel 1\n");
    // After the last file is made and before sway starts: the session's user must be able to
    // create its sockets in here.
    hand_over(dir_.path());

    std::map<std::string, std::string> sway_env = env();
    // Both are still empty at this point, because the compositor has yet to create the sockets
    // they name.
    sway_env.erase("WAYLAND_DISPLAY");
    sway_env.erase("SWAYSOCK");
    sway_env["WLR_BACKENDS"] = "headless";
    sway_env["WLR_LIBINPUT_NO_DEVICES"] = "1";
    sway_env["WLR_RENDERER"] = "pixman";
    sway_ = std::make_unique<ChildProcess>(as_user({"sway", "-c", (dir_ / "sway.conf").string()}), sway_env,
                                           dir_ / "sway.log");
    bool up = wait_until(
        [&] {
            // WAYLAND_DISPLAY is a name relative to the runtime folder, SWAYSOCK a full path. Of
            // "wayland-1" and "wayland-1.lock" the first is taken and the lock file passed over.
            for (const auto& entry : fs::directory_iterator(runtime_)) {
                std::string name = entry.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
                    wayland_display_ = name;
                if (name.rfind("sway-ipc.", 0) == 0) swaysock_ = entry.path().string();
            }
            return !wayland_display_.empty() && !swaysock_.empty();
        },
        30s);
    if (!up) throw std::runtime_error("sway did not come up:\n" + read_file(dir_ / "sway.log"));
    // A session without any keyboard takes the keyboard from its clients whenever the last virtual
    // one goes, and the keys of the next one arrive before they have it back. A desktop always has
    // a keyboard: this idle virtual one stands in for it (it would press F24 after a day).
    clients_.push_back(start({"wtype", "-s", "86400000", "-k", "F24"}));
}

SwaySession::~SwaySession() {
    // Clients are let go while the compositor they are connected to still runs.
    clients_.clear();
    if (sway_) {
        sway_->signal(SIGTERM);
        sway_->wait(10s);
    }
}

std::map<std::string, std::string> SwaySession::env() const {
    return {{"HOME", (dir_ / "home").string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"WAYLAND_DISPLAY", wayland_display_},
            {"SWAYSOCK", swaysock_},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_CURRENT_DESKTOP", "sway"},
            {"DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"LANG", "C.UTF-8"},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
}

std::vector<std::string> SwaySession::as_user(const std::vector<std::string>& argv) const {
    if (!user_) return argv;
    // The groups of root are dropped along with its ids, and "--" keeps setpriv from reading the
    // program's own options.
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user_->uid),
                                        "--regid=" + std::to_string(user_->gid), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

void SwaySession::hand_over(const fs::path& path) const {
    if (!user_) return;
    auto own = [&](const fs::path& p) {
        // lchown changes a symbolic link itself, so a link in the folder does not give away the
        // file it points to.
        if (::lchown(p.c_str(), user_->uid, user_->gid) != 0)
            throw std::runtime_error("cannot hand " + p.string() + " to the session's user");
    };
    own(path);
    if (fs::is_directory(path))
        for (const auto& entry : fs::recursive_directory_iterator(path)) own(entry.path());
}

std::unique_ptr<ChildProcess> SwaySession::start(const std::vector<std::string>& argv,
                                                 const std::map<std::string, std::string>& extra,
                                                 const std::optional<fs::path>& output) {
    auto e = env();
    // Extra values win over the session's own, and an empty one removes a variable: {"LANG", ""}
    // starts the program without LANG.
    for (const auto& [k, v] : extra) e[k] = v;
    // An empty value stands for "unset" here: a program must not see DISPLAY=.
    std::vector<std::string> command = {"/usr/bin/env"};
    for (const auto& [k, v] : e)
        if (v.empty()) command.push_back("--unset=" + k);
    // env sits inside the setpriv wrapping, giving for example: setpriv ... -- /usr/bin/env
    // --unset=DISPLAY foot.
    command.insert(command.end(), argv.begin(), argv.end());
    return std::make_unique<ChildProcess>(as_user(command), e, output);
}

std::optional<int> SwaySession::run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                                    const std::optional<fs::path>& output) {
    return start(argv, extra, output)->wait(60s);
}

void SwaySession::open_foot_writing_to(const fs::path& file) {
    // Without line editing, so every character reaches the file as it arrives; echoed for the screenshot.
    clients_.push_back(start({"foot", "-o", "font=DejaVu Sans Mono:size=10", "sh", "-c",
                              "stty -icanon min 1; exec cat > \"$0\"", file.string()},
                             {}, dir_ / "foot.log"));
    // The shell creates the file when it sets up cat's redirection, after stty has run, so its
    // existence shows that line editing is off. That holds only for a file that did not exist
    // before. The tree shows that the window is there too.
    bool ready = wait_until(
        [&] {
            std::string t = tree();
            return fs::exists(file) && t.find("\"app_id\": \"foot\"") != std::string::npos;
        },
        30s);
    if (!ready) throw std::runtime_error("foot did not open:\n" + read_file(dir_ / "foot.log"));
}

std::string SwaySession::tree() {
    fs::path out = dir_ / "tree.json";
    std::error_code ec;
    // Without this, a swaymsg that failed to start could leave the previous tree to be read as the
    // current one.
    fs::remove(out, ec);
    run({"swaymsg", "-t", "get_tree"}, {}, out);
    return read_file(out);
}

void SwaySession::screenshot(const fs::path& png) {
    fs::create_directories(png.parent_path());
    // grim runs as the session's user, who may have no right to write at the destination; this
    // process copies the picture there.
    fs::path inside = dir_ / "shot.png";
    auto status = run({"grim", inside.string()});
    // An absent status, meaning grim did not end in time, also compares unequal to 0 and counts as
    // a failure.
    if (status != 0) throw std::runtime_error("grim failed");
    fs::copy_file(inside, png, fs::copy_options::overwrite_existing);
}

}  // namespace zuvo::test
