// Top-level window enumeration on Windows.
#include <windows.h>

#include <memory>

#include "platform/factories.h"
#include "platform/window_enumerator.h"

namespace zuvo {
namespace {

class WindowsEnumerator : public WindowEnumerator {
public:
    void enumerate(const std::function<bool(const TopLevelWindow&)>& each) override {
        // The address of `each` travels through LPARAM; it stays valid because EnumWindows returns
        // only after the last callback.
        EnumWindows(&WindowsEnumerator::callback, reinterpret_cast<LPARAM>(&each));
    }

private:
    static BOOL CALLBACK callback(HWND hwnd, LPARAM param) {
        const auto& each = *reinterpret_cast<const std::function<bool(const TopLevelWindow&)>*>(param);
        TopLevelWindow w;
        w.visible = IsWindowVisible(hwnd) != FALSE;
        DWORD pid = 0;
        // The owner is looked up for visible windows only, so a hidden window is reported with pid
        // 0.
        if (w.visible) GetWindowThreadProcessId(hwnd, &pid);
        w.pid = static_cast<int>(pid);
        // FALSE makes EnumWindows stop, which carries out the caller's early exit.
        return each(w) ? TRUE : FALSE;
    }
};

}  // namespace

std::shared_ptr<WindowEnumerator> make_windows_window_enumerator() { return std::make_shared<WindowsEnumerator>(); }

}  // namespace zuvo
