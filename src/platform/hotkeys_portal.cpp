// Global shortcuts through the desktop's global-shortcuts portal (KDE Plasma 5.27, newer GNOME):
// the desktop owns the keys and tells us when one of ours is pressed. The user may bind them to
// other keys in the desktop's settings; ours are only the preferred ones.
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "platform/factories.h"
#include "platform/hotkeys.h"
#include "platform/portal.h"

namespace zuvo {
namespace {

// Names both the interface whose version bind() asks for and the one its requests and signal
// matches use.
constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// CreateSession is limited to this time; BindShortcuts gets kDialog, because there the user may
// have to answer first.
constexpr auto kQuickAnswer = std::chrono::seconds(30);
constexpr auto kDialog = std::chrono::minutes(2);
// The same every run: KDE names the group of the shortcuts after it, and a group of an earlier run
// would keep the keys from this one.
constexpr const char* kSessionToken = "zuvo_shortcuts";

// The trigger as the XDG shortcuts format writes it: "CTRL+ALT+s".
std::string preferred_trigger(const std::string& combination) {
    // Modifiers go out in a fixed order whatever order they were written in: "shift+ctrl+F5"
    // becomes "CTRL+SHIFT+F5". Text that parse_combination cannot read throws PlatformError from
    // here.
    const KeyCombination c = parse_combination(combination);
    std::string t;
    if (c.ctrl) t += "CTRL+";
    if (c.alt) t += "ALT+";
    if (c.shift) t += "SHIFT+";
    if (c.super) t += "LOGO+";
    return t + c.key;
}

// One thread at a time uses the bus. start() does all the portal requests on the caller's thread
// and then leaves the connection to listen(); stop() joins that thread before release() touches
// the connection again. Signal handlers only queue ids in fired_, and listen() turns them into
// callbacks.
class PortalHotkeyListener : public HotkeyListener {
public:
    explicit PortalHotkeyListener(std::string address) : address_(std::move(address)) {}
    ~PortalHotkeyListener() override { stop(); }

    std::string facility() const override { return facility_; }

    void start(const std::vector<Hotkey>& hotkeys) override {
        // A repeated start() first closes the previous session and pipe. Every session asks for
        // the same token, so the old one has to go before the new one is requested.
        stop();
        try {
            // bind() may throw at any step with a bus, a session or a match already in place;
            // release() copes with each of these being there or not.
            bind(hotkeys);
        } catch (const PlatformError& e) {
            release();
            throw PlatformError(std::string(e.what()) + " " + kBindYourself);
        }
        // The session exists by now, so a failure here has to give it back as well.
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            release();
            throw PlatformError("The shortcut listener could not start.");
        }
        // Cleared before the thread exists: listen() tests it first, and a value left true by an
        // earlier stop() would end the new thread at once.
        stopping_ = false;
        thread_ = std::thread([this] { listen(); });
    }

