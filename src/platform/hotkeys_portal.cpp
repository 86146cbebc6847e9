// Global shortcuts through the desktop's global-shortcuts portal (KDE Plasma 5.27, newer GNOME):
// the desktop owns the keys and tells us when one of ours is pressed. The user may bind them to
// other keys in the desktop's settings; ours are only the preferred ones.
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/factories.h"
#include "platform/hotkeys.h"
#include "platform/portal.h"

namespace zuvo {
namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kQuickAnswer = std::chrono::seconds(30);
constexpr auto kDialog = std::chrono::minutes(2);

// The trigger as the XDG shortcuts format writes it: "CTRL+ALT+s".
std::string preferred_trigger(const std::string& combination) {
    // A malformed combination throws PlatformError from here. The key keeps the spelling the
    // parser gave it, so "Win+F5" becomes "LOGO+F5" and "ctrl+S" becomes "CTRL+s".
    const KeyCombination c = parse_combination(combination);
    std::string t;
    if (c.ctrl) t += "CTRL+";
    if (c.alt) t += "ALT+";
    if (c.shift) t += "SHIFT+";
    if (c.super) t += "LOGO+";
    return t + c.key;
}

// start does the whole bus conversation on the caller's thread and then leaves the bus to listen
// on its own thread; stop joins that thread before release touches the bus again. That hand-over
// stands in for a lock: bus_, session_ and actions_ have no mutex, so nothing else may use them
// while the thread runs.
class PortalHotkeyListener : public HotkeyListener {
public:
    explicit PortalHotkeyListener(std::string address) : address_(std::move(address)) {}
    ~PortalHotkeyListener() override { stop(); }

    std::string facility() const override { return "the desktop's global-shortcuts portal"; }

    void start(const std::vector<Hotkey>& hotkeys) override {
        stop();
        try {
            bind(hotkeys);
        } catch (const PlatformError& e) {
            release();
            throw PlatformError(std::string(e.what()) + " " + kBindYourself);
        }
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            release();
            throw PlatformError("The shortcut listener could not start.");
        }
        // An earlier stop leaves the flag set, and a new thread would end at once; it has to be
        // cleared before the thread exists.
        stopping_ = false;
        thread_ = std::thread([this] { listen(); });
    }

