// The clipboard in a Wayland session through wl-clipboard. As with xclip, the text travels on the
// tool's standard input only.
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/process.h"

namespace zuvo {
namespace {

class WlClipboard : public Clipboard {
public:
    explicit WlClipboard(std::shared_ptr<ProgramRunner> runner) : runner_(std::move(runner)) {}

    std::string get_text() override { return paste({"wl-paste", "--no-newline"}); }

    void set_text(const std::string& text) override {
        RunOptions opts;
        opts.input = text;
        opts.timeout = std::chrono::seconds(5);
        // wl-copy stays behind to serve the clipboard; its outputs must not be our pipes.
        opts.capture_output = false;
        runner_->run({"wl-copy"}, opts);
    }

    // The PRIMARY selection: what is selected, read without a key press and without the clipboard.
    std::optional<std::string> get_selection() override { return paste({"wl-paste", "--primary", "--no-newline"}); }

private:
    std::string paste(const std::vector<std::string>& argv) {
        RunOptions opts;
        opts.timeout = std::chrono::seconds(5);
        // Non-zero when there is nothing to paste: an empty selection.
        RunResult r = runner_->run(argv, opts);
        return r.ok() ? r.out : std::string();
    }

    std::shared_ptr<ProgramRunner> runner_;
};

}  // namespace

std::shared_ptr<Clipboard> make_wl_clipboard(std::shared_ptr<ProgramRunner> runner) {
    return std::make_shared<WlClipboard>(std::move(runner));
}

}  // namespace zuvo
