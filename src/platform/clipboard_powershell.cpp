// The clipboard on Windows through PowerShell. The text always travels on the shell's standard
// input, so no character of it can be read as part of a command.
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/process.h"

namespace zuvo {
namespace {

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

std::shared_ptr<Clipboard> make_powershell_clipboard(std::shared_ptr<ProgramRunner> runner) {
    return std::make_shared<PowerShellClipboard>(std::move(runner));
}

}  // namespace zuvo
