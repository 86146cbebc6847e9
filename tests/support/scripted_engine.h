#pragma once
// A speech engine driven by the test: it delivers the phrases and cancellations it is told to, on
// an event thread of its own per recognizer, as a real engine would.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/engine.h"

namespace zuvo::test {

struct ScriptedEvent {
    enum Kind { Recognized, Canceled } kind = Recognized;
    std::string text;  // the phrase, or the cancellation's error details
    bool lasting = false;  // a cancellation that reconnecting cannot mend
};

class ScriptedEngine : public Engine {
public:
    struct State;

    explicit ScriptedEngine(std::string display_name = "Azure Speech", bool needs_key = true);
    ~ScriptedEngine() override;

    std::string display_name() const override { return display_name_; }
    bool needs_key() const override { return needs_key_; }
    std::unique_ptr<Recognizer> make_recognizer(const SpeechConfig& config) override;
    std::unique_ptr<Synthesizer> make_synthesizer(const SpeechConfig& config) override;

    // Delivered by every recognizer right after it has started, in order.
    void set_script(std::vector<ScriptedEvent> events);
    // The next `count` starts throw SpeechError(message).
    void fail_starts(int count, std::string message);
    void set_synthesizer_available(bool available);

    // Deliver one event on the running recognizer's event thread and wait until its handler has
    // returned. False when no recognizer is running.
    bool emit_recognized(const std::string& text);
    bool emit_canceled(const std::string& details = "connection lost", bool lasting = false);

    // Waits until `count` starts have succeeded in all; false after the deadline.
    bool wait_for_starts(int count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    int starts() const;
    // Whether a recognizer is started and not yet stopped.
    bool listening() const;
    int recognizers_made() const;
    std::optional<SpeechConfig> last_config() const;
    std::vector<std::string> spoken() const;

private:
    bool emit(ScriptedEvent event);
    std::string display_name_;
    bool needs_key_;
    std::shared_ptr<State> state_;
};

}  // namespace zuvo::test
