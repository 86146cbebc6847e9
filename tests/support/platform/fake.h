#pragma once
// Stand-ins for the OS services that record what they were asked to do, for tests that need no
// display and no external programs.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/window_enumerator.h"

namespace zuvo {

// Records every call as one line: "type:hello", "key:space", "combo:ctrl+c", "scroll:600".
class FakeKeyboard : public Keyboard {
public:
    void type_text(const std::string& text) override { act("type:" + text); }
    void press_key(const std::string& name) override { act("key:" + name); }
    void press_combination(const std::vector<std::string>& keys) override;
    void scroll(int amount) override { act("scroll:" + std::to_string(amount)); }
    // Records texts and keys as the calls above do; a pause is noted (see pauses()), not waited.
    void type_actions(const KeyActions& actions) override;
    void set_failsafe(bool on) override;

    // Behaves as if the pointer sat at (0, 0): with the fail-safe on, every call throws.
    void set_pointer_in_corner(bool in_corner);
    // Every call from the n-th on (0: the next) throws PlatformError(message).
    void fail_from_call(size_t n, std::string message);
    // Runs on every successful call, after it is recorded (a fake "application" reacting to keys).
    std::function<void(const std::string& call)> on_call;

    std::vector<std::string> calls() const;
    std::string typed_text() const;  // what a text field would show: typed words and spaces
    // For each pause of type_actions, how many calls were recorded before it.
    std::vector<size_t> pauses() const;

private:
    void act(const std::string& call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<size_t> pauses_;
    bool failsafe_ = true;
    bool in_corner_ = false;
    std::optional<size_t> fail_from_;
    std::string fail_message_;
    size_t attempts_ = 0;
};

class FakeClipboard : public Clipboard {
public:
    std::string get_text() override;
    void set_text(const std::string& text) override;
    std::optional<std::string> get_selection() override;
    std::string text;
    // The selection as a system with a separate selection buffer holds it; absent: a system
    // where the selection can only be copied.
    std::optional<std::string> selection;
    std::optional<std::string> get_error, set_error;  // thrown as PlatformError when set
    std::vector<std::string> log;                     // "get", "set:<text>", "selection"
private:
    std::mutex mutex_;
};

// Answers program runs from a table keyed by the command line joined with spaces.
class FakeRunner : public ProgramRunner {
public:
    RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {}) override;
    std::map<std::string, RunResult> answers;  // missing key: the program is not installed
    std::vector<std::pair<std::string, RunOptions>> runs;
private:
    std::mutex mutex_;
};

class FakeProcessList : public ProcessList {
public:
    std::vector<ProcessInfo> list() override;
    std::optional<std::string> name_of(int pid) override;
    std::vector<ProcessInfo> processes;
    bool unreadable = false;  // list() throws
};

class FakeWindowEnumerator : public WindowEnumerator {
public:
    void enumerate(const std::function<bool(const TopLevelWindow&)>& each) override {
        for (const auto& w : windows)
            if (!each(w)) return;
    }
    std::vector<TopLevelWindow> windows;
};

// Records what it is asked to register and fires combinations on request, each on a thread of its
// own as the real listener's thread would.
class FakeHotkeyListener : public HotkeyListener {
public:
    std::string facility() const override { return "test shortcuts"; }
    void start(const std::vector<Hotkey>& hotkeys) override;  // throws PlatformError(start_error) when set
    void stop() override;                                      // throws PlatformError(stop_error) when set

    // Runs the action registered for `combination` on a new thread and waits for it; false when
    // the listener is not running or holds no such combination.
    bool fire(const std::string& combination);

    std::optional<std::string> start_error, stop_error;
    // Runs on start and stop with "start" or "stop", for tests that check the order of events.
    std::function<void(const std::string&)> on_event;

    std::vector<std::string> combinations() const;  // as registered, in order
    std::vector<std::string> descriptions() const;  // "id: description", as registered
    bool running() const;
    int stops() const;

private:
    mutable std::mutex mutex_;
    std::vector<Hotkey> hotkeys_;
    bool running_ = false;
    int stops_ = 0;
};

}  // namespace zuvo
