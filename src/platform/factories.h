#pragma once
// Every function that builds an implementation of an OS service: the ones that pick for the
// system we run on, and each system's own, by name, for platform.cpp and tests. A system's own
// are declared only where they are built, so a call on the wrong system fails at compile time.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvo {

class HotkeyListener;
class RemoteDesktopSession;

// The implementations for the system this program runs on. Services a system does not offer yet
// are present but fail with an error that names the system.
Platform make_platform();

// The shortcut listener for this system. Systems without one get a listener whose start fails
// and says so.
std::unique_ptr<HotkeyListener> make_hotkey_listener();

// X11: xclip with the CLIPBOARD selection, and the PRIMARY selection for the selected text.
std::shared_ptr<Clipboard> make_xclip_clipboard(std::shared_ptr<ProgramRunner> runner);
// Windows: PowerShell's Get-Clipboard and Set-Clipboard.
std::shared_ptr<Clipboard> make_powershell_clipboard(std::shared_ptr<ProgramRunner> runner);

#if defined(__linux__)
// Wayland: typing through wtype, the wl-clipboard tools, sway's window list over its IPC socket,
// and a keyboard that refuses every call with `reason` where nothing can type.
std::shared_ptr<Keyboard> make_wtype_keyboard(std::shared_ptr<ProgramRunner> runner);
std::shared_ptr<Keyboard> make_unavailable_keyboard(std::string reason);
std::shared_ptr<Clipboard> make_wl_clipboard(std::shared_ptr<ProgramRunner> runner);
std::shared_ptr<ApplicationList> make_sway_application_list(std::string socket_path);

// The desktop's remote-desktop portal on the bus at `bus_address` (the session bus when empty):
// a keyboard-only session, started once; the user answers the desktop's dialog within
// `dialog_timeout`. Throws PlatformError saying why there is none (no portal, refused).
std::shared_ptr<RemoteDesktopSession> start_remote_desktop(const std::string& bus_address,
                                                           std::chrono::milliseconds dialog_timeout);
// Types through that session; what has no keysym on every keymap is pasted through `clipboard`.
std::shared_ptr<Keyboard> make_portal_keyboard(std::shared_ptr<RemoteDesktopSession> session,
                                               std::shared_ptr<Clipboard> clipboard);
// The desktop's global-shortcuts portal on the bus at `bus_address` (the session bus when empty).
std::unique_ptr<HotkeyListener> make_portal_hotkey_listener(std::string bus_address);
// ydotool, where its daemon runs; what it cannot type is pasted through `clipboard`.
std::shared_ptr<Keyboard> make_ydotool_keyboard(std::shared_ptr<ProgramRunner> runner,
                                                std::shared_ptr<Clipboard> clipboard);

std::shared_ptr<Keyboard> make_x11_keyboard();
// The same, binding characters the layout lacks to these keycodes instead of the ones the keymap
// leaves empty (for tests that need a keycode the server refuses).
std::shared_ptr<Keyboard> make_x11_keyboard(std::vector<unsigned char> spare_keycodes);
std::unique_ptr<HotkeyListener> make_x11_hotkey_listener();
#endif

#if defined(_WIN32)
std::shared_ptr<Keyboard> make_windows_keyboard();
std::shared_ptr<WindowEnumerator> make_windows_window_enumerator();
std::shared_ptr<ProgramRunner> make_windows_runner();
std::shared_ptr<ProcessList> make_windows_process_list();
#endif

}  // namespace zuvo
