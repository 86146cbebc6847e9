// Typing through the desktop's remote-desktop portal (GNOME, KDE Plasma): one keyboard-only
// session for the whole run, so the user is asked once, then each character as a keysym press and
// release. The portal turns a keysym into a key of the user's keymap and drops one the keymap
// lacks; we cannot read that keymap from here, so only printable ASCII, which every Latin layout
// has, goes as keysyms, and everything else is pasted through the clipboard.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/keyboard.h"
#include "platform/portal.h"

namespace zuvo {

namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr uint32_t kKeyboardDevice = 1;
constexpr auto kQuickAnswer = std::chrono::seconds(30);
// How long a paste may take to fetch the text before the user's clipboard is put back anyway.
constexpr auto kPasteTimeout = std::chrono::milliseconds(1500);

constexpr int32_t kReturn = 0xff0d, kTab = 0xff09, kControlL = 0xffe3, kShiftL = 0xffe1;
// How long the programs get to take up a new keyboard before its first real key: a busy machine
// has taken several hundred milliseconds. Only a phrase that comes this soon after the start waits.
constexpr auto kKeyboardSettles = std::chrono::seconds(1);

// Code points of UTF-8 text; a malformed byte stands for itself so that nothing is lost silently.
std::vector<char32_t> code_points(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx
        // four. A stray continuation byte such as 0x80 gets 0 and is taken as malformed.
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        // Also catches a sequence cut off by the end of the text, before the loop below would read
        // past it.
        if (len == 0 || i + len > s.size()) {
            out.push_back(b);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        // Each following byte adds six bits: for c3 a9, 0x03 shifted is 0xc0, and 0x29 makes it
        // 0xe9, the letter é.
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The reverse of code_points, picking the shortest form that fits: 0x20ac becomes e2 82 ac. A
// malformed byte such as 0xe9, which code_points passes on as U+00E9, comes out as the two bytes
// c3 a9.
std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xc0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xe0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return s;
}

// The keysym that types this character on any Latin keymap, if there is one.
std::optional<int32_t> keysym_for(char32_t cp) {
    if (cp >= 0x20 && cp <= 0x7e) return static_cast<int32_t>(cp);  // ASCII keysyms are the code points
    if (cp == '\n') return kReturn;
    if (cp == '\t') return kTab;
    return std::nullopt;
}

// Our key names to keysyms.
std::optional<int32_t> named_keysym(const std::string& name) {
    static const std::map<std::string, int32_t> names = {
        {"enter", kReturn},   {"return", kReturn},   {"tab", kTab},        {"space", 0x20},
        {"backspace", 0xff08}, {"escape", 0xff1b},   {"esc", 0xff1b},      {"delete", 0xffff},
        {"home", 0xff50},     {"left", 0xff51},      {"up", 0xff52},       {"right", 0xff53},
        {"down", 0xff54},     {"pageup", 0xff55},    {"pagedown", 0xff56}, {"end", 0xff57},
        {"ctrl", kControlL},  {"control", kControlL}, {"shift", 0xffe1},   {"alt", 0xffe9},
        {"super", 0xffeb},    {"win", 0xffeb},
    };
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    // Two characters at least, so that "f" alone stays a letter. "f5" gives 0xffbe + 5 - 1 =
    // 0xffc2; "f0" and "f25" match nothing below either and are refused.
    if (name.size() >= 2 && (name[0] == 'f' || name[0] == 'F') && name.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24) return 0xffbe + n - 1;
    }
    auto cps = code_points(name);
    if (cps.size() == 1)
        if (auto k = keysym_for(cps[0])) return k;
    return std::nullopt;
}

}  // namespace

// Order is kept and a new run begins only where the kind changes: "Grüße" gives "Gr" typed, "üß"
// pasted, "e" typed. Empty text gives no runs.
std::vector<TextRun> split_for_keysyms(const std::string& text) {
    std::vector<TextRun> runs;
    for (char32_t cp : code_points(text)) {
        // type_text relies on this test: it dereferences keysym_for for each character of a run
        // that is not pasted.
        const bool paste = !keysym_for(cp).has_value();
        if (runs.empty() || runs.back().paste != paste) runs.push_back({paste, {}});
        runs.back().text += utf8(cp);
    }
    return runs;
}

namespace {

std::string refusal(const char* step, uint32_t code) {
    if (code == 1) return "the user declined the desktop's remote-control request";
    return std::string("the desktop ended the request at ") + step + " (response " + std::to_string(code) + ")";
}

}  // namespace

