/*
 * Implements scripted substitutes for the keyboard, clipboard, program runner, process list and
 * hotkey listener. Keyboard input ends in act(), which counts the attempt, throws if a failure
 * applies, and otherwise records a line that typed_text() can turn back into text. The mutexes are
 * not recursive, so hooks and hotkey actions run while the lock is free and may call back into the
 * object. Public fields bypass the mutexes, so set them while no other thread uses the object.
 */
#include "platform/fake.h"

#include <thread>

namespace zuvo {

void FakeKeyboard::press_combination(const std::vector<std::string>& keys) {
    std::string joined;
    for (const auto& k : keys) {
        if (!joined.empty()) joined += '+';
        joined += k;
    }
    act("combo:" + joined);
}

void FakeKeyboard::type_actions(const KeyActions& actions) {
    for (const auto& a : actions) {
        if (a.kind == KeyAction::Kind::Text) {
            type_text(a.text);
        } else if (a.kind == KeyAction::Kind::Key) {
            press_key(a.text);
        } else {
            // Locked in this branch alone, because the other two lock inside act(). Text, pause,
            // key on a fresh keyboard stores 1: one call came before the pause.
            std::lock_guard lock(mutex_);
            pauses_.push_back(calls_.size());
        }
    }
}

std::vector<size_t> FakeKeyboard::pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

void FakeKeyboard::set_failsafe(bool on) {
    std::lock_guard lock(mutex_);
    failsafe_ = on;
}

void FakeKeyboard::set_pointer_in_corner(bool in_corner) {
    std::lock_guard lock(mutex_);
    in_corner_ = in_corner;
}

void FakeKeyboard::fail_from_call(size_t n, std::string message) {
    std::lock_guard lock(mutex_);
    // Counted in attempts, not recorded calls. After 3 attempts, n = 1 gives 4: the next attempt
    // has index 3 and passes, and those from index 4 on throw.
    fail_from_ = attempts_ + n;
    fail_message_ = std::move(message);
}

void FakeKeyboard::act(const std::string& call) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        // Counted before the checks, so a refused call still uses up an index although it never
        // reaches calls_.
        size_t attempt = attempts_++;
        if (failsafe_ && in_corner_) throw PlatformError(kFailsafeMessage);
        if (fail_from_ && attempt >= *fail_from_) throw PlatformError(fail_message_);
        calls_.push_back(call);
        hook = on_call;
    }
    if (hook) hook(call);
}

std::vector<std::string> FakeKeyboard::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string FakeKeyboard::typed_text() const {
    std::string out;
    for (const auto& c : calls()) {
        // 5 is the length of "type:". Combinations, scrolls and other keys add nothing, so a
        // recorded backspace does not remove a character.
        if (c.rfind("type:", 0) == 0) out += c.substr(5);
        else if (c == "key:space") out += ' ';
        else if (c == "key:enter") out += '\n';
    }
    return out;
}

std::string FakeClipboard::get_text() {
    std::lock_guard lock(mutex_);
    log.push_back("get");
    if (get_error) throw PlatformError(*get_error);
    return text;
}

void FakeClipboard::set_text(const std::string& t) {
    std::lock_guard lock(mutex_);
    log.push_back("set:" + t);
    // Thrown after logging but before the assignment: the attempt shows in the log and the old
    // text stays.
    if (set_error) throw PlatformError(*set_error);
    text = t;
}

std::optional<std::string> FakeClipboard::get_selection() {
    std::lock_guard lock(mutex_);
    if (selection) log.push_back("selection");
    return selection;
}

RunResult FakeRunner::run(const std::vector<std::string>& argv, const RunOptions& options) {
    std::lock_guard lock(mutex_);
    std::string key;
    for (const auto& a : argv) {
        if (!key.empty()) key += ' ';
        key += a;
    }
    // Recorded before the lookup, so a program without an answer still appears in runs.
    runs.emplace_back(key, options);
    auto it = answers.find(key);
    if (it == answers.end()) throw PlatformError("Cannot start '" + argv.at(0) + "': No such file or directory");
    return it->second;
}

std::vector<ProcessInfo> FakeProcessList::list() {
    if (unreadable) throw PlatformError("The process list cannot be read.");
    return processes;
}

std::optional<std::string> FakeProcessList::name_of(int pid) {
    for (const auto& p : processes)
        if (p.pid == pid) return p.name;
    return std::nullopt;
}

void FakeHotkeyListener::start(const std::vector<Hotkey>& hotkeys) {
    if (on_event) on_event("start");
    std::lock_guard lock(mutex_);
    if (start_error) throw PlatformError(*start_error);
    // Parsing comes before the assignments, so a refused combination leaves the previous hotkeys
    // and running state as they were.
    for (const auto& h : hotkeys) parse_combination(h.combination);  // the real one refuses bad text too
    hotkeys_ = hotkeys;
    running_ = true;
}

void FakeHotkeyListener::stop() {
    if (on_event) on_event("stop");
    std::lock_guard lock(mutex_);
    ++stops_;
    running_ = false;
    // Thrown last: even a failing stop is counted and leaves the listener not running.
    if (stop_error) throw PlatformError(*stop_error);
}

bool FakeHotkeyListener::fire(const std::string& combination) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return false;
        // Both sides are parsed, so the comparison is between combinations rather than spellings.
        // With no break, the last of several matches wins.
        for (const auto& h : hotkeys_)
            if (parse_combination(h.combination) == parse_combination(combination)) action = h.action;
    }
    if (!action) return false;
    std::thread listener(action);
    listener.join();
    return true;
}

std::vector<std::string> FakeHotkeyListener::combinations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& h : hotkeys_) out.push_back(h.combination);
    return out;
}

std::vector<std::string> FakeHotkeyListener::descriptions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& h : hotkeys_) out.push_back(h.id + ": " + h.description);
    return out;
}

bool FakeHotkeyListener::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int FakeHotkeyListener::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

}  // namespace zuvo
