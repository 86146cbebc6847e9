// The level meter below the settings window: what it tells, in order, for an input that plays and
// one that cannot be read, and that it stops listening when it goes.
#include "speech/level_meter.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "azure_audio.h"
#include "speech/audio.h"
#include "test_util.h"

namespace zuvo {
namespace {

using ::testing::HasSubstr;

// What the meter told, gathered from its thread.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;  // "opened", "failed", "ended"
    std::vector<int> levels;
    std::string why;

    LevelMeterCallbacks callbacks() {
        auto add = [this](std::string e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
            changed.notify_all();
        };
        return {[add] { add("opened"); },
                [this](int percent) {
                    std::lock_guard lock(mutex);
                    levels.push_back(percent);
                    changed.notify_all();
                },
                [this, add](const std::string& w) {
                    {
                        std::lock_guard lock(mutex);
                        why = w;
                    }
                    add("failed");
                },
                [add] { add("ended"); }};
    }
    template <typename Pred>
    void wait(Pred done) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done(*this); });
    }
};

TEST(LevelMeter, TellsOpenedLevelsAndEndedInOrderOrWhyItCannotListen) {
    test::TempDir dir;
    // Silence, then a loud tone: the levels rise from 0 to above half.
    std::vector<int16_t> samples(kInputSampleRate / 5, 0);
    for (int i = 0; i < kInputSampleRate / 2; ++i) samples.push_back(i % 16 < 8 ? 20000 : -20000);
    test::write_wav(dir / "tone.wav", samples);
    {
        Heard heard;
        {
            LevelMeter meter((dir / "tone.wav").string(), heard.callbacks());
            // Past the end of the file the room is silent again.
            heard.wait([](Heard& h) {
                return std::find_if(h.levels.begin(), h.levels.end(), [](int l) { return l >= 50; }) !=
                           h.levels.end() &&
                       h.levels.back() == 0;
            });
        }
        EXPECT_EQ(heard.events, (std::vector<std::string>{"opened", "ended"}));
        EXPECT_EQ(heard.levels.front(), 0);
    }
    {
        Heard heard;
        LevelMeter meter((dir / "missing.wav").string(), heard.callbacks());
        heard.wait([](Heard& h) { return !h.events.empty() && h.events.back() == "ended"; });
        EXPECT_EQ(heard.events, (std::vector<std::string>{"failed", "ended"}));
        EXPECT_THAT(heard.why, HasSubstr("missing.wav"));
        EXPECT_TRUE(heard.levels.empty());
    }
}

TEST(LevelMeter, StopsListeningWhenItGoesWhileTheInputStillPlays) {
    test::TempDir dir;
    test::write_wav(dir / "tone.wav", std::vector<int16_t>(kInputSampleRate, 1000));
    Heard heard;
    {
        LevelMeter meter((dir / "tone.wav").string(), heard.callbacks());
        heard.wait([](Heard& h) { return !h.levels.empty(); });
    }  // a file source stays silent after its end: this would never return if going did not stop it
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"opened", "ended"}));
}

}  // namespace
}  // namespace zuvo
