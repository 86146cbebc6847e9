/*
 * Checks the exact commands the PowerShell and xclip clipboards hand to a process runner, without
 * running either program. FakeRunner looks up its answer by the whole command line, arguments
 * joined by spaces, and records each run with its options. Clipboard text must therefore show up
 * in the recorded input, and a changed argument no longer matches its prepared answer.
 */
#include <gmock/gmock.h>

#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/fake.h"

namespace zuvo {
namespace {

const std::string kSet = "powershell -NoProfile -Command Set-Clipboard -Value ([Console]::In.ReadToEnd())";
const std::string kGet = "powershell -NoProfile -Command Get-Clipboard -Raw";

TEST(PowerShellClipboard, TextTravelsOnStandardInputNeverInTheCommand) {
    auto runner = std::make_shared<FakeRunner>();
    runner->answers[kSet] = {1, false, "", ""};  // its exit code is not examined
    auto clipboard = make_powershell_clipboard(runner);
    // Quotes, a subexpression, a semicolon and a backtick all mean something to PowerShell, so
    // this text would break or run if it were spliced into the command.
    const std::string text = "it's \"$(Remove-Item C:\\)\"; `n";
    clipboard->set_text(text);
    ASSERT_EQ(runner->runs.size(), 1u);
    EXPECT_EQ(runner->runs[0].first, kSet);
    EXPECT_EQ(runner->runs[0].second.input, text);
}

TEST(PowerShellClipboard, ReadGivesOutputOnlyOnSuccess) {
    auto runner = std::make_shared<FakeRunner>();
    auto clipboard = make_powershell_clipboard(runner);
    EXPECT_THROW(clipboard->get_text(), PlatformError);  // no PowerShell on this system
    // The line ending is passed on as it came, not trimmed.
    runner->answers[kGet] = {0, false, "copied\r\n", ""};
    EXPECT_EQ(clipboard->get_text(), "copied\r\n");
    // Output of a failed run is dropped, even when there is some.
    runner->answers[kGet] = {1, false, "partial", "error"};
    EXPECT_EQ(clipboard->get_text(), "");
}

TEST(XclipClipboard, UsesTheClipboardSelectionWithTheTextOnStandardInput) {
    auto runner = std::make_shared<FakeRunner>();
    runner->answers["xclip -selection clipboard -i"] = {0, false, "", ""};
    runner->answers["xclip -selection clipboard -o"] = {1, false, "", "Error: target STRING not available"};
    auto clipboard = make_xclip_clipboard(runner);
    clipboard->set_text("-o --help");
    EXPECT_EQ(runner->runs.back().second.input, "-o --help");
    // xclip leaves a process behind that serves the selection and keeps standard output open, so
    // waiting for that output to end could hang.
    EXPECT_FALSE(runner->runs.back().second.capture_output);
    EXPECT_EQ(clipboard->get_text(), "");  // an empty clipboard is no failure
}

}  // namespace
}  // namespace zuvo
