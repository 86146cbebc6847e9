/*
 * Cuts a stream of 16-bit samples into utterances by comparing each frame's level with a moving
 * noise floor. feed regroups input of any size into whole frames, and process_frame runs a
 * two-state machine over them: while closed it keeps recent frames as pre-roll, while open it
 * appends to current_. close_utterance trims, judges and emits the result; peek gives a copy of
 * the same cut without closing. Positions count whole processed frames since construction. There
 * is no locking, so calls must not overlap.
 */
#include "speech/vad.h"

#include <algorithm>
#include <cmath>

namespace zuvo {

namespace {

// Rounds up and gives at least 1: 50 ms in 20 ms frames is (50 + 19) / 20 = 3.
size_t frames_for(int ms, int frame_ms) {
    return static_cast<size_t>(std::max(1, (ms + frame_ms - 1) / frame_ms));
}

double frame_db(const int16_t* frame, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = frame[i];
        sum += v * v;
    }
    const double mean = sum / static_cast<double>(n) / (32768.0 * 32768.0);
    // The tiny addend keeps log10 off zero: an all-zero frame gives -120 dB, the value
    // noise_floor_db returns before the first frame.
    return 10.0 * std::log10(mean + 1e-12);
}

}  // namespace

VoiceActivityDetector::VoiceActivityDetector(VadSettings settings) : s_(settings) {
    frame_len_ = static_cast<size_t>(std::max(1, s_.sample_rate * s_.frame_ms / 1000));
    end_silence_frames_ = frames_for(s_.end_silence_ms, s_.frame_ms);
    max_frames_ = std::max<size_t>(1, static_cast<size_t>(s_.max_utterance_ms / s_.frame_ms));
    start_frames_ = frames_for(s_.start_ms, s_.frame_ms);
    // Rounds down, unlike frames_for, and may be 0, which keeps no frames before the voiced run.
    pre_roll_frames_ = static_cast<size_t>(std::max(0, s_.pre_roll_ms / s_.frame_ms));
    min_voiced_frames_ = frames_for(s_.min_voiced_ms, s_.frame_ms);
    trailing_keep_frames_ = static_cast<size_t>(std::max(0, s_.trailing_keep_ms / s_.frame_ms));
    floor_window_frames_ = frames_for(s_.floor_window_ms, s_.frame_ms);
    partial_.reserve(frame_len_);
}

double VoiceActivityDetector::noise_floor_db() const {
    return floor_queue_.empty() ? -120.0 : floor_queue_.front().second;
}

// Sliding-window minimum. Levels in the queue rise from front to back, so the front is the
// quietest frame of the window. A louder or equal older entry can never be the minimum again and
// goes. With a window of 3, levels -60, -50, -55 leave -60, -55; the next frame expires -60. The
// entry just added never expires here, so the queue is not emptied.
void VoiceActivityDetector::push_floor(double db) {
    while (!floor_queue_.empty() && floor_queue_.back().second >= db) floor_queue_.pop_back();
    floor_queue_.emplace_back(frame_index_, db);
    while (floor_queue_.front().first + floor_window_frames_ <= frame_index_) floor_queue_.pop_front();
}