    void stop() override {
        if (thread_.joinable()) {
            // The listener sleeps in poll() without a timeout, so the flag alone would go unseen
            // until the next bus traffic. The byte makes poll() return, and the loop then finds
            // the flag already set.
            stopping_ = true;
            const char byte = 0;
            (void)!::write(wake_[1], &byte, 1);
            // Joined before the pipe is closed and the bus released, since listen() uses both
            // until it returns.
            thread_.join();
        }
        // The -1 left behind makes a second stop() skip the close, so a descriptor number reused
        // elsewhere in the process is not closed by mistake.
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

    // The shortcuts as both CreateSession's "shortcuts" option and BindShortcuts take them.
    static void append_shortcuts(sd_bus_message* m, const std::vector<Hotkey>& hotkeys) {
        auto step = [](int r) { check_bus(r, "The shortcuts request could not be built"); };
        step(sd_bus_message_open_container(m, 'a', "(sa{sv})"));
        for (const auto& h : hotkeys) {
            const std::string id = id_of(h);
            const std::string description = h.description.empty() ? id : h.description;
            const std::string trigger = preferred_trigger(h.combination);
            // The 2 counts the dictionary entries that follow. A hotkey with id "toggle",
            // description "Start" and combination "ctrl+alt+s" goes out as "toggle" with
            // description "Start" and preferred_trigger "CTRL+ALT+s".
            step(sd_bus_message_append(m, "(sa{sv})", id.c_str(), 2, "description", "s", description.c_str(),
                                       "preferred_trigger", "s", trigger.c_str()));
        }
        step(sd_bus_message_close_container(m));
    }

    // This id ties everything together: the request, the desktop's answer, the signals and both
    // callback maps. Ids must differ within one start(), since a later hotkey with the same id
    // replaces the earlier one's action.
    static std::string id_of(const Hotkey& h) { return h.id.empty() ? h.combination : h.id; }

    // The "shortcuts" a(sa{sv}) of a portal answer: id -> the keys as the desktop describes them
    // (empty: the desktop holds the shortcut but gave it no key).
    using Bound = std::map<std::string, std::string>;
    // No value means the answer had no readable "shortcuts" entry, while an empty map means it
    // listed none; describe_bound() treats the two differently. Pass null for `session_handle`
    // when the handle is not wanted.
    static std::optional<Bound> read_bound(sd_bus_message* results, std::optional<std::string>* session_handle) {
        std::optional<Bound> bound;
        constexpr const char* kUnreadable = "The desktop's answer about the shortcuts could not be read";
        // The callback returns true once it has consumed the value, and false with the value still
        // unread.
        read_vardict(results, [&](const std::string& key, const char* signature) {
            // The handle is accepted as a plain string or as an object path; sd-bus reads either
            // into a char pointer.
            if (session_handle && key == "session_handle" && (!std::strcmp(signature, "s") || !std::strcmp(signature, "o"))) {
                const char* value = nullptr;
                check_bus(sd_bus_message_read(results, "v", signature, &value), kUnreadable);
                *session_handle = value;
                return true;
            }
            if (key != "shortcuts" || std::strcmp(signature, "a(sa{sv})") != 0) return false;
            bound.emplace();
            check_bus(sd_bus_message_enter_container(results, 'v', "a(sa{sv})"), kUnreadable);
            check_bus(sd_bus_message_enter_container(results, 'a', "(sa{sv})"), kUnreadable);
            for (;;) {
                // A negative result is an error and 0 is the end of the array, so the error check
                // comes before the test that leaves the loop.
                int r = sd_bus_message_enter_container(results, 'r', "sa{sv}");
                check_bus(r, kUnreadable);
                if (r == 0) break;
                const char* id = nullptr;
                check_bus(sd_bus_message_read(results, "s", &id), kUnreadable);
                std::string name = id;
                (*bound)[name] = vardict_string(results, "trigger_description").value_or("");
                // sd-bus refuses to leave a container that still has unread members, so both the
                // id and its dictionary must have been read by now.
                check_bus(sd_bus_message_exit_container(results), kUnreadable);
            }
            check_bus(sd_bus_message_exit_container(results), kUnreadable);
            check_bus(sd_bus_message_exit_container(results), kUnreadable);
            return true;
        });
        return bound;
    }

    // Leaves cleanup to start(): whatever is already set up when this throws stays in the members
    // for release() to undo.
    void bind(const std::vector<Hotkey>& hotkeys) {
        bus_ = std::make_unique<PortalBus>(address_);
        if (!bus_->interface_version(kGlobalShortcuts))
            throw PlatformError("The desktop portal offers no global shortcuts.");
        // Ids from an earlier start() must not keep their callbacks.
        actions_.clear();
        releases_.clear();
        for (const auto& h : hotkeys) {
            actions_[id_of(h)] = h.action;
            if (h.release) releases_[id_of(h)] = h.release;
        }

        // KDE Plasma 5.27 takes the shortcuts only from CreateSession's options, and its BindShortcuts
        // registers nothing; newer portals bind them in BindShortcuts and ignore the option.
        auto created = bus_->request(
            kGlobalShortcuts, "CreateSession",
            [&](sd_bus_message* m, const std::string& token) {
                auto step = [](int r) { check_bus(r, "The shortcuts request could not be built"); };
                step(sd_bus_message_open_container(m, 'a', "{sv}"));
                step(sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str()));
                step(sd_bus_message_append(m, "{sv}", "session_handle_token", "s", kSessionToken));
                // This entry is opened by hand because its value is a whole array that
                // append_shortcuts() writes. The three closes below undo the variant, the entry
                // and the options array, in that order.
                step(sd_bus_message_open_container(m, 'e', "sv"));
                step(sd_bus_message_append(m, "s", "shortcuts"));
                step(sd_bus_message_open_container(m, 'v', "a(sa{sv})"));
                append_shortcuts(m, hotkeys);
                step(sd_bus_message_close_container(m));
                step(sd_bus_message_close_container(m));
                step(sd_bus_message_close_container(m));
            },
            kQuickAnswer);
        if (created.code != 0) throw PlatformError("The desktop refused a global-shortcuts session.");
        std::optional<std::string> handle;
        std::optional<Bound> bound = read_bound(created.message.get(), &handle);
        if (!handle) throw PlatformError("The desktop portal created a shortcuts session without naming it.");
        // From here on a failure also closes the session, because release() does so only when this
        // is set. The signal handlers compare against it too, so it is set before they are
        // registered.
        session_ = *handle;

        // Registered before BindShortcuts, so a key pressed right after the binding is not missed.
        // The handlers get `this`, so the slots must be released before the object goes away.
        check_bus(sd_bus_match_signal(bus_->get(), &activated_slot_, nullptr, kPortalPath, kGlobalShortcuts, "Activated",
                                      &PortalHotkeyListener::on_activated, this),
                  "The shortcuts could not be watched");
        // The key's release, for a held shortcut (push-to-talk).
        check_bus(sd_bus_match_signal(bus_->get(), &deactivated_slot_, nullptr, kPortalPath, kGlobalShortcuts,
                                      "Deactivated", &PortalHotkeyListener::on_deactivated, this),
                  "The shortcuts could not be watched");

        // A shortcut listed without a key still counts as held. With ids "a" and "b" wanted and
        // only "a" listed, or with no list at all, the answer is false and BindShortcuts follows.
        auto holds_all = [&](const std::optional<Bound>& b) {
            if (!b) return false;
            for (const auto& h : hotkeys)
                if (!b->count(id_of(h))) return false;
            return true;
        };
        // A desktop that took them all at CreateSession is asked no more: KDE 5.27's BindShortcuts
        // would open its shortcut settings at every start.
        if (!holds_all(bound)) {
            auto answer = bus_->request(
                kGlobalShortcuts, "BindShortcuts",
                [&](sd_bus_message* m, const std::string& token) {
                    check_bus(sd_bus_message_append(m, "o", session_.c_str()), "The shortcuts request could not be built");
                    append_shortcuts(m, hotkeys);
                    check_bus(sd_bus_message_append(m, "sa{sv}", "", 1, "handle_token", "s", token.c_str()),
                              "The shortcuts request could not be built");
                },
                kDialog);
            // Portal responses use 0 for success, 1 when the user cancelled and other values for
            // any other ending.
            if (answer.code == 1) throw PlatformError("The user declined Zuvo's global shortcuts.");
            if (answer.code != 0) throw PlatformError("The desktop did not bind Zuvo's global shortcuts.");
            // Replaces what CreateSession reported, even when this answer carries no list; the
            // session handle is known already.
            bound = read_bound(answer.message.get(), nullptr);
        }
        describe_bound(hotkeys, bound);
    }