class RemoteDesktopSession {
public:
    RemoteDesktopSession(const std::string& address, std::chrono::milliseconds dialog_timeout) : bus_(address) {
        const std::string session_token = bus_.token("session");
        auto created = bus_.request(
            kRemoteDesktop, "CreateSession",
            [&](sd_bus_message* m, const std::string& token) {
                check_bus(sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token",
                                                "s", session_token.c_str()),
                          "The remote-desktop request could not be built");
            },
            kQuickAnswer);
        if (created.code != 0) throw PlatformError(refusal("CreateSession", created.code));
        auto handle = vardict_string(created.message.get(), "session_handle");
        if (!handle) throw PlatformError("the desktop portal created a session without naming it");
        session_ = *handle;
        // Closed comes when the user or the desktop ends the session.
        check_bus(sd_bus_match_signal(bus_.get(), &closed_slot_, nullptr, session_.c_str(),
                                      "org.freedesktop.portal.Session", "Closed",
                                      [](sd_bus_message*, void* data, sd_bus_error*) -> int {
                                          static_cast<RemoteDesktopSession*>(data)->closed_ = true;
                                          return 0;
                                      },
                                      this),
                  "The remote-desktop session could not be watched");
        try {
            auto selected = bus_.request(
                kRemoteDesktop, "SelectDevices",
                [&](sd_bus_message* m, const std::string& token) {
                    check_bus(sd_bus_message_append(m, "oa{sv}", session_.c_str(), 2, "handle_token", "s", token.c_str(),
                                                    "types", "u", kKeyboardDevice),
                              "The remote-desktop request could not be built");
                },
                kQuickAnswer);
            if (selected.code != 0) throw PlatformError(refusal("SelectDevices", selected.code));
            // Start shows the desktop's dialog: the user may take a while to answer.
            auto started = bus_.request(
                kRemoteDesktop, "Start",
                [&](sd_bus_message* m, const std::string& token) {
                    check_bus(sd_bus_message_append(m, "osa{sv}", session_.c_str(), "", 1, "handle_token", "s",
                                                    token.c_str()),
                              "The remote-desktop request could not be built");
                },
                dialog_timeout);
            if (started.code != 0) throw PlatformError(refusal("Start", started.code));
            auto devices = vardict_uint32(started.message.get(), "devices");
            if (devices && !(*devices & kKeyboardDevice))
                throw PlatformError("the desktop granted remote control without the keyboard");
            // Where the session's keyboard is the seat's first (mutter with no keyboard of its own),
            // the programs take it up only after its first key, which they never see: a Shift tap
            // is that key, so no character of a phrase is lost to it.
            notify(kShiftL, true);
            notify(kShiftL, false);
            settled_ = std::chrono::steady_clock::now() + kKeyboardSettles;
        } catch (...) {
            close();
            closed_slot_ = sd_bus_slot_unref(closed_slot_);
            throw;
        }
    }

    ~RemoteDesktopSession() {
        // Both steps need the bus, which as a member is destroyed only after this body.
        close();
        sd_bus_slot_unref(closed_slot_);
    }

    // Pressed (true) or released (false). Every keyboard made from this session shares it.
    void keysym(int32_t sym, bool pressed) {
        std::lock_guard lock(mutex_);
        bus_.process_pending();
        if (closed_) throw PlatformError(kClosed);
        if (settled_) {
            std::this_thread::sleep_until(*settled_);
            settled_.reset();
        }
        notify(sym, pressed);
    }

private:
    void notify(int32_t sym, bool pressed) {
        bus_.call(kRemoteDesktop, "NotifyKeyboardKeysym", [&](sd_bus_message* m) {
            check_bus(sd_bus_message_append(m, "oa{sv}iu", session_.c_str(), 0, sym, pressed ? 1u : 0u),
                      "A key could not be sent");
        });
    }

    void close() {
        // Nothing is left to do when the desktop ended the session. The flag is set before the
        // call, so the session is not closed twice, and a failed call is swallowed because the
        // destructor comes through here.
        if (closed_ || session_.empty()) return;
        closed_ = true;
        try {
            bus_.call("org.freedesktop.portal.Session", "Close", nullptr, session_.c_str());
        } catch (const PlatformError&) {
            // Gone already.
        }
    }

    static constexpr const char* kClosed =
        "The desktop ended Zuvo's remote-desktop session, so Zuvo can no longer type; restart Zuvo to be asked again.";

    std::mutex mutex_;
    PortalBus bus_;
    std::string session_;
    sd_bus_slot* closed_slot_ = nullptr;
    bool closed_ = false;
    // Until then the programs may still be taking up the new keyboard.
    std::optional<std::chrono::steady_clock::time_point> settled_;
};

