// Keyboard and wheel synthesis on Windows with SendInput. Text goes as Unicode key events, so
// any character arrives whatever the keyboard layout.
#include <windows.h>

#include <map>
#include <memory>

#include "platform/factories.h"
#include "platform/keyboard.h"
#include "platform/win_util.h"

namespace zuvo {
namespace {

// Turns key names, text and wheel amounts into INPUT records and hands each call's records to
// SendInput as one batch. Typing, key and wheel calls take the lock, pass the fail-safe check in
// ready(), build their batch and end in send(). Key names resolve through a fixed table first,
// then, for a single character, through the keyboard layout. Failures surface as PlatformError.
WORD virtual_key(const std::string& name) {
    static const std::map<std::string, WORD> keys = {
        {"enter", VK_RETURN}, {"return", VK_RETURN}, {"space", VK_SPACE}, {"tab", VK_TAB},
        {"ctrl", VK_CONTROL}, {"control", VK_CONTROL}, {"alt", VK_MENU}, {"shift", VK_SHIFT},
        {"backspace", VK_BACK}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},
    };
    if (auto it = keys.find(name); it != keys.end()) return it->second;
    if (name.size() == 1) {
        // The low byte is the key and the high byte the shift state, which is dropped: 'a' and 'A'
        // give the same code. -1 means the layout has no key for the character.
        SHORT vk = VkKeyScanA(name[0]);
        if (vk != -1) return static_cast<WORD>(LOBYTE(vk));
    }
    throw PlatformError("Unknown key '" + name + "'.");
}

INPUT key_input(WORD vk, WORD scan, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    return in;
}

class WindowsKeyboard : public Keyboard {
public:
    void type_text(const std::string& text) override {
        win::Guard guard(lock_);
        ready();
        std::vector<INPUT> inputs;
        // A character beyond U+FFFF spans two wchar_t units, so it becomes four events.
        for (wchar_t c : win::widen(text)) {
            inputs.push_back(key_input(0, static_cast<WORD>(c), KEYEVENTF_UNICODE));
            inputs.push_back(key_input(0, static_cast<WORD>(c), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
        }
        send(inputs);
    }

    void press_key(const std::string& name) override { press_combination({name}); }

    void press_combination(const std::vector<std::string>& keys) override {
        win::Guard guard(lock_);
        ready();
        std::vector<INPUT> inputs;
        for (const auto& k : keys) inputs.push_back(key_input(virtual_key(k), 0, 0));
        // Releases run in reverse: ctrl, c gives ctrl down, c down, c up, ctrl up. An unknown name
        // throws while the batch is being built, before any key is down.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) inputs.push_back(key_input(virtual_key(*it), 0, KEYEVENTF_KEYUP));
        send(inputs);
    }

    void scroll(int amount) override {
        win::Guard guard(lock_);
        ready();
        // Windows counts the wheel in the same units: WHEEL_DELTA (120) is one notch.
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = MOUSEEVENTF_WHEEL;
        // Scrolling down is negative; the cast keeps the bits, which Windows reads back as signed.
        in.mi.mouseData = static_cast<DWORD>(wheel_notches(amount) * WHEEL_DELTA);
        send({in});
    }

    void set_failsafe(bool on) override {
        win::Guard guard(lock_);
        failsafe_ = on;
    }

private:
    void ready() {
        if (!failsafe_) return;
        POINT p{};
        if (!GetCursorPos(&p)) throw PlatformError("Cannot read the pointer position: " + win::last_error_text());
        if (p.x == 0 && p.y == 0) throw PlatformError(kFailsafeMessage);
    }

    static void send(std::vector<INPUT> inputs) {
        if (inputs.empty()) return;
        UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        if (sent != inputs.size()) throw PlatformError("Key events were blocked: " + win::last_error_text());
    }

    win::Lock lock_;
    bool failsafe_ = true;
};

}  // namespace

std::shared_ptr<Keyboard> make_windows_keyboard() { return std::make_shared<WindowsKeyboard>(); }

}  // namespace zuvo
