/*
 * Opens an audio input on its own thread and reports the peak of each tenth of a second as a
 * percentage, until the input ends, fails or the meter is destroyed.
 */
#include "speech/level_meter.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "speech/audio.h"

namespace zuvo {

LevelMeter::LevelMeter(std::string input, LevelMeterCallbacks callbacks)
    : callbacks_(std::move(callbacks)), thread_([this, input = std::move(input)] { run(input); }) {}

LevelMeter::~LevelMeter() {
    {
        // Under the lock, either run sees the flag before publishing its source, or the source is
        // there to be closed, which unblocks read for the join.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (source_) source_->close();
    }
    thread_.join();
}

void LevelMeter::run(const std::string& input) {
    auto call = [](const auto& f, auto&&... args) {
        if (f) f(std::forward<decltype(args)>(args)...);
    };
    try {
        auto source = make_audio_source(input);
        source->open();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            source_ = source.get();
            owned_ = std::move(source);
        }
        call(callbacks_.opened);
        std::vector<int16_t> chunk(kInputSampleRate / 10);
        while (owned_->read(chunk.data(), chunk.size()) > 0) {
            int peak = 0;
            // Widened to int first, as 32768 does not fit 16 bits: a sample of -32768 gives 100,
            // one of 16384 gives 50.
            for (int16_t v : chunk) peak = std::max(peak, std::abs(static_cast<int>(v)));
            call(callbacks_.level, peak * 100 / 32768);
        }
    } catch (const std::exception& e) {
        call(callbacks_.failed, std::string(e.what()));
    }
    call(callbacks_.ended);
}

}  // namespace zuvo