namespace {

class PortalKeyboard : public Keyboard {
public:
    PortalKeyboard(std::shared_ptr<RemoteDesktopSession> session, std::shared_ptr<Clipboard> clipboard)
        : session_(std::move(session)), clipboard_(std::move(clipboard)) {}

    void type_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        const std::vector<TextRun> runs = split_for_keysyms(text);
        // A paste waits until the program has taken the text (on GNOME, whose clipboard keeps a copy
        // of its own, it cannot tell and waits out the time): one paste for the whole phrase costs
        // that wait once, and less than its typed part would one key at a time.
        const bool any_paste = std::any_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.paste; });
        if (any_paste && clipboard_) {
            paste(text);
            return;
        }
        for (const TextRun& run : runs) {
            if (run.paste) {
                paste(run.text);
            } else {
                for (char32_t cp : code_points(run.text)) tap(*keysym_for(cp));
            }
        }
    }

    void press_key(const std::string& name) override {
        std::lock_guard lock(mutex_);
        tap(keysym_of(name));
    }

    void press_combination(const std::vector<std::string>& keys) override {
        std::lock_guard lock(mutex_);
        // Every name is resolved before the first press, so an unknown one throws with no key
        // sent.
        std::vector<int32_t> syms;
        for (const auto& k : keys) syms.push_back(keysym_of(k));
        chord(syms);
    }

    void scroll(int) override {
        throw PlatformError("Scrolling is not available in this Wayland session: Zuvo asked the desktop for the keyboard "
                            "only.");
    }
    void set_failsafe(bool) override {}

private:
    static int32_t keysym_of(const std::string& name) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A single character keeps its case, because "A" (0x41) and "a" (0x61) are different
        // keysyms; "Enter" or "F5" is matched in lower case.
        auto sym = named_keysym(lower.size() == 1 ? name : lower);
        if (!sym) throw PlatformError("The key '" + name + "' cannot be pressed through the desktop portal.");
        return *sym;
    }

    void tap(int32_t sym) {
        session_->keysym(sym, true);
        session_->keysym(sym, false);
    }

    // Presses in order, releases in reverse; whatever was pressed is released even after a failure.
    void chord(const std::vector<int32_t>& syms) {
        // Counts the presses that went through: when the third of three throws, it is 2 and just
        // those two are released.
        size_t pressed = 0;
        try {
            for (; pressed < syms.size(); ++pressed) session_->keysym(syms[pressed], true);
        } catch (...) {
            // If a release fails as well, its error leaves here in place of the one from the
            // press.
            release(syms, pressed);
            throw;
        }
        release(syms, pressed);
    }

    void release(const std::vector<int32_t>& syms, size_t pressed) {
        std::exception_ptr first;
        while (pressed > 0) {
            try {
                // The count drops before the call, so a key whose release fails is not tried again
                // and the loop still ends. The remaining keys get their turn, and the first error
                // is thrown afterwards.
                session_->keysym(syms[--pressed], false);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        if (first) std::rethrow_exception(first);
    }

    void paste(const std::string& text) {
        // Thrown only when a run needs pasting, so plain ASCII text works without a clipboard.
        // Runs before this one have been typed already.
        if (!clipboard_)
            throw PlatformError("Zuvo cannot type '" + text + "' through the desktop portal and has no clipboard to paste it.");
        // Ctrl+V goes in as a callback, leaving the moment of the press to the clipboard. It calls
        // chord and not press_combination because type_text holds mutex_.
        clipboard_->paste_once(text, [this] { chord({kControlL, 'v'}); }, kPasteTimeout);
    }

    std::mutex mutex_;
    std::shared_ptr<RemoteDesktopSession> session_;
    std::shared_ptr<Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<RemoteDesktopSession> start_remote_desktop(const std::string& bus_address,
                                                           std::chrono::milliseconds dialog_timeout) {
    // The constructor waits here for the user's answer to the desktop's dialog, so this call can
    // block for long.
    return std::make_shared<RemoteDesktopSession>(bus_address, dialog_timeout);
}

std::shared_ptr<Keyboard> make_portal_keyboard(std::shared_ptr<RemoteDesktopSession> session,
                                               std::shared_ptr<Clipboard> clipboard) {
    // Keyboards may share one session; it is closed when its last owner lets go.
    return std::make_shared<PortalKeyboard>(std::move(session), std::move(clipboard));
}

}  // namespace zuvo
