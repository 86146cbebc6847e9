#pragma once
// Audio for engine tests: real speech made with espeak-ng and sox, an in-memory input that plays
// samples (at real-time pace or as fast as they are read) followed by silence, a sink that
// records what it was asked to play, and a collector of recognizer events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech/audio.h"
#include "speech/engine.h"

namespace zuvo::test {

// Runs a program (no shell) and throws when it cannot be run or ends with a non-zero status.
void run_program(const std::vector<std::string>& argv);

// The phrases spoken by espeak-ng, each converted by sox to 16 kHz mono 16-bit, joined with
// `gap_seconds` of silence between them and `lead_seconds` before the first.
std::vector<int16_t> spoken_samples(const std::filesystem::path& work_dir, const std::vector<std::string>& phrases,
                                    double gap_seconds = 1.5, double lead_seconds = 0.5);
void write_wav(const std::filesystem::path& file, const std::vector<int16_t>& samples, int rate = 16000);
// Samples of a 16 kHz mono 16-bit WAV file; throws for any other file.
std::vector<int16_t> read_wav(const std::filesystem::path& file);

std::vector<int16_t> silence(double seconds, int rate = 16000);

class MemoryAudioSource : public AudioSource {
public:
    // pace 1.0 delivers at real time, 0 as fast as reads come. After the samples come
    // `trailing_silence_seconds` of silence; then reads block until close().
    explicit MemoryAudioSource(std::vector<int16_t> samples, double pace = 0.0, double trailing_silence_seconds = 2.0);
    void open() override;
    size_t read(int16_t* samples, size_t frames) override;
    void close() override;

    // When the sample at `position` was handed out (steady clock); for latency measurements.
    std::chrono::steady_clock::time_point delivered_at(uint64_t position) const;

private:
    std::vector<int16_t> samples_;
    double pace_;
    size_t total_;
    size_t pos_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::vector<std::pair<uint64_t, std::chrono::steady_clock::time_point>> marks_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
};

// A source factory that gives every new recognizer a fresh source over the same samples, as a
// WAV file input is read again from its start.
std::function<std::unique_ptr<AudioSource>(const std::string&)> replaying_source(
    std::vector<int16_t> samples, double pace = 0.0, double trailing_silence_seconds = 2.0);

class RecordingAudioSink : public AudioSink {
public:
    struct Played {
        size_t samples = 0;
        int rate = 0;
    };
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<Played> played;
    };
    explicit RecordingAudioSink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void play(std::vector<int16_t> samples, int sample_rate) override;
    void wait_idle() override {}

private:
    std::shared_ptr<Shared> shared_;
};

bool wait_for_plays(RecordingAudioSink::Shared& shared, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Collects the events of recognizers, in the order they arrive, with the thread they came on.
class RecognitionEvents {
public:
    struct Event {
        bool canceled = false;
        ResultReason reason = ResultReason::RecognizedSpeech;
        std::string text;
        std::string details;
        std::thread::id thread;
        bool lasting = false;  // a cancellation that trying again cannot mend
    };
    void attach(Recognizer& recognizer);
    bool wait_for(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    std::vector<Event> events() const;
    // Called on the event thread right after an event is recorded.
    std::function<void(const Event&)> on_event;

private:
    void add(Event e);
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace zuvo::test
