/*
 * Starts a private D-Bus daemon and, on it, a Python script that plays the keyring, both as child
 * processes that report through files in one temporary folder. The constructor's order is fixed:
 * the bus must have printed its address before the script can be pointed at it, and the script
 * must have printed "ready" before a test may use the keyring. The query methods read the script's
 * call log afresh each time, so they show the calls logged so far.
 */
#include "secret_service_stand_in.h"

#include <algorithm>
#include <stdexcept>

namespace zuvo::test {

using namespace std::chrono_literals;

SecretServiceStandIn::SecretServiceStandIn(Mode mode, std::chrono::milliseconds delay,
                                           const std::map<std::string, std::string>& secrets) {
    // No service folders: nothing is started on demand, so only the stand-in owns the name.
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().string() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string(),
                                 "--print-address=1"},
        std::map<std::string, std::string>{}, dir_ / "bus.txt");
    // Waiting for the line break, not just for some text, keeps a half-written address from being
    // taken.
    if (!wait_until([&] { return read_file(dir_ / "bus.txt").find('\n') != std::string::npos; }, 10s))
        throw std::runtime_error("dbus-daemon did not start");
    const std::string printed = read_file(dir_ / "bus.txt");
    address_ = printed.substr(0, printed.find('\n'));

    // Indexed by the value of `Mode`, so the order must match the enumerators: Mode::fail is 1 and
    // picks "fail". The delay is passed in seconds: 1500 ms becomes "1.500000".
    const char* names[] = {"answer", "fail", "hang"};
    // Debian's python3, which has python3-dbus and python3-gi.
    std::vector<std::string> argv = {"/usr/bin/python3", ZUVO_SECRET_SERVICE_STAND_IN, (dir_ / "calls.txt").string(),
                                     names[static_cast<int>(mode)], std::to_string(delay.count() / 1000.0)};
    for (const auto& [key, value] : secrets) argv.push_back(key + "=" + value);
    service_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", address_}},
                                              dir_ / "service.txt");
    if (!wait_until([&] { return read_file(dir_ / "service.txt").find("ready\n") != std::string::npos; }, 20s))
        throw std::runtime_error("the keyring stand-in did not start: " + read_file(dir_ / "service.txt"));
}

std::vector<std::string> SecretServiceStandIn::calls() const {
    // No log file counts as no calls.
    if (!std::filesystem::exists(dir_ / "calls.txt")) return {};
    std::vector<std::string> out;
    for (const auto& line : read_lines(dir_ / "calls.txt"))
        if (!line.empty()) out.push_back(line);
    return out;
}

std::vector<std::string> SecretServiceStandIn::keys_asked() const {
    std::vector<std::string> keys;
    for (const auto& call : calls()) {
        // "SearchItems " is 12 characters long. In "SearchItems speech_key plaintext" the next
        // space is at 22, so 10 characters from 12 on are the key.
        if (call.rfind("SearchItems ", 0) != 0) continue;
        std::string key = call.substr(12, call.find(' ', 12) - 12);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return keys;
}

}  // namespace zuvo::test