    void stop() override {
        if (thread_.joinable()) {
            // The flag goes first and the byte second: the byte ends the endless poll, and the
            // loop then has to find the flag set.
            stopping_ = true;
            const char byte = 0;
            (void)!::write(wake_[1], &byte, 1);
            thread_.join();
        }
        // Closed only after the join, because the listener polls this pipe. The -1 lets a second
        // stop, or one without a start, pass over it.
        for (int& fd : wake_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        release();
    }

private:
    static constexpr const char* kBindYourself =
        "Bind `zuvo --toggle` (start or stop listening), `zuvo --show` (minimise or restore) and `zuvo --quit` to keys "
        "in the desktop's keyboard settings instead (see the README).";

    void bind(const std::vector<Hotkey>& hotkeys) {
        bus_ = std::make_unique<PortalBus>(address_);
        if (!bus_->interface_version(kGlobalShortcuts))
            throw PlatformError("The desktop portal offers no global shortcuts.");
        actions_.clear();
        // Keyed by the same id that BindShortcuts sends below, since that is what Activated brings
        // back. Two hotkeys with one id share an entry, and the later action wins.
        for (const auto& h : hotkeys) actions_[h.id.empty() ? h.combination : h.id] = h.action;

        const std::string session_token = bus_->token("shortcuts");
        auto created = bus_->request(
            kGlobalShortcuts, "CreateSession",
            [&](sd_bus_message* m, const std::string& token) {
                check_bus(sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token",
                                                "s", session_token.c_str()),
                          "The shortcuts request could not be built");
            },
            kQuickAnswer);
        if (created.code != 0) throw PlatformError("The desktop refused a global-shortcuts session.");
        auto handle = vardict_string(created.message.get(), "session_handle");
        if (!handle) throw PlatformError("The desktop portal created a shortcuts session without naming it.");
        session_ = *handle;

        // Watching begins before the shortcuts are bound, so a press right after binding is not
        // missed. The match names the portal's path, not our session, which is why the handler
        // compares the session.
        check_bus(sd_bus_match_signal(bus_->get(), &activated_slot_, nullptr, kPortalPath, kGlobalShortcuts, "Activated",
                                      &PortalHotkeyListener::on_activated, this),
                  "The shortcuts could not be watched");

        auto bound = bus_->request(
            kGlobalShortcuts, "BindShortcuts",
            [&](sd_bus_message* m, const std::string& token) {
                auto step = [](int r) { check_bus(r, "The shortcuts request could not be built"); };
                step(sd_bus_message_append(m, "o", session_.c_str()));
                step(sd_bus_message_open_container(m, 'a', "(sa{sv})"));
                for (const auto& h : hotkeys) {
                    const std::string id = h.id.empty() ? h.combination : h.id;
                    const std::string description = h.description.empty() ? id : h.description;
                    // A combination that cannot be parsed throws here, when the session exists
                    // already; start then closes it through release.
                    const std::string trigger = preferred_trigger(h.combination);
                    step(sd_bus_message_append(m, "(sa{sv})", id.c_str(), 2, "description", "s", description.c_str(),
                                               "preferred_trigger", "s", trigger.c_str()));
                }
                step(sd_bus_message_close_container(m));
                step(sd_bus_message_append(m, "sa{sv}", "", 1, "handle_token", "s", token.c_str()));
            },
            kDialog);
        if (bound.code == 1) throw PlatformError("The user declined Zuvo's global shortcuts.");
        if (bound.code != 0) throw PlatformError("The desktop did not bind Zuvo's global shortcuts.");
    }

    // Runs inside the bus's dispatch and only queues the id; listen runs the action once dispatch
    // is over. Unreadable signals and those of other sessions are dropped.
    static int on_activated(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<PortalHotkeyListener*>(data);
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(m, "os", &session, &id) < 0) return 0;
        if (self->session_ == session) self->fired_.push_back(id);
        return 0;
    }

    void listen() {
        while (!stopping_) {
            try {
                bus_->process_pending();
            } catch (const PlatformError&) {
                return;  // the bus is gone: no more shortcuts
            }
            std::vector<std::string> fired;
            fired.swap(fired_);
            for (const auto& id : fired) {
                auto it = actions_.find(id);
                if (it != actions_.end() && it->second) it->second();
            }
            // The events the bus waits for can change from round to round, so they are asked for
            // afresh. There is no timeout: the wait lasts until the bus or the wake pipe has
            // something, or a signal interrupts it, and the loop then tests the flag again.
            pollfd fds[2] = {{sd_bus_get_fd(bus_->get()), static_cast<short>(sd_bus_get_events(bus_->get())), 0},
                             {wake_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
        }
    }

    // Order matters: the slot and the session both need the bus, which goes last. Each part is
    // tested first, so this works after a bind that failed halfway and when called twice.
    void release() {
        if (activated_slot_) activated_slot_ = sd_bus_slot_unref(activated_slot_);
        if (bus_ && !session_.empty()) {
            try {
                bus_->call("org.freedesktop.portal.Session", "Close", nullptr, session_.c_str());
            } catch (const PlatformError&) {
                // Gone already.
            }
        }
        session_.clear();
        bus_.reset();
    }

    std::string address_;
    std::unique_ptr<PortalBus> bus_;
    std::string session_;
    sd_bus_slot* activated_slot_ = nullptr;
    std::map<std::string, std::function<void()>> actions_;
    std::vector<std::string> fired_;  // only the listener's thread touches it
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};
};

}  // namespace

// Only stores the address; the bus is first contacted in start.
std::unique_ptr<HotkeyListener> make_portal_hotkey_listener(std::string bus_address) {
    return std::make_unique<PortalHotkeyListener>(std::move(bus_address));
}

}  // namespace zuvo