void VoiceActivityDetector::feed(std::span<const int16_t> samples, std::vector<Utterance>& out) {
    size_t i = 0;
    if (!partial_.empty()) {
        const size_t take = std::min(frame_len_ - partial_.size(), samples.size());
        partial_.insert(partial_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        i = take;
        // Input too short to fill the frame stays in partial_ for the next call.
        if (partial_.size() < frame_len_) return;
        process_frame(partial_.data(), out);
        partial_.clear();
    }
    for (; i + frame_len_ <= samples.size(); i += frame_len_) process_frame(samples.data() + i, out);
    partial_.insert(partial_.end(), samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end());
}

void VoiceActivityDetector::process_frame(const int16_t* frame, std::vector<Utterance>& out) {
    const double db = frame_db(frame, frame_len_);
    // The frame enters the floor before it is judged, so the floor is never above its level. A
    // steady sound becomes the floor once quieter frames have left the window, and with a positive
    // margin stops counting as voiced.
    push_floor(db);
    const double margin = in_utterance_ ? s_.hold_margin_db : s_.open_margin_db;
    const bool voiced = db > std::max(noise_floor_db() + margin, s_.min_threshold_db);
    ++frame_index_;
    // From here position_ is the end of this frame, which the sample positions below rely on.
    position_ += frame_len_;

    if (!in_utterance_) {
        pre_roll_.emplace_back(frame, frame + frame_len_);
        // One unvoiced frame restarts the count, so short clicks do not open an utterance.
        voiced_run_ = voiced ? voiced_run_ + 1 : 0;
        if (voiced_run_ >= start_frames_) {
            // Open with the voiced run and the pre-roll before it.
            in_utterance_ = true;
            current_ = Utterance{};
            const size_t keep = std::min(pre_roll_.size(), start_frames_ + pre_roll_frames_);
            // pre_roll_ already holds the voiced run, this frame included. With position_ 3200,
            // keep 4 and frames of 320, the start is 1920.
            current_.start_sample = position_ - keep * frame_len_;
            for (size_t k = pre_roll_.size() - keep; k < pre_roll_.size(); ++k)
                current_.samples.insert(current_.samples.end(), pre_roll_[k].begin(), pre_roll_[k].end());
            frames_in_utterance_ = keep;
            voiced_in_utterance_ = voiced_run_;
            silent_run_ = 0;
            frames_after_last_voiced_ = 0;
            current_.speech_end_sample = position_;
            pre_roll_.clear();
            voiced_run_ = 0;
        } else if (pre_roll_.size() > start_frames_ + pre_roll_frames_) {
            pre_roll_.pop_front();
        }
        return;
    }

    current_.samples.insert(current_.samples.end(), frame, frame + frame_len_);
    ++frames_in_utterance_;
    if (voiced) {
        ++voiced_in_utterance_;
        silent_run_ = 0;
        frames_after_last_voiced_ = 0;
        current_.speech_end_sample = position_;
    } else {
        ++silent_run_;
        ++frames_after_last_voiced_;
    }

    // Silence is tested before the limit, so when both are reached the utterance is not marked as
    // cut.
    if (silent_run_ >= end_silence_frames_) {
        close_utterance(out, false);
    } else if (frames_in_utterance_ >= max_frames_) {
        // Read before closing, which resets silent_run_.
        const bool speaking = silent_run_ == 0;
        close_utterance(out, true);
        if (speaking) {
            // Speech goes on past the limit: the next utterance starts right here, nothing lost.
            in_utterance_ = true;
            current_ = Utterance{};
            current_.start_sample = position_;
            current_.speech_end_sample = position_;
            frames_in_utterance_ = 0;
            voiced_in_utterance_ = 0;
            silent_run_ = 0;
            frames_after_last_voiced_ = 0;
        }
    }
}

void VoiceActivityDetector::close_utterance(std::vector<Utterance>& out, bool at_limit) {
    in_utterance_ = false;
    current_.decided_at_sample = position_;
    current_.cut_at_limit = at_limit;
    current_.voiced_ms = static_cast<int>(voiced_in_utterance_) * s_.frame_ms;
    // Trim the silence that closed the utterance, keeping a little of it.
    if (frames_after_last_voiced_ > trailing_keep_frames_) {
        // With 25 quiet frames at the end and 10 to keep, 15 are dropped.
        const size_t drop = (frames_after_last_voiced_ - trailing_keep_frames_) * frame_len_;
        current_.samples.resize(current_.samples.size() - std::min(drop, current_.samples.size()));
    }
    // A limit cut keeps even a short tail of speech: it belongs to what was said.
    if (voiced_in_utterance_ >= min_voiced_frames_ || (at_limit && voiced_in_utterance_ > 0))
        out.push_back(std::move(current_));
    // Also discards an utterance with too little voiced sound, which was not emitted.
    current_ = Utterance{};
    frames_in_utterance_ = voiced_in_utterance_ = silent_run_ = frames_after_last_voiced_ = 0;
    pre_roll_.clear();
    voiced_run_ = 0;
}

// Must trim as close_utterance does, because callers compare samples. Once the silence reaches the
// kept tail, further quiet frames change nothing: with 10 kept, a peek at 12 drops 2 and a close
// at 25 drops 15, leaving equal audio.
std::optional<Utterance> VoiceActivityDetector::peek() const {
    if (!in_utterance_ || voiced_in_utterance_ < min_voiced_frames_) return std::nullopt;
    Utterance u;
    u.start_sample = current_.start_sample;
    u.speech_end_sample = current_.speech_end_sample;
    u.decided_at_sample = position_;
    u.voiced_ms = static_cast<int>(voiced_in_utterance_) * s_.frame_ms;
    size_t keep = current_.samples.size();
    if (frames_after_last_voiced_ > trailing_keep_frames_)
        keep -= std::min(keep, (frames_after_last_voiced_ - trailing_keep_frames_) * frame_len_);
    u.samples.assign(current_.samples.begin(), current_.samples.begin() + static_cast<std::ptrdiff_t>(keep));
    return u;
}

// The incomplete last frame is dropped without being judged.
void VoiceActivityDetector::flush(std::vector<Utterance>& out) {
    if (in_utterance_) close_utterance(out, false);
    partial_.clear();
}

}  // namespace zuvo
