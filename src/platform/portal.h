#pragma once
// The desktop portal (org.freedesktop.portal.Desktop) over D-Bus with sd-bus: the connection, and
// the pattern its interactive methods share: the call returns a Request object at once and the
// answer arrives later as that object's Response signal. One thread at a time may use a PortalBus.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct sd_bus;
struct sd_bus_message;

namespace zuvo {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// One received message, owned.
class BusMessage {
public:
    BusMessage() = default;
    explicit BusMessage(sd_bus_message* adopted) : m_(adopted) {}
    BusMessage(const BusMessage&) = delete;
    BusMessage& operator=(const BusMessage&) = delete;
    BusMessage(BusMessage&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    BusMessage& operator=(BusMessage&& o) noexcept;
    ~BusMessage();
    sd_bus_message* get() const { return m_; }

private:
    sd_bus_message* m_ = nullptr;
};

// Reads the a{sv} the message reads next: `take` gets each entry's key and its variant's
// signature and either reads the variant ("v") and answers true, or answers false to skip it.
void read_vardict(sd_bus_message* m, const std::function<bool(const std::string& key, const char* signature)>& take);

// The value under `key` in the a{sv} the message reads next, when it is a string or an object
// path (or a uint32); the message is left after the dictionary.
std::optional<std::string> vardict_string(sd_bus_message* m, const std::string& key);
std::optional<uint32_t> vardict_uint32(sd_bus_message* m, const std::string& key);

class PortalBus {
public:
    // Connects to the bus at `address` ("unix:path=..."), or to the user's session bus when empty.
    // Throws PlatformError when there is no bus.
    explicit PortalBus(const std::string& address = {});
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    sd_bus* get() const { return bus_; }
    // A fresh token for handle_token and session_handle_token: a valid object path element.
    std::string token(const std::string& prefix);

    struct Response {
        uint32_t code = 2;  // 0 granted, 1 the user cancelled, 2 ended otherwise
        BusMessage message; // the Response signal, read up to its results a{sv}
    };
    // Calls `method` of `interface` on the portal with the arguments `build` appends (it must put
    // the handle token it is given in the options as handle_token) and waits up to `timeout` for
    // the Response of the Request it opened. Throws PlatformError when the call fails or no answer
    // comes in time.
    Response request(const char* interface, const char* method,
                     const std::function<void(sd_bus_message*, const std::string& handle_token)>& build,
                     std::chrono::milliseconds timeout);
    // Calls a method that answers at once; throws PlatformError with the bus's error.
    BusMessage call(const char* interface, const char* method, const std::function<void(sd_bus_message*)>& build,
                    const char* path = kPortalPath);
    // The interface's `version` property: absent when the portal does not offer the interface.
    // Throws PlatformError when no portal answers at all.
    std::optional<uint32_t> interface_version(const char* interface);
    // Runs the handlers of every message already received, without waiting.
    void process_pending();

private:
    std::string request_path(const std::string& token) const;
    sd_bus* bus_ = nullptr;
    std::string sender_;  // our unique name as the portal writes it in object paths: "1_42"
    unsigned next_token_ = 0;
};

// Whether a back end made for this desktop implements `impl_interface`
// ("org.freedesktop.impl.portal.GlobalShortcuts"), read from the portal's *.portal files in
// `portal_dirs`: one whose UseIn names an entry of `current_desktop` (XDG_CURRENT_DESKTOP,
// "ubuntu:GNOME"). xdg-desktop-portal 1.16 falls back to any installed back end, so an interface
// the portal offers may come from another desktop's back end that cannot work here. Absent when
// no *.portal file is found at all (the portal is installed elsewhere): then nobody can tell.
std::optional<bool> desktop_backend_offers(const std::string& impl_interface, const std::string& current_desktop,
                                           const std::vector<std::filesystem::path>& portal_dirs);
// Where xdg-desktop-portal reads its *.portal files: XDG_DESKTOP_PORTAL_DIR when set, else
// xdg-desktop-portal/portals in each data folder (XDG_DATA_DIRS, /usr/local/share:/usr/share).
std::vector<std::filesystem::path> portal_backend_dirs(const std::function<std::optional<std::string>(const std::string&)>& env);

// Throws PlatformError("what: the bus's reason") for a negative sd-bus return value.
void check_bus(int r, const std::string& what);

}  // namespace zuvo