    // What the log says about the shortcuts: the keys the desktop really gave them.
    void describe_bound(const std::vector<Hotkey>& hotkeys, const std::optional<Bound>& bound) {
        // Set afresh because the lines below append to it, and a second start() would otherwise
        // add to the first one's text.
        facility_ = "the desktop's global-shortcuts portal";
        if (!bound) {
            facility_ += "; it did not say which keys it gave them";
            return;
        }
        std::string keys, keyless;
        for (const auto& h : hotkeys) {
            const std::string name = h.description.empty() ? id_of(h) : h.description;
            auto it = bound->find(id_of(h));
            // With "Toggle" on "Ctrl+Alt+S" and "Quit" listed without a key, the text ends "which
            // bound Toggle on Ctrl+Alt+S; no key for Quit" and the hint. A shortcut missing from
            // the list counts as keyless too.
            if (it != bound->end() && !it->second.empty()) {
                keys += (keys.empty() ? "" : ", ") + name + " on " + it->second;
            } else {
                keyless += (keyless.empty() ? "" : ", ") + name;
            }
        }
        // A listener that no key can trigger counts as a failed start, so start() releases the
        // session; a single bound key is enough to go on.
        if (keys.empty())
            throw PlatformError("The desktop holds Zuvo's global shortcuts but gave none of them a key (set them in the "
                                "desktop's shortcut settings, then restart Zuvo).");
        facility_ += ", which bound " + keys;
        if (!keyless.empty()) facility_ += "; no key for " + keyless + " (set one in the desktop's shortcut settings)";
    }

