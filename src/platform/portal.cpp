/*
 * Talks to the desktop portal over sd-bus, and separately reads the installed back-end files to
 * tell whether an interface can work on this desktop. PortalBus opens the connection and derives
 * from its unique name the path where the portal will place each request object. A request
 * subscribes to that path, sends its call, then alternates between dispatching queued messages and
 * waiting until the answer or the deadline comes. Answers travel as owning BusMessage objects,
 * whose read position the dictionary readers advance. Negative sd-bus results become
 * PlatformError.
 */
#include "platform/portal.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zuvo {

// sd-bus reports failure as a negative errno, hence the -r: on Linux, r = -13 with "X" throws "X:
// Permission denied." Zero and positive results pass, so callers can still use them, for example
// to detect the end of an array.
void check_bus(int r, const std::string& what) {
    if (r < 0) throw PlatformError(what + ": " + std::strerror(-r) + ".");
}

namespace {

// Prefers the bus's own words: name and message together as "name: message", else whichever of
// them is set, else the errno text. The strings are copied into the exception, so the caller may
// free `error` while it unwinds.
[[noreturn]] void throw_bus_error(const sd_bus_error& error, int r, const std::string& what) {
    std::string why = error.message ? error.message : (error.name ? error.name : std::strerror(-r));
    if (error.name && error.message) why = std::string(error.name) + ": " + error.message;
    throw PlatformError(what + " (" + why + ").");
}

}  // namespace

// The message held before is released first. Without the self-check, assigning an object to itself
// would drop its reference and leave it null.
BusMessage& BusMessage::operator=(BusMessage&& o) noexcept {
    if (this != &o) {
        if (m_) sd_bus_message_unref(m_);
        m_ = o.m_;
        o.m_ = nullptr;
    }
    return *this;
}

BusMessage::~BusMessage() {
    if (m_) sd_bus_message_unref(m_);
}

namespace {

constexpr const char* kUnreadable = "A portal answer could not be read";

}  // namespace

// The read position must be at the array. `take` has to consume the whole variant when it answers
// true and nothing when it answers false; otherwise leaving the entry's container fails. Both
// pointers it sees belong to the message, so it must copy what it wants to keep.
void read_vardict(sd_bus_message* m, const std::function<bool(const std::string& key, const char* signature)>& take) {
    check_bus(sd_bus_message_enter_container(m, 'a', "{sv}"), kUnreadable);
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'e', "sv");
        check_bus(r, kUnreadable);
        // Zero is not an error here: the array has no further entry.
        if (r == 0) break;
        const char* name = nullptr;
        check_bus(sd_bus_message_read(m, "s", &name), kUnreadable);
        const char* contents = nullptr;
        check_bus(sd_bus_message_peek_type(m, nullptr, &contents), kUnreadable);
        // An entry nobody wants must still be stepped over, because sd-bus refuses to leave a
        // container with unread contents.
        if (!(contents && take(name, contents))) check_bus(sd_bus_message_skip(m, "v"), kUnreadable);
        check_bus(sd_bus_message_exit_container(m), kUnreadable);
    }
    check_bus(sd_bus_message_exit_container(m), kUnreadable);
}

namespace {

// Runs `take` on the variant under `key` (with its signature) and skips every other entry.
void scan_vardict(sd_bus_message* m, const std::string& key, const std::function<bool(const char*)>& take) {
    // The key is compared first, so `take` never sees another entry's type. A match does not end
    // the scan: the rest is still read, which leaves the message after the dictionary.
    read_vardict(m, [&](const std::string& name, const char* contents) { return name == key && take(contents); });
}

}  // namespace

// A value of another type counts as absent, not as an error. Should the key occur twice, the last
// matching value wins.
std::optional<std::string> vardict_string(sd_bus_message* m, const std::string& key) {
    std::optional<std::string> found;
    scan_vardict(m, key, [&](const char* contents) {
        if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) return false;
        const char* value = nullptr;
        // "v" needs the variant's inner type as the next argument; passing `contents` lets one
        // read serve both "s" and "o", which both yield a C string.
        check_bus(sd_bus_message_read(m, "v", contents, &value), kUnreadable);
        found = value;
        return true;
    });
    return found;
}

// Works as vardict_string does, but accepts exactly "u": a signed or 64-bit number under the key
// gives an empty result.
std::optional<uint32_t> vardict_uint32(sd_bus_message* m, const std::string& key) {
    std::optional<uint32_t> found;
    scan_vardict(m, key, [&](const char* contents) {
        if (std::strcmp(contents, "u") != 0) return false;
        uint32_t value = 0;
        check_bus(sd_bus_message_read(m, "v", "u", &value), kUnreadable);
        found = value;
        return true;
    });
    return found;
}

