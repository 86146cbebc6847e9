#pragma once
// Push-to-talk's decisions, apart from the threads that carry them out: what a press, a release or
// the toggle shortcut does, given what is going on. Holding the key dictates one utterance; a press
// too short to hold a word is dropped, the key's auto-repeat changes nothing, and toggle-listening
// and push-to-talk each ignore the other while one of them runs.
#include <chrono>
#include <optional>

namespace zuvo {

// Shorter presses are taken for a slip of the finger, not for speech.
inline constexpr std::chrono::milliseconds kShortestPress{200};

enum class PushToTalkInput { press, release, toggle };
enum class PushToTalkAction {
    none,          // nothing to do (a repeat, a release without a press, a press while toggled on)
    begin,         // the utterance starts
    end,           // the utterance ends and is recognized and typed
    drop,          // the utterance ends and is thrown away (too short)
    toggle_start,  // toggle-listening starts
    toggle_stop,   // toggle-listening stops
};

struct PushToTalkState {
    bool toggled = false;  // toggle-listening runs
    std::optional<std::chrono::steady_clock::time_point> held_since;  // the key is down
};

PushToTalkAction push_to_talk_step(PushToTalkState& state, PushToTalkInput input,
                                   std::chrono::steady_clock::time_point now);

}  // namespace zuvo
