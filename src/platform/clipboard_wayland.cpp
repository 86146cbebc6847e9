// The clipboard in a Wayland session through wl-clipboard. As with xclip, the text travels on the
// tool's standard input only.
#include <thread>

#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/process.h"

namespace zuvo {
namespace {

// wl-paste waits for the compositor to name the selection, and KWin 5.27 names none to a new client
// while the clipboard is empty: a wait longer than this means there is nothing on it.
constexpr auto kOfferWait = std::chrono::milliseconds(400);

class WlClipboard : public Clipboard {
public:
    explicit WlClipboard(std::shared_ptr<ProgramRunner> runner) : runner_(std::move(runner)) {}

    std::string get_text() override { return read(false).value_or(""); }

    void set_text(const std::string& text) override {
        RunOptions opts;
        opts.input = text;
        opts.timeout = std::chrono::seconds(5);
        // wl-copy stays behind to serve the clipboard; its outputs must not be our pipes.
        opts.capture_output = false;
        runner_->run({"wl-copy"}, opts);
    }

    // The text is offered for one paste only: once the program has fetched it, wl-copy lets go
    // and the clipboard is empty, which is what we wait for before putting the user's text back.
    // Nothing tells us that moment as an event, so we ask wl-paste until it comes or time runs out.
    void paste_once(const std::string& text, const std::function<void()>& press_paste,
                    std::chrono::milliseconds timeout) override {
        const std::optional<std::string> before = read(false);
        RunOptions opts;
        opts.input = text;
        opts.timeout = std::chrono::seconds(5);
        opts.capture_output = false;
        runner_->run({"wl-copy", "--paste-once"}, opts);
        press_paste();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!offered(false)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (before) {
            set_text(*before);
        } else {
            RunOptions clear;
            clear.timeout = std::chrono::seconds(5);
            runner_->run({"wl-copy", "--clear"}, clear);
        }
    }

    // The PRIMARY selection: what is selected, read without a key press and without the clipboard.
    std::optional<std::string> get_selection() override { return read(true).value_or(""); }

private:
    // Whether the clipboard (or the selection) holds anything, asked without fetching it.
    bool offered(bool primary) {
        std::vector<std::string> argv = {"wl-paste", "--list-types"};
        if (primary) argv.push_back("--primary");
        RunOptions opts;
        opts.timeout = kOfferWait;
        return runner_->run(argv, opts).ok();
    }

    // The text, absent when there is nothing to paste (wl-paste then ends non-zero).
    std::optional<std::string> read(bool primary) {
        if (!offered(primary)) return std::nullopt;
        std::vector<std::string> argv = {"wl-paste", "--no-newline"};
        if (primary) argv.push_back("--primary");
        RunOptions opts;
        opts.timeout = std::chrono::seconds(5);
        RunResult r = runner_->run(argv, opts);
        if (!r.ok()) return std::nullopt;
        return r.out;
    }

    std::shared_ptr<ProgramRunner> runner_;
};

}  // namespace

std::shared_ptr<Clipboard> make_wl_clipboard(std::shared_ptr<ProgramRunner> runner) {
    return std::make_shared<WlClipboard>(std::move(runner));
}

}  // namespace zuvo
