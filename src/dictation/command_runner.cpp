#include "dictation/command_runner.h"

#include "base/text.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "speech/engine.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr auto kCopyWait = 150ms;

}  // namespace

CommandRunner::CommandRunner(std::shared_ptr<Keyboard> keyboard, std::shared_ptr<Clipboard> clipboard, Sleep sleep,
                             Report report)
    : keyboard_(std::move(keyboard)),
      clipboard_(std::move(clipboard)),
      sleep_(std::move(sleep)),
      report_(std::move(report)) {}

CommandRunner::~CommandRunner() = default;

void CommandRunner::say(MessageLevel level, std::string text) const {
    if (report_) report_(MessageEvent{level, std::move(text)});
}

void CommandRunner::run(const DetectedCommand& command, const OpenSpeaker& open_speaker) {
    try {
        switch (command.command) {
            case VoiceCommand::enter:
                keyboard_->press_key("enter");
                say(MessageLevel::info, "Command: Enter pressed");
                break;
            case VoiceCommand::scroll_up:
                keyboard_->scroll(command.amount);
                say(MessageLevel::info, "Command: Scrolled up");
                break;
            case VoiceCommand::scroll_down:
                keyboard_->scroll(-command.amount);
                say(MessageLevel::info, "Command: Scrolled down");
                break;
            case VoiceCommand::speak_selection: {
                const std::string selection = selected_text();
                if (selection.empty()) {
                    say(MessageLevel::info, "Command: No selected text to speak");
                } else if (speak(selection, open_speaker)) {
                    say(MessageLevel::info, "Command: Spoke selected text");
                } else {
                    // Said only when it happened: the line before already says why it did not.
                    say(MessageLevel::warning, "Command: Selected text not spoken");
                }
                break;
            }
        }
    } catch (const std::exception& e) {
        say(MessageLevel::error, std::string("Error executing command '") + command_name(command.command) + "': " + e.what());
    }
}

std::string CommandRunner::selected_text() {
    // Where the system keeps the selection apart (X11), it is read as it is: no key press, which
    // a terminal would take as an interrupt, and the user's clipboard stays as it was.
    if (auto selection = clipboard_->get_selection()) return trim(*selection);
    const std::string previous = clipboard_->get_text();  // a failure here touches nothing
    std::string selection;
    std::exception_ptr failure;
    try {
        keyboard_->press_combination({"ctrl", "c"});
        if (sleep_) sleep_(kCopyWait);
        selection = trim(clipboard_->get_text());
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        clipboard_->set_text(previous);
    } catch (...) {
        // What the copy left on the clipboard stays; nothing to report.
    }
    if (failure) std::rethrow_exception(failure);
    return selection;
}

bool CommandRunner::speak(const std::string& text, const OpenSpeaker& open_speaker) {
    // Opened on first use: opening the speaker probes the sound system, which start-up need not wait for.
    if (!speaker_tried_ && open_speaker) {
        speaker_tried_ = true;
        try {
            speaker_ = open_speaker();
        } catch (...) {
            speaker_.reset();  // no speaker: speaking reports that it is unavailable
        }
    }
    if (!speaker_) {
        say(MessageLevel::error, "Speech synthesizer unavailable");
        return false;
    }
    try {
        speaker_->speak_text_async(text);
        return true;
    } catch (const std::exception& e) {
        say(MessageLevel::error, std::string("Error speaking text: ") + e.what());
        return false;
    }
}

}  // namespace zuvo
