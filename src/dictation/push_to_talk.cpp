#include "dictation/push_to_talk.h"

namespace zuvo {

PushToTalkAction push_to_talk_step(PushToTalkState& state, PushToTalkInput input,
                                   std::chrono::steady_clock::time_point now) {
    using A = PushToTalkAction;
    switch (input) {
        case PushToTalkInput::press:
            // A repeat of the held key, or the key while toggle-listening runs.
            if (state.held_since || state.toggled) return A::none;
            state.held_since = now;
            return A::begin;
        case PushToTalkInput::release: {
            if (!state.held_since) return A::none;
            const auto held = now - *state.held_since;
            state.held_since.reset();
            return held < kShortestPress ? A::drop : A::end;
        }
        case PushToTalkInput::toggle:
            if (state.held_since) return A::none;  // the key is held: the utterance goes on
            state.toggled = !state.toggled;
            return state.toggled ? A::toggle_start : A::toggle_stop;
    }
    return A::none;
}

}  // namespace zuvo