    // Runs inside sd-bus's dispatch, so it only copies the id into the queue; the action runs
    // later from listen(), outside the C library. Signals of other sessions are dropped.
    static int on_activated(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<PortalHotkeyListener*>(data);
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(m, "os", &session, &id) < 0) return 0;
        if (self->session_ == session) self->fired_.emplace_back(id, false);
        return 0;
    }

    // Shares one queue with on_activated(), which keeps presses and releases in the order they
    // arrived.
    static int on_deactivated(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<PortalHotkeyListener*>(data);
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(m, "os", &session, &id) < 0) return 0;
        if (self->session_ == session) self->fired_.emplace_back(id, true);
        return 0;
    }

    void listen() {
        while (!stopping_) {
            try {
                // Comes before poll(), which sees only the socket: messages that sd-bus already
                // read during bind() would otherwise wait for new traffic.
                bus_->process_pending();
            } catch (const PlatformError&) {
                return;  // the bus is gone: no more shortcuts
            }
            std::vector<std::pair<std::string, bool>> fired;
            // Leaves fired_ empty for the next round while the callbacks run from the local list.
            fired.swap(fired_);
            for (const auto& [id, released] : fired) {
                auto& callbacks = released ? releases_ : actions_;
                // An id without a callback is skipped, as happens on the release of a shortcut
                // that has no release function.
                auto it = callbacks.find(id);
                if (it != callbacks.end() && it->second) it->second();
            }
            // The events are asked for anew each round, because sd-bus also wants to know about
            // writability while it has output queued.
            pollfd fds[2] = {{sd_bus_get_fd(bus_->get()), static_cast<short>(sd_bus_get_events(bus_->get())), 0},
                             {wake_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
        }
    }

    // Runs only while no listener thread exists, and may run twice: each step clears what it
    // released. The matches go first, then the session, and last the bus that the Close call
    // needs.
    void release() {
        if (activated_slot_) activated_slot_ = sd_bus_slot_unref(activated_slot_);
        if (deactivated_slot_) deactivated_slot_ = sd_bus_slot_unref(deactivated_slot_);
        if (bus_ && !session_.empty()) {
            // The destructor comes through here as well, and an exception leaving it would end the
            // program.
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
    std::string facility_ = "the desktop's global-shortcuts portal";
    std::unique_ptr<PortalBus> bus_;
    std::string session_;
    sd_bus_slot* activated_slot_ = nullptr;
    sd_bus_slot* deactivated_slot_ = nullptr;
    // Both maps are filled before the thread starts and only read while it runs, so they need no
    // lock.
    std::map<std::string, std::function<void()>> actions_;
    std::map<std::string, std::function<void()>> releases_;
    // Shortcut ids as the signals came, each with whether it was a release; only the listener's
    // thread touches it.
    std::vector<std::pair<std::string, bool>> fired_;
    std::thread thread_;
    // Atomic because stop() writes it on the caller's thread while listen() reads it on its own.
    std::atomic<bool> stopping_{false};
    // Read end, then write end; -1 means there is no pipe.
    int wake_[2] = {-1, -1};
};

}  // namespace

// Nothing touches the bus until start(), so a desktop without the portal shows up there as a
// PlatformError, not here.
std::unique_ptr<HotkeyListener> make_portal_hotkey_listener(std::string bus_address) {
    return std::make_unique<PortalHotkeyListener>(std::move(bus_address));
}

}  // namespace zuvo
