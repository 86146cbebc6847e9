/*
 * Starts a private dbus-daemon and, if asked, a Python portal program on it, and stops both when
 * the object goes away. The constructor waits for a first line from each process it starts: the
 * bus prints its address, which the portal gets through its environment, and the portal prints
 * ready. From then on the portal writes JSON lines to a file in the temporary folder, which the
 * query methods read afresh, while control() sends it commands through dbus-send.
 */
#include "portal_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zuvo::test {
namespace {

// Starts argv with standard output on a pipe; returns the pid and the pipe's reading end.
std::pair<pid_t, int> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_add) {
    int out[2];
    // O_CLOEXEC closes both pipe ends in the started program, while the copy that dup2 makes on
    // descriptor 1 stays open. The parent closes its writing end as well, so a read reports the
    // end once the program is gone.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], 1);
        // putenv keeps the pointer instead of copying; the strings live in the child's own memory
        // until execvp replaces it.
        for (const auto& e : env_add) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    return {pid, out[0]};
}

// The first line the program writes, waiting up to ten seconds.
std::string first_line(int fd, const std::string& what) {
    std::string line;
    // One deadline for the whole line: if half of it comes after 4 seconds, the rest has 6 left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) throw std::runtime_error(what + " did not start");
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A program that could not be executed ends up here: the child exits with 127 and the pipe
        // closes without a line.
        if (n <= 0) throw std::runtime_error(what + " ended before it was ready");
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return line.substr(0, line.find('\n'));
}

void end(pid_t pid) {
    // A process that was not started keeps its pid of -1, and kill() with -1 would signal every
    // process the user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

PortalStandIn::PortalStandIn(std::vector<std::string> args, bool run_portal) {
    // No service folders: nothing on this bus is started on demand, so an absent portal stays absent.
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().string() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    auto [bus_pid, bus_out] = spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string(),
                                     "--print-address=1"},
                                    {});
    bus_pid_ = bus_pid;
    address_ = first_line(bus_out, "dbus-daemon");
    // portal_pid_ stays -1 here, which end() ignores in the destructor.
    if (!run_portal) return;
    // Debian's python3, which has python3-dbus and python3-gi.
    std::vector<std::string> argv = {"/usr/bin/python3", ZUVO_PORTAL_STAND_IN, (dir_ / "portal.jsonl").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [portal_pid, portal_out] = spawn(argv, {"DBUS_SESSION_BUS_ADDRESS=" + address_});
    portal_pid_ = portal_pid;
    try {
        if (first_line(portal_out, "The portal stand-in") != "ready") throw std::runtime_error("portal stand-in");
    } catch (...) {
        // The destructor does not run when a constructor throws, so both processes have to be
        // ended here.
        end(portal_pid_);
        end(bus_pid_);
        throw;
    }
}

PortalStandIn::~PortalStandIn() {
    end(portal_pid_);
    end(bus_pid_);
}

std::vector<nlohmann::json> PortalStandIn::entries() const {
    std::vector<nlohmann::json> out;
    // A missing file counts as an empty log, as on a bus without a portal.
    if (!std::filesystem::exists(dir_ / "portal.jsonl")) return out;
    for (const auto& line : read_lines(dir_ / "portal.jsonl"))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<std::string> PortalStandIn::violations() const {
    std::vector<std::string> out;
    for (const auto& e : entries())
        if (e.contains("violation")) out.push_back(e["violation"]);
    return out;
}

std::vector<std::string> PortalStandIn::calls() const {
    std::vector<std::string> out;
    for (const auto& e : entries())
        if (e.contains("call")) out.push_back(e["call"]);
    return out;
}

std::vector<std::pair<int, int>> PortalStandIn::keysyms() const {
    std::vector<std::pair<int, int>> out;
    // An entry with a keysym must also carry a state, which is read without a check.
    for (const auto& e : entries())
        if (e.contains("keysym")) out.emplace_back(e["keysym"].get<int>(), e["state"].get<int>());
    return out;
}

void PortalStandIn::control(const std::string& method, const std::string& argument) {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + address_, "--print-reply",
                                     "--dest=org.freedesktop.portal.Desktop", "/org/zuvo/PortalStandIn",
                                     "org.zuvo.PortalStandIn." + method};
    // An empty argument means that none is sent, so the empty string itself cannot be passed.
    if (!argument.empty()) argv.push_back("string:" + argument);
    auto [pid, out] = spawn(argv, {});
    // Read the reply to the end: it says the stand-in has done what it was asked.
    char buf[256];
    // Reading until the pipe closes also keeps dbus-send from blocking on a full pipe before
    // waitpid.
    while (::read(out, buf, sizeof buf) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("dbus-send " + method + " failed");
}

}  // namespace zuvo::test