PortalBus::PortalBus(const std::string& address) {
    int r;
    if (address.empty()) {
        r = sd_bus_open_user(&bus_);
    } else {
        r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        // Makes the connection register with a message bus. The unique name read below exists only
        // after that registration.
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
    }
    // A constructor that throws gets no destructor call, so a half-opened connection has to be
    // released here.
    if (r < 0) {
        if (bus_) sd_bus_unref(bus_);
        bus_ = nullptr;
        check_bus(r, "No session bus to reach the desktop portal");
    }
    const char* unique = nullptr;
    check_bus(sd_bus_get_unique_name(bus_, &unique), "No session bus to reach the desktop portal");
    // ":1.42" is written "1_42" in the paths of our requests and sessions.
    sender_ = unique[0] == ':' ? unique + 1 : unique;
    for (char& c : sender_)
        if (c == '.') c = '_';
}

// Flushing first sends messages still queued, which a plain close could drop.
PortalBus::~PortalBus() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

// The process id separates programs and the counter separates calls on this connection: prefix
// "request" in process 4711 first gives "zuvo_request_4711_1". The prefix must hold only letters,
// digits and underscores to stay valid in a path.
std::string PortalBus::token(const std::string& prefix) {
    return "zuvo_" + prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++next_token_);
}

// Must match the path the portal builds itself, such as
// "/org/freedesktop/portal/desktop/request/1_42/zuvo_request_4711_1"; the subscription made before
// the call depends on it.
std::string PortalBus::request_path(const std::string& token) const {
    return std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
}

// A refusal or cancellation is not an exception: it comes back in the response's code, which the
// caller must check.
PortalBus::Response PortalBus::request(
    const char* interface, const char* method,
    const std::function<void(sd_bus_message*, const std::string& handle_token)>& build,
    std::chrono::milliseconds timeout) {
    const std::string handle_token = token("request");
    const std::string what = std::string("The desktop portal's ") + interface + "." + method + " failed";
    // Both signal subscriptions hold the address of this local, so they must be gone before it is.
    // The guard is declared later and therefore destroyed first.
    struct Waiting {
        std::string path;
        BusMessage response;
    } waiting;
    waiting.path = request_path(handle_token);
    auto on_response = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        auto* w = static_cast<Waiting*>(data);
        // Only the first answer for the current path is kept. The extra reference is needed
        // because sd-bus lends the message just for the duration of the callback.
        if (!w->response.get() && w->path == sd_bus_message_get_path(m)) w->response = BusMessage(sd_bus_message_ref(m));
        return 0;
    };
    // Listen before calling: the answer may come before the call returns.
    sd_bus_slot* slot = nullptr;
    check_bus(sd_bus_match_signal(bus_, &slot, nullptr, waiting.path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", on_response, &waiting),
              what);
    sd_bus_slot* other_slot = nullptr;
    // Holds references to the pointers, not copies, so a second subscription made further down is
    // released too. Releasing a null slot does nothing.
    struct SlotGuard {
        sd_bus_slot*& a;
        sd_bus_slot*& b;
        ~SlotGuard() {
            sd_bus_slot_unref(a);
            sd_bus_slot_unref(b);
        }
    } guard{slot, other_slot};

    BusMessage reply = call(interface, method, [&](sd_bus_message* m) { build(m, handle_token); });
    const char* handle = nullptr;
    check_bus(sd_bus_message_read(reply.get(), "o", &handle), what);
    if (waiting.path != handle) {
        // A portal older than handle_token chooses the path itself.
        waiting.path = handle;
        check_bus(sd_bus_match_signal(bus_, &other_slot, nullptr, handle, "org.freedesktop.portal.Request", "Response",
                                      on_response, &waiting),
                  what);
    }
    // Starts after the call has returned, so the time spent in the call is not counted. The steady
    // clock keeps changes of the system time from moving the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The answer may already sit in the queue, read while the call waited for its reply.
        process_pending();
        if (waiting.response.get()) break;
        // Worked out anew on each pass, since unrelated bus traffic can also end the wait; a fixed
        // wait would let such traffic extend the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Closing the request tells the portal to take its dialog down.
            sd_bus_call_method(bus_, kPortalService, waiting.path.c_str(), "org.freedesktop.portal.Request", "Close",
                               nullptr, nullptr, "");
            throw PlatformError(std::string("The desktop portal did not answer ") + interface + "." + method +
                                " in time.");
        }
        // sd_bus_wait takes microseconds: 1500 ms left becomes 1500000. It only waits, and the
        // next pass dispatches what arrived. A wait that runs out returns 0, passes the check and
        // is caught by the deadline test.
        check_bus(sd_bus_wait(bus_, static_cast<uint64_t>(left.count()) * 1000), "The session bus connection failed");
    }
    Response out;
    out.message = std::move(waiting.response);
    // Reading the code moves the message on to its results dictionary, where vardict_string or
    // vardict_uint32 can start.
    check_bus(sd_bus_message_read(out.message.get(), "u", &out.code), what);
    return out;
}

