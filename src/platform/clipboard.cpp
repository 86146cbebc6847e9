// Clipboard access through the system's own command-line tools. The text always travels on the
// tool's standard input, so no character of it can be read as part of a command.
#include "platform/clipboard.h"

#include "platform/process.h"

namespace zuvo::platform {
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

class PowerShellClipboard : public Clipboard {
public:
    explicit PowerShellClipboard(std::shared_ptr<ProgramRunner> runner) : runner_(std::move(runner)) {}

    std::string get_text() override {
        RunResult r = powershell("Get-Clipboard -Raw");
        return r.exit_code == 0 ? r.out : std::string();
    }

    void set_text(const std::string& text) override {
        // The command reads the text from standard input; the exit code is not examined.
        powershell("Set-Clipboard -Value ([Console]::In.ReadToEnd())", text);
    }

private:
    RunResult powershell(const std::string& command, const std::string& input = {}) {
        RunOptions opts;
        opts.input = input;
        return runner_->run({"powershell", "-NoProfile", "-Command", command}, opts);
    }
    std::shared_ptr<ProgramRunner> runner_;
};

}  // namespace

std::shared_ptr<Clipboard> make_xclip_clipboard(std::shared_ptr<ProgramRunner> runner) {
    return std::make_shared<XclipClipboard>(std::move(runner));
}

std::shared_ptr<Clipboard> make_powershell_clipboard(std::shared_ptr<ProgramRunner> runner) {
    return std::make_shared<PowerShellClipboard>(std::move(runner));
}

}  // namespace zuvo::platform
