// The clipboard on X11 through xclip. The text always travels on the tool's standard input, so no
// character of it can be read as part of a command.
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/process.h"

namespace zuvo {
namespace {

class XclipClipboard : public Clipboard {
public:
    explicit XclipClipboard(std::shared_ptr<ProgramRunner> runner) : runner_(std::move(runner)) {}

    std::string get_text() override {
        RunOptions opts;
        opts.timeout = std::chrono::seconds(5);
        // xclip exits non-zero when the clipboard holds no text: that is an empty clipboard.
        RunResult r = runner_->run({"xclip", "-selection", "clipboard", "-o"}, opts);
        return r.ok() ? r.out : std::string();
    }

    void set_text(const std::string& text) override {
        RunOptions opts;
        opts.input = text;
        opts.timeout = std::chrono::seconds(5);
        // xclip stays behind to serve the selection; its outputs must not be our pipes.
        opts.capture_output = false;
        runner_->run({"xclip", "-selection", "clipboard", "-i"}, opts);
    }

    std::optional<std::string> get_selection() override {
        RunOptions opts;
        opts.timeout = std::chrono::seconds(5);
        // Non-zero when nothing is selected: an empty selection.
        RunResult r = runner_->run({"xclip", "-selection", "primary", "-o"}, opts);
        return r.ok() ? r.out : std::string();
    }

private:
    std::shared_ptr<ProgramRunner> runner_;
};

}  // namespace

std::shared_ptr<Clipboard> make_xclip_clipboard(std::shared_ptr<ProgramRunner> runner) {
    return std::make_shared<XclipClipboard>(std::move(runner));
}

}  // namespace zuvo
