// The one place that picks each OS service's implementation for the system we run on.
#include "platform/platform.h"

#include <cstdlib>

#include "platform/application_list.h"
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/session.h"
#include "platform/window_enumerator.h"

#if defined(__linux__)
#include "platform/posix.h"
#endif

namespace zuvo {

// Division truncates toward zero, so a partial notch is dropped, but an amount too small for one
// notch still gives 1 or -1 by its sign, so that a small scroll is not lost. An amount of 2 *
// kWheelNotch gives 2, -kWheelNotch gives -1, and only 0 gives 0.
int wheel_notches(int amount) {
    if (amount == 0) return 0;
    int notches = amount / kWheelNotch;
    if (notches == 0) notches = amount > 0 ? 1 : -1;
    return notches;
}

namespace {

#if defined(__APPLE__)
constexpr const char* kSystem = "macOS";
#elif defined(_WIN32)
constexpr const char* kSystem = "Windows";
#else
constexpr const char* kSystem = "this system";
#endif

// Being [[noreturn]] lets overrides that must return a value end in this call without a return
// statement. On Windows, "The process list" becomes "The process list is not available on Windows
// yet."
[[noreturn]] void unsupported(const char* service) {
    throw PlatformError(std::string(service) + " is not available on " + kSystem + " yet.");
}

// Stand-ins for services a system does not offer yet: every call fails and says so.
[[maybe_unused]] std::shared_ptr<Keyboard> unsupported_keyboard() {
    struct Unsupported : Keyboard {
        void type_text(const std::string&) override { unsupported("Keyboard synthesis"); }
        void press_key(const std::string&) override { unsupported("Keyboard synthesis"); }
        void press_combination(const std::vector<std::string>&) override { unsupported("Keyboard synthesis"); }
        void scroll(int) override { unsupported("Mouse-wheel synthesis"); }
        // The exception among these calls: it does nothing instead of throwing, so the setting can
        // be applied before anything is typed.
        void set_failsafe(bool) override {}
    };
    return std::make_shared<Unsupported>();
}

// The object itself is valid and can be handed to other factories; the failure comes only when
// run() is called.
[[maybe_unused]] std::shared_ptr<ProgramRunner> unsupported_runner() {
    struct Unsupported : ProgramRunner {
        RunResult run(const std::vector<std::string>&, const RunOptions&) override { unsupported("Running programs"); }
    };
    return std::make_shared<Unsupported>();
}

[[maybe_unused]] std::shared_ptr<ProcessList> unsupported_processes() {
    struct Unsupported : ProcessList {
        std::vector<ProcessInfo> list() override { unsupported("The process list"); }
        std::optional<std::string> name_of(int) override { unsupported("The process list"); }
    };
    return std::make_shared<Unsupported>();
}

// Callers get a listener, never null. Only start() throws; facility() and stop() stay callable, so
// cleanup after a failed start raises no second error.
[[maybe_unused]] std::unique_ptr<HotkeyListener> unsupported_hotkeys() {
    struct Unsupported : HotkeyListener {
        std::string facility() const override { return "none"; }
        void start(const std::vector<Hotkey>&) override { unsupported("Registering global shortcuts"); }
        void stop() override {}
    };
    return std::make_unique<Unsupported>();
}

}  // namespace

#if defined(__APPLE__)
// C linkage is required for this declaration to match the symbol in the system's accessibility
// framework.
extern "C" unsigned char AXIsProcessTrusted(void);
#endif

// Portal and Remote are tested first; any other value of `shortcuts` on Linux ends at the X11
// listener. Outside Linux the result is the listener whose start() throws.
std::unique_ptr<HotkeyListener> make_hotkey_listener() {
#if defined(__linux__)
    if (current_means().shortcuts == ShortcutMeans::Portal) return make_portal_hotkey_listener("");
    if (current_means().shortcuts == ShortcutMeans::Remote) {
        // X11 grabs through XWayland would see keys only while an X11 program has the focus.
        struct Remote : HotkeyListener {
            std::string facility() const override { return "the desktop's own shortcuts"; }
            // The refusal comes at start(), not at construction, so the caller still gets an
            // object whose facility() can be shown. The message names the commands the user can
            // bind by hand instead.
            void start(const std::vector<Hotkey>&) override {
                throw PlatformError(
                    "this Wayland session lets no program take global shortcuts. Bind the commands "
                    "`zuvo --toggle` (start or stop listening), `zuvo --show` (minimise or restore) and "
                    "`zuvo --quit` to keys in the desktop's keyboard settings (see the README).");
            }
            void stop() override {}
        };
        return std::make_unique<Remote>();
    }
    return make_x11_hotkey_listener();
#else
    return unsupported_hotkeys();
#endif
}

// An empty result means the system has no such permission, while false means it exists and is not
// granted. Test has_value() separately from the value: an optional holding false still counts as
// true in a condition.
std::optional<bool> accessibility_trusted() {
#if defined(__APPLE__)
    return AXIsProcessTrusted() != 0;
#else
    return std::nullopt;
#endif
}

// Order matters within each branch: the runner and the process list come first because later
// factories receive them and share ownership. Members a branch does not set stay null, such as
// `windows` on Linux, so callers must check for that.
Platform make_platform() {
    Platform p;
#if defined(__linux__)
    p.runner = std::make_shared<PosixRunner>();
    p.processes = std::make_shared<ProcFsProcessList>();
    const SessionMeans& means = current_means();
    const bool sway = current_session().kind == SessionKind::Wayland && means.applications == ApplicationsMeans::SwayIpc;
    // The X11 tools see XWayland's windows too: the list where the compositor gives none, and the
    // fallback where it stops answering (their absence matters only then).
    auto x11_list = make_x11_application_list(p.runner, p.processes, !sway);
    // Under sway the X11 list is only the second choice behind sway's own; elsewhere it is used
    // directly. The `!sway` passed when it was made tells it which of the two roles it has.
    p.applications = sway ? with_fallback(make_sway_application_list(std::getenv("SWAYSOCK")), x11_list, "wmctrl") : x11_list;
    if (current_session().kind == SessionKind::Wayland)
        p.clipboard = make_wl_clipboard(p.runner);
    else
        p.clipboard = make_xclip_clipboard(p.runner);
    // The clipboard must exist by now, since the portal and ydotool keyboards take it. There is no
    // default case: a new TypingMeans value without a case here would leave p.keyboard null.
    switch (means.typing) {
        case TypingMeans::X11: p.keyboard = make_x11_keyboard(); break;
        case TypingMeans::Wtype: p.keyboard = make_wtype_keyboard(p.runner); break;
        case TypingMeans::Portal: p.keyboard = make_portal_keyboard(current_remote_desktop(), p.clipboard); break;
        case TypingMeans::Ydotool: p.keyboard = make_ydotool_keyboard(p.runner, p.clipboard); break;
        // Even with no way to type, the keyboard is a real object, built with a sentence that
        // carries the reason from typing_missing.
        case TypingMeans::None:
            p.keyboard = make_unavailable_keyboard("Nothing can type in this Wayland session: " + means.typing_missing + ".");
            break;
    }
#elif defined(_WIN32)
    // The clipboard needs the runner, and the application list needs both the processes and the
    // windows, so these assignments cannot be reordered freely.
    p.runner = make_windows_runner();
    p.processes = make_windows_process_list();
    p.keyboard = make_windows_keyboard();
    p.windows = make_windows_window_enumerator();
    p.clipboard = make_powershell_clipboard(p.runner);
    p.applications = make_windows_application_list(p.processes, p.windows);
#else
    p.runner = unsupported_runner();
    p.processes = unsupported_processes();
    p.keyboard = unsupported_keyboard();
    p.clipboard = make_powershell_clipboard(p.runner);
#if defined(__APPLE__)
    p.applications = make_macos_application_list(p.runner, p.processes);
#endif
#endif
    return p;
}

}  // namespace zuvo
