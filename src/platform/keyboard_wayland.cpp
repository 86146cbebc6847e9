// Keyboard synthesis in wlroots sessions through wtype (the virtual-keyboard protocol), and the
// keyboard of a session where nothing can type. No Wayland means can turn a mouse wheel for
// another program, and Wayland shows no program where the pointer is, so there is no corner
// fail-safe here.
#include <algorithm>
#include <map>

#include "platform/factories.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace zuvo {
namespace {

constexpr auto kWtypeTimeout = std::chrono::seconds(10);
// Arguments of one wtype run, in bytes: far below the system's limits for one argument (128 KiB)
// and for all of them, so that a phrase of any length is typed (in as many runs as it takes).
constexpr size_t kMaxRunBytes = 64 * 1024;
constexpr size_t kMaxTextArgument = 16 * 1024;
// What wtype takes per key (a press, a release and a round trip each), for the time limit of a run.
constexpr auto kTimePerCharacter = std::chrono::milliseconds(5);

// How many bytes of `text` from `at`, at most `limit`, end on a whole character (0 when none do).
size_t utf8_cut(const std::string& text, size_t at, size_t limit) {
    size_t n = std::min(limit, text.size() - at);
    while (n > 0 && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) --n;
    return n;
}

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

    // One wtype run for the whole list: keys from separate runs race each other in the compositor
    // (a space typed by one run was seen to arrive after the word of the next). Texts go on the
    // command line between the keys; `-s` gives the pauses.
    void type_actions(const KeyActions& actions) override {
        Batch batch;
        for (const auto& a : actions) {
            switch (a.kind) {
                case KeyAction::Kind::Text: add_text(batch, a.text); break;
                case KeyAction::Kind::Key: add(batch, {"-k", xkb_key_name(a.text)}); break;
                case KeyAction::Kind::Pause:
                    if (a.pause.count() > 0) {
                        add(batch, {"-s", std::to_string(a.pause.count())});
                        batch.pauses += a.pause;
                    }
                    break;
            }
        }
        flush(batch);
    }

    void scroll(int) override { no_scrolling(); }
    void set_failsafe(bool) override {}

private:
    struct Batch {
        std::vector<std::string> argv{"wtype"};
        size_t bytes = 0;
        size_t characters = 0;
        std::chrono::milliseconds pauses{0};
        bool ends_in_text = false;
    };

    void add(Batch& batch, std::vector<std::string> args, bool text = false) {
        size_t bytes = 0;
        for (const auto& a : args) bytes += a.size() + 1;
        if (batch.bytes + bytes > kMaxRunBytes) flush(batch);
        for (auto& a : args) batch.argv.push_back(std::move(a));
        batch.bytes += bytes;
        batch.ends_in_text = text;
    }

    // wtype reads an argument that starts with '-' as an option, and puts a space between two
    // texts that follow each other: a leading dash goes as a key, and a text is added to the text
    // argument before it.
    void add_text(Batch& batch, const std::string& text) {
        size_t at = 0;
        while (at < text.size()) {
            if (batch.ends_in_text) {
                std::string& last = batch.argv.back();
                const size_t room = kMaxTextArgument - std::min(kMaxTextArgument, last.size());
                const size_t n = room > 0 ? utf8_cut(text, at, room) : 0;
                if (n == 0) {
                    flush(batch);  // the argument is full: the rest goes in the next run
                    continue;
                }
                last.append(text, at, n);
                batch.bytes += n;
                batch.characters += n;
                at += n;
            } else if (text[at] == '-') {
                add(batch, {"-k", "minus"});
                ++batch.characters;
                ++at;
            } else {
                size_t n = utf8_cut(text, at, kMaxTextArgument);
                if (n == 0) n = std::min(kMaxTextArgument, text.size() - at);  // not UTF-8: cut anywhere
                add(batch, {text.substr(at, n)}, true);
                batch.characters += n;
                at += n;
            }
        }
    }

    void flush(Batch& batch) {
        if (batch.argv.size() > 1) {
            RunOptions opts;
            opts.timeout = kWtypeTimeout + batch.pauses + kTimePerCharacter * static_cast<int>(batch.characters);
            run(batch.argv, opts);
        }
        batch = Batch{};
    }

    void run(const std::vector<std::string>& argv, RunOptions opts = {}) {
        if (!opts.timeout) opts.timeout = kWtypeTimeout;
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
