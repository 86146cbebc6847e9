/*
 * Checks the push-to-talk decisions by feeding push_to_talk_step runs of timed inputs and
 * comparing the action each one gives. Times are passed in as arguments, so nothing here sleeps.
 * State carries over from step to step within a case, which is what lets a release depend on the
 * press before it.
 */
#include <gtest/gtest.h>

#include "dictation/push_to_talk.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using A = PushToTalkAction;
using I = PushToTalkInput;

// Each case is a run of inputs at given times (ms from the start) and the action each gives.
struct Step {
    I input;
    int at_ms;
    A action;
};
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// A hold counts from 200 ms on: a release at 200 ends the utterance, one at 199 drops it. The
// length runs from the latest accepted press, so 310 to 350 is a tap of 40 ms.
TEST(PushToTalk, PressesReleasesRepeatsAndTheToggleDecideAsTheUserMeantThem) {
    const std::vector<Case> cases = {
        {"a hold is one utterance", {{I::press, 0, A::begin}, {I::release, 1500, A::end}}},
        {"a press just long enough counts", {{I::press, 0, A::begin}, {I::release, 200, A::end}}},
        {"a tap is dropped", {{I::press, 0, A::begin}, {I::release, 199, A::drop}}},
        {"auto-repeat while held changes nothing",
         {{I::press, 0, A::begin}, {I::press, 500, A::none}, {I::press, 530, A::none}, {I::release, 900, A::end}}},
        {"a release without a press", {{I::release, 0, A::none}, {I::press, 10, A::begin}, {I::release, 400, A::end}}},
        {"a second hold after the first",
         {{I::press, 0, A::begin}, {I::release, 300, A::end}, {I::press, 310, A::begin}, {I::release, 350, A::drop}}},
        {"the key while toggle-listening runs is ignored, release too",
         {{I::toggle, 0, A::toggle_start}, {I::press, 100, A::none}, {I::release, 900, A::none},
          {I::toggle, 1000, A::toggle_stop}, {I::press, 1100, A::begin}}},
        {"the toggle while the key is held is ignored",
         {{I::press, 0, A::begin}, {I::toggle, 300, A::none}, {I::release, 800, A::end}, {I::toggle, 900, A::toggle_start}}},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so no held key or running toggle leaks into the next.
        PushToTalkState state;
        const auto start = std::chrono::steady_clock::time_point{} + 1h;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(push_to_talk_step(state, s.input, start + std::chrono::milliseconds(s.at_ms)), s.action)
                << c.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace zuvo
