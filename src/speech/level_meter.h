#pragma once
// Listens to one audio input and tells how loud it is, for the settings window's meter: the
// loudest sample of each tenth of a second as a percentage. Qt-free: the callbacks run on the
// meter's own thread, and whoever shows the level posts it to its own thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zuvo {

class AudioSource;

struct LevelMeterCallbacks {
    std::function<void()> opened;                          // the input gives sound
    std::function<void(int percent)> level;                // 0 to 100, ten times a second
    std::function<void(const std::string& why)> failed;    // the input could not be opened or read
    std::function<void()> ended;                           // the last call: the meter is at rest
};

class LevelMeter {
public:
    // Starts listening to `input` (an audio_input setting) at once.
    LevelMeter(std::string input, LevelMeterCallbacks callbacks);
    // Stops listening and waits for the thread, which ends within a read of a tenth of a second.
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

private:
    void run(const std::string& input);

    LevelMeterCallbacks callbacks_;
    std::mutex mutex_;
    bool stopping_ = false;
    AudioSource* source_ = nullptr;
    std::unique_ptr<AudioSource> owned_;
    std::thread thread_;
};

}  // namespace zuvo
