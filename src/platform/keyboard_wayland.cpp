// Keyboard synthesis in wlroots sessions through wtype (the virtual-keyboard protocol), and the
// keyboard of a session where nothing can type. No Wayland means can turn a mouse wheel for
// another program, and Wayland shows no program where the pointer is, so there is no corner
// fail-safe here.
#include <map>

#include "platform/factories.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace zuvo {
namespace {

constexpr auto kWtypeTimeout = std::chrono::seconds(10);

// Our key names to the XKB names wtype resolves.
std::string xkb_key_name(const std::string& name) {
    static const std::map<std::string, std::string> names = {
        {"enter", "Return"}, {"return", "Return"}, {"space", "space"},       {"tab", "Tab"},
        {"backspace", "BackSpace"}, {"escape", "Escape"}, {"esc", "Escape"},
    };
    auto it = names.find(name);
    return it == names.end() ? name : it->second;
}

// wtype's modifier names.
std::optional<std::string> modifier_name(const std::string& name) {
    static const std::map<std::string, std::string> names = {
        {"ctrl", "ctrl"}, {"control", "ctrl"}, {"alt", "alt"}, {"shift", "shift"},
        {"super", "logo"}, {"win", "logo"},    {"altgr", "altgr"},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

[[noreturn]] void no_scrolling() {
    throw PlatformError("Scrolling is not available in this Wayland session: no means here can turn the mouse wheel "
                        "for another program.");
}

class WtypeKeyboard : public Keyboard {
public:
    explicit WtypeKeyboard(std::shared_ptr<ProgramRunner> runner) : runner_(std::move(runner)) {}

    void type_text(const std::string& text) override {
        if (text.empty()) return;
        // The text goes on standard input ("-"): a word such as "-k" is typed, never read as an option.
        RunOptions opts;
        opts.input = text;
        run({"wtype", "-"}, opts);
    }

    void press_key(const std::string& name) override { run({"wtype", "-k", xkb_key_name(name)}); }

    void press_combination(const std::vector<std::string>& keys) override {
        std::vector<std::string> argv = {"wtype"};
        std::vector<std::string> held;
        for (const auto& key : keys) {
            if (auto mod = modifier_name(key)) {
                argv.insert(argv.end(), {"-M", *mod});
                held.push_back(*mod);
            } else {
                argv.insert(argv.end(), {"-k", xkb_key_name(key)});
            }
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) argv.insert(argv.end(), {"-m", *it});
        run(argv);
    }

    void scroll(int) override { no_scrolling(); }
    void set_failsafe(bool) override {}

private:
    void run(const std::vector<std::string>& argv, RunOptions opts = {}) {
        opts.timeout = kWtypeTimeout;
        RunResult r = runner_->run(argv, opts);
        if (!r.ok()) {
            std::string why = r.timed_out ? "it did not finish in time" : r.err;
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
            if (why.empty()) why = "exit status " + std::to_string(r.exit_code);
            throw PlatformError("wtype could not type (" + why + ").");
        }
    }

    std::shared_ptr<ProgramRunner> runner_;
};

class UnavailableKeyboard : public Keyboard {
public:
    explicit UnavailableKeyboard(std::string reason) : reason_(std::move(reason)) {}
    void type_text(const std::string&) override { refuse(); }
    void press_key(const std::string&) override { refuse(); }
    void press_combination(const std::vector<std::string>&) override { refuse(); }
    void scroll(int) override { no_scrolling(); }
    void set_failsafe(bool) override {}
    std::optional<std::string> unavailable() const override { return reason_; }

private:
    [[noreturn]] void refuse() const { throw PlatformError(reason_); }
    std::string reason_;
};

}  // namespace

std::shared_ptr<Keyboard> make_wtype_keyboard(std::shared_ptr<ProgramRunner> runner) {
    return std::make_shared<WtypeKeyboard>(std::move(runner));
}

std::shared_ptr<Keyboard> make_unavailable_keyboard(std::string reason) {
    return std::make_shared<UnavailableKeyboard>(std::move(reason));
}

}  // namespace zuvo