BusMessage PortalBus::call(const char* interface, const char* method,
                           const std::function<void(sd_bus_message*)>& build, const char* path) {
    const std::string what = std::string("The desktop portal's ") + interface + "." + method + " failed";
    sd_bus_message* m = nullptr;
    check_bus(sd_bus_message_new_method_call(bus_, &m, kPortalService, path, interface, method), what);
    // Takes ownership at once, so the message is released even when `build` throws or the call
    // fails.
    BusMessage call_message(m);
    if (build) build(m);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A timeout of 0 selects sd-bus's default. Signals that arrive while this blocks are queued,
    // and process_pending() delivers them later.
    int r = sd_bus_call(bus_, m, 0, &error, &reply);
    if (r < 0) {
        // Frees the error's strings as the exception leaves, after throw_bus_error has copied
        // them.
        struct Free {
            sd_bus_error* e;
            ~Free() { sd_bus_error_free(e); }
        } free_error{&error};
        throw_bus_error(error, r, what);
    }
    return BusMessage(reply);
}

// Separates two failures: with no portal on the bus it throws, while any other error is taken to
// mean that the interface is missing.
std::optional<uint32_t> PortalBus::interface_version(const char* interface) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    uint32_t version = 0;
    int r = sd_bus_get_property_trivial(bus_, kPortalService, kPortalPath, interface, "version", &error, 'u', &version);
    if (r >= 0) return version;
    std::string name = error.name ? error.name : "";
    struct Free {
        sd_bus_error* e;
        ~Free() { sd_bus_error_free(e); }
    } free_error{&error};
    if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER)
        throw_bus_error(error, r, "No desktop portal runs on the session bus");
    // Unknown interface or property: this portal lacks the interface.
    return std::nullopt;
}

// One sd_bus_process call handles at most one step and returns a positive number if it did
// something, so it is repeated until 0. Callbacks such as the one in request() run inside this
// loop.
void PortalBus::process_pending() {
    for (;;) {
        int r = sd_bus_process(bus_, nullptr);
        check_bus(r, "The session bus connection failed");
        if (r == 0) return;
    }
}

namespace {

std::string lowered(std::string s) {
    // The unsigned char parameter matters: passing a negative char to std::tolower is undefined
    // behaviour.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Empty parts are dropped, so the usual trailing separator adds nothing: "a;b;" split by ';' gives
// "a" and "b". Spaces are kept.
std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

// Gives true at the first file that both lists the interface and names this desktop. Desktop names
// are compared in lower case, interface names exactly: "ubuntu:GNOME" becomes "ubuntu" and
// "gnome", so UseIn=gnome matches.
std::optional<bool> desktop_backend_offers(const std::string& impl_interface, const std::string& current_desktop,
                                           const std::vector<std::filesystem::path>& portal_dirs) {
    const std::vector<std::string> desktops = split(lowered(current_desktop), ':');
    bool any_file = false;
    for (const auto& dir : portal_dirs) {
        std::error_code ec;
        // With `ec`, a folder that does not exist gives an empty loop instead of an exception;
        // listed folders need not exist.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            if (entry.path().extension() != ".portal") continue;
            std::ifstream in(entry.path());
            if (!in) continue;
            any_file = true;
            // A key file: the [portal] group's Interfaces and UseIn lists, separated by ';'.
            std::vector<std::string> interfaces, use_in;
            bool in_portal_group = false;
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty() || line[0] == '#') continue;
                if (line[0] == '[') {
                    // Each header switches the group on or off, so equal keys in other groups are
                    // ignored.
                    in_portal_group = line == "[portal]";
                    continue;
                }
                const auto eq = line.find('=');
                // Drops lines outside the group and lines without '='. The key is everything
                // before the first '=', untrimmed, so "UseIn =gnome" would not be recognised.
                if (!in_portal_group || eq == std::string::npos) continue;
                const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
                if (key == "Interfaces") interfaces = split(value, ';');
                if (key == "UseIn") use_in = split(lowered(value), ';');
            }
            if (std::find(interfaces.begin(), interfaces.end(), impl_interface) == interfaces.end()) continue;
            for (const auto& d : use_in)
                if (std::find(desktops.begin(), desktops.end(), d) != desktops.end()) return true;
        }
    }
    // With no readable file the answer is unknown; false needs at least one file that was read and
    // no match among them.
    if (!any_file) return std::nullopt;
    return false;
}

// The override replaces the whole search instead of adding to it. A variable that is set but empty
// counts as unset. Otherwise the order of the data folders is kept, and "/usr/share" becomes
// "/usr/share/xdg-desktop-portal/portals".
std::vector<std::filesystem::path> portal_backend_dirs(
    const std::function<std::optional<std::string>(const std::string&)>& env) {
    if (auto dir = env("XDG_DESKTOP_PORTAL_DIR"); dir && !dir->empty()) return {*dir};
    std::string data_dirs = env("XDG_DATA_DIRS").value_or("");
    if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
    std::vector<std::filesystem::path> dirs;
    for (const auto& d : split(data_dirs, ':')) dirs.push_back(std::filesystem::path(d) / "xdg-desktop-portal" / "portals");
    return dirs;
}

}  // namespace zuvo
