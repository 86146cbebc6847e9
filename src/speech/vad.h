#pragma once
// Voice-activity detection for 16 kHz mono 16-bit audio: cuts a stream into utterances, each
// ending after a stretch of silence or at a length limit, so that every utterance can be sent to
// a recognition service on its own.
//
// Speech is told from silence by frame energy against a noise floor: the quietest frame of the
// last few seconds. Speech always has quieter stretches between syllables, so the floor stays
// near the room's noise while someone talks, and rises to a steady hum or fan within seconds.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zuvo {

struct VadSettings {
    int sample_rate = 16000;
    int frame_ms = 20;
    int end_silence_ms = 700;      // silence that ends an utterance
    int max_utterance_ms = 55000;  // an utterance is cut here even while speech goes on
    int start_ms = 60;             // voiced run that opens an utterance
    int pre_roll_ms = 300;         // audio kept from before the opening run (soft word onsets)
    int min_voiced_ms = 100;       // shorter bursts (clicks, knocks) are dropped
    int trailing_keep_ms = 200;    // silence kept after the last voiced frame
    int floor_window_ms = 5000;    // span over which the noise floor is the quietest frame
    double open_margin_db = 12.0;   // above the floor: opens an utterance
    double hold_margin_db = 8.0;    // above the floor: keeps an utterance voiced
    double min_threshold_db = -55.0;  // nothing quieter than this is speech, however quiet the room
};

struct Utterance {
    std::vector<int16_t> samples;
    uint64_t start_sample = 0;       // stream position of samples[0]
    uint64_t speech_end_sample = 0;  // stream position just after the last voiced frame
    uint64_t decided_at_sample = 0;  // stream position at which the utterance was closed
    bool cut_at_limit = false;       // closed by the length limit, not by silence
    int voiced_ms = 0;               // how much of it was voiced
};

class VoiceActivityDetector {
public:
    explicit VoiceActivityDetector(VadSettings settings = {});

    // Feeds samples of any count; finished utterances are appended to `out` in order.
    void feed(std::span<const int16_t> samples, std::vector<Utterance>& out);
    // End of input: closes an utterance in progress (when it holds enough speech).
    void flush(std::vector<Utterance>& out);

    bool in_utterance() const { return in_utterance_; }
    // Silence since the last voiced frame of the utterance in progress.
    int silence_ms() const { return in_utterance_ ? static_cast<int>(silent_run_) * s_.frame_ms : 0; }
    // The utterance in progress as a close by silence would give it now (before the rest of the
    // hangover is heard); none when it would be dropped as too short.
    std::optional<Utterance> peek() const;
    uint64_t samples_seen() const { return position_; }
    double noise_floor_db() const;
    const VadSettings& settings() const { return s_; }

private:
    void process_frame(const int16_t* frame, std::vector<Utterance>& out);
    void close_utterance(std::vector<Utterance>& out, bool at_limit);
    void push_floor(double db);

    VadSettings s_;
    size_t frame_len_;
    size_t end_silence_frames_, max_frames_, start_frames_, pre_roll_frames_, min_voiced_frames_,
        trailing_keep_frames_, floor_window_frames_;

    std::vector<int16_t> partial_;  // samples waiting for a whole frame
    uint64_t position_ = 0;         // samples processed into frames
    uint64_t frame_index_ = 0;

    // Quietest frame of the window: a monotonic queue of (frame index, dB).
    std::deque<std::pair<uint64_t, double>> floor_queue_;

    std::deque<std::vector<int16_t>> pre_roll_;  // recent frames while idle
    size_t voiced_run_ = 0;                      // consecutive voiced frames while idle

    bool in_utterance_ = false;
    Utterance current_;
    size_t frames_in_utterance_ = 0;
    size_t voiced_in_utterance_ = 0;
    size_t silent_run_ = 0;
    size_t frames_after_last_voiced_ = 0;
};

}  // namespace zuvo
