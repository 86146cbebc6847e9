// Typing through ydotool (a virtual keyboard in the kernel's uinput), the last resort on Wayland:
// it needs its daemon running with access to /dev/uinput, and it types with a US keymap, so
// everything but printable ASCII is pasted through the clipboard as on the portal.
#include <map>
#include <mutex>

#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace zuvo {
namespace {

constexpr auto kYdotoolTimeout = std::chrono::seconds(20);
constexpr auto kPasteTimeout = std::chrono::milliseconds(1500);

// Our key names to ydotool's (the kernel's KEY_ names, any case).
std::string ydotool_key(const std::string& name) {
    static const std::map<std::string, std::string> names = {
        {"enter", "Enter"}, {"return", "Enter"},  {"esc", "Esc"},         {"escape", "Esc"},
        {"control", "ctrl"}, {"win", "LeftMeta"}, {"super", "LeftMeta"},  {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
    };
    auto it = names.find(name);
    return it == names.end() ? name : it->second;
}

class YdotoolKeyboard : public Keyboard {
public:
    YdotoolKeyboard(std::shared_ptr<ProgramRunner> runner, std::shared_ptr<Clipboard> clipboard)
        : runner_(std::move(runner)), clipboard_(std::move(clipboard)) {}

    void type_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        for (const TextRun& run : split_for_keysyms(text)) {
            if (!run.paste) {
                // On standard input ("--file -"): a word such as "-x" is typed, never read as an option.
                RunOptions opts;
                opts.input = run.text;
                ydotool({"ydotool", "type", "--file", "-"}, opts);
            } else {
                if (!clipboard_)
                    throw PlatformError("ydotool cannot type '" + run.text + "' and there is no clipboard to paste it.");
                clipboard_->paste_once(run.text, [this] { ydotool({"ydotool", "key", "ctrl+v"}); }, kPasteTimeout);
            }
        }
    }

    void press_key(const std::string& name) override {
        std::lock_guard lock(mutex_);
        ydotool({"ydotool", "key", ydotool_key(name)});
    }

    void press_combination(const std::vector<std::string>& keys) override {
        std::string chord;
        for (const auto& k : keys) {
            if (!chord.empty()) chord += '+';
            chord += ydotool_key(k);
        }
        std::lock_guard lock(mutex_);
        ydotool({"ydotool", "key", chord});
    }

    void scroll(int) override {
        throw PlatformError("Scrolling is not available in this Wayland session: ydotool here cannot turn the mouse "
                            "wheel.");
    }
    void set_failsafe(bool) override {}

private:
    void ydotool(const std::vector<std::string>& argv, RunOptions opts = {}) {
        opts.timeout = kYdotoolTimeout;
        RunResult r = runner_->run(argv, opts);
        if (!r.ok()) {
            std::string why = r.timed_out ? "it did not finish in time" : r.err;
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
            if (why.empty()) why = "exit status " + std::to_string(r.exit_code);
            throw PlatformError("ydotool could not type (" + why + ").");
        }
    }

    std::mutex mutex_;
    std::shared_ptr<ProgramRunner> runner_;
    std::shared_ptr<Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<Keyboard> make_ydotool_keyboard(std::shared_ptr<ProgramRunner> runner,
                                                std::shared_ptr<Clipboard> clipboard) {
    return std::make_shared<YdotoolKeyboard>(std::move(runner), std::move(clipboard));
}

}  // namespace zuvo
