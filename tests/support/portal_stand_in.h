#pragma once
// A private D-Bus bus (dbus-daemon) with a stand-in for the desktop portal on it
// (portal_stand_in.py), which checks every call against the portal's documented interface and
// logs what it was sent.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace zuvo::test {

class PortalStandIn {
public:
    // `args` for the stand-in: "--refuse", "Start:1", "--without", "GlobalShortcuts". With
    // `run_portal` false the bus has no portal on it at all.
    explicit PortalStandIn(std::vector<std::string> args = {}, bool run_portal = true);
    ~PortalStandIn();
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    const std::string& address() const { return address_; }
    std::vector<nlohmann::json> entries() const;
    std::vector<std::string> violations() const;
    std::vector<std::string> calls() const;  // "CreateSession", "SelectDevices", ... in order
    std::vector<std::pair<int, int>> keysyms() const;  // (keysym, 1 pressed / 0 released)
    // A method of the stand-in's control interface, with one string argument or none.
    void control(const std::string& method, const std::string& argument = {});

private:
    TempDir dir_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t portal_pid_ = -1;
};

}  // namespace zuvo::test
