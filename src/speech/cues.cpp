/*
 * Computes short two-note tones and plays them from a worker thread made with the first cue.
 * Callers only queue a job; the job waits out any delay, opens the sink if needed and plays. The
 * sink and the failure flag are touched by jobs alone and need no lock, while the mutex covers the
 * worker pointer.
 */
#include "speech/cues.h"

#include <cmath>
#include <numbers>
#include <thread>

#include "core/logger.h"

namespace zuvo {

namespace {
constexpr int kCueRate = 22050;
}  // namespace

std::vector<int16_t> cue_samples(bool start, int rate) {
    // Two notes a fifth apart, each with a soft edge so that the speaker does not click.
    const double low = 660.0, high = 990.0;
    // Half the cue length in samples: 22050 * 90 / 2000 gives 992 per note.
    const size_t note = static_cast<size_t>(rate) * static_cast<size_t>(kCueLength.count()) / 2000;
    const size_t edge = static_cast<size_t>(rate) / 200;  // 5 ms
    std::vector<int16_t> out;
    out.reserve(note * 2);
    for (int part = 0; part < 2; ++part) {
        // A start plays low then high; for a stop the comparison flips and gives high then low.
        const double f = (part == 0) == start ? low : high;
        for (size_t i = 0; i < note; ++i) {
            double gain = 1.0;
            if (i < edge) gain = static_cast<double>(i) / static_cast<double>(edge);
            if (note - i < edge) gain = static_cast<double>(note - i) / static_cast<double>(edge);
            const double v = 0.25 * gain * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
            out.push_back(static_cast<int16_t>(v * 32767.0));
        }
    }
    return out;
}

ListeningCues::ListeningCues(AudioSinkFactory make_sink) : make_sink_(std::move(make_sink)) {}

ListeningCues::~ListeningCues() {
    std::lock_guard lock(mutex_);
    if (worker_) worker_->stop();
}

void ListeningCues::started() { play(true, {}); }

void ListeningCues::stopped(std::chrono::milliseconds after) { play(false, after); }

void ListeningCues::play(bool start, std::chrono::milliseconds after) {
    std::lock_guard lock(mutex_);
    if (!worker_) worker_ = std::make_unique<SerialWorker>(std::chrono::milliseconds(500));
    worker_->post([this, start, after] {
        // Sleeping here keeps the caller free, but a cue queued meanwhile waits too. The stop
        // check follows the sleep because a stop may come during it.
        if (after.count() > 0) std::this_thread::sleep_for(after);
        if (failed_ || worker_->stopping()) return;
        try {
            if (!sink_) sink_ = make_sink_ ? make_sink_() : make_default_audio_sink();
            sink_->play(cue_samples(start, kCueRate), kCueRate);
        } catch (const std::exception& e) {
            failed_ = true;
            zuvo::log(std::string("The listening cues are off for this run: ") + e.what(), "WARNING");
        }
    });
}

}  // namespace zuvo
