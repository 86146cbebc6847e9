#pragma once
// The listening cues: a short rising tone when listening starts and a falling one when it stops,
// played through the speaker on a thread of their own, so that nothing waits for them. A speaker
// that cannot be opened is said once in the log and the cues stay quiet.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/serial_worker.h"
#include "speech/audio.h"

namespace zuvo {

// How long a cue sounds; the recognizer silences its input for at least this long after a start cue.
inline constexpr std::chrono::milliseconds kCueLength{90};

// The cue's samples at `rate`: two short tones, rising for a start, falling for a stop.
std::vector<int16_t> cue_samples(bool start, int rate);

class ListeningCues {
public:
    // Empty: the default speaker, opened when the first cue plays.
    explicit ListeningCues(AudioSinkFactory make_sink = {});
    ~ListeningCues();
    ListeningCues(const ListeningCues&) = delete;
    ListeningCues& operator=(const ListeningCues&) = delete;

    // Neither waits. `after` delays the cue (a stop's cue waits until the input has closed its utterance).
    void started();
    void stopped(std::chrono::milliseconds after = {});

private:
    void play(bool start, std::chrono::milliseconds after);

    AudioSinkFactory make_sink_;
    std::unique_ptr<AudioSink> sink_;  // the worker's
    bool failed_ = false;              // the worker's
    // Made with the first cue: a program that plays none runs no thread for them.
    std::mutex mutex_;
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace zuvo
