#pragma once
// Carries out a voice command on the focused application: Return, scrolling, or reading the
// selection aloud. The recognizer hands commands here in the order they were spoken, on its output
// thread; one runner is used from one thread at a time.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dictation/events.h"
#include "dictation/voice_commands.h"

namespace zuvo {

class Keyboard;
class Clipboard;
class Synthesizer;

class CommandRunner {
public:
    using Sleep = std::function<void(std::chrono::duration<double>)>;
    using Report = std::function<void(MessageEvent)>;
    // Opens the speaker; called the first time a command needs one. Null or a throw: no speaker.
    using OpenSpeaker = std::function<std::unique_ptr<Synthesizer>()>;

    CommandRunner(std::shared_ptr<Keyboard> keyboard, std::shared_ptr<Clipboard> clipboard, Sleep sleep,
                  Report report);
    ~CommandRunner();

    // Reports what it did, or why not; a failure is reported, never thrown.
    void run(const DetectedCommand& command, const OpenSpeaker& open_speaker = {});

    // The selected text without surrounding blanks. Where the system keeps no selection apart it
    // is copied with Ctrl+C, and the clipboard is given back what it held.
    std::string selected_text();
    // False when nothing is spoken (reported).
    bool speak(const std::string& text, const OpenSpeaker& open_speaker);

private:
    void say(MessageLevel level, std::string text) const;

    std::shared_ptr<Keyboard> keyboard_;
    std::shared_ptr<Clipboard> clipboard_;
    Sleep sleep_;
    Report report_;
    bool speaker_tried_ = false;
    std::unique_ptr<Synthesizer> speaker_;
};

}  // namespace zuvo
