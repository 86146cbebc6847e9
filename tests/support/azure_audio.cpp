/*
 * Makes speech samples with external programs and supplies the audio ends and event collector that
 * recognizer tests plug in. Phrases become WAV files, then one sample vector, which a
 * MemoryAudioSource hands out in chunks, optionally paced against the clock. The sink and the
 * event collector store what they receive under a mutex and signal a condition variable, so a test
 * thread can wait for a count while other threads deliver.
 */
#include "azure_audio.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "speech/azure_protocol.h"
#include "test_util.h"

namespace zuvo::test {

namespace fs = std::filesystem;

// argv must not be empty: its first entry is the program, looked up in PATH. The argument array is
// built before fork, so the child only has to exec.
void run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        execvp(args[0], args.data());
        // Reached only when exec failed. _exit skips the parent's exit handlers and buffered
        // output copied by fork, and 127 makes the parent throw below.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait; only other errors are fatal.
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("program failed: " + argv.front());
}

std::vector<int16_t> silence(double seconds, int rate) {
    // A fraction of a sample is cut off; 1.5 seconds at 16000 gives 24000 zeros.
    return std::vector<int16_t>(static_cast<size_t>(seconds * rate), 0);
}

void write_wav(const fs::path& file, const std::vector<int16_t>& samples, int rate) {
    write_file(file, azure::encode_wav(samples, rate));
}

std::vector<int16_t> read_wav(const fs::path& file) {
    auto audio = azure::decode_wav(read_file(file));
    if (!audio || audio->sample_rate != 16000 || audio->channels != 1)
        throw std::runtime_error("not a 16 kHz mono 16-bit WAV file: " + file.string());
    return std::move(audio->samples);
}

// With the default gap and lead, two phrases give 8000 zeros, the first phrase, 24000 zeros, then
// the second, with no gap after the last.
std::vector<int16_t> spoken_samples(const fs::path& work_dir, const std::vector<std::string>& phrases,
                                    double gap_seconds, double lead_seconds) {
    std::vector<int16_t> out = silence(lead_seconds);
    for (size_t i = 0; i < phrases.size(); ++i) {
        const fs::path raw = work_dir / ("phrase" + std::to_string(i) + "-espeak.wav");
        const fs::path converted = work_dir / ("phrase" + std::to_string(i) + ".wav");
        // The "--" keeps a phrase that starts with a dash from being read as an option.
        run_program({"espeak-ng", "-w", raw.string(), "--", phrases[i]});
        run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", converted.string()});
        if (i > 0) {
            auto gap = silence(gap_seconds);
            out.insert(out.end(), gap.begin(), gap.end());
        }
        auto speech = read_wav(converted);
        out.insert(out.end(), speech.begin(), speech.end());
    }
    return out;
}

MemoryAudioSource::MemoryAudioSource(std::vector<int16_t> samples, double pace, double trailing_silence_seconds)
    : samples_(std::move(samples)), pace_(pace) {
    // Counts the trailing silence without storing it; read() makes up the zeros. The size comes
    // from the member because the parameter has been moved from.
    total_ = samples_.size() + static_cast<size_t>(trailing_silence_seconds * kInputSampleRate);
}

void MemoryAudioSource::open() {
    std::lock_guard lock(mu_);
    // Paced delivery is timed from here, so open() must precede the first read.
    started_ = std::chrono::steady_clock::now();
}

// Returns 0 once closed; running out of audio blocks instead. It expects one reader at a time,
// because the paced wait releases the lock after n has been worked out.
size_t MemoryAudioSource::read(int16_t* out, size_t frames) {
    std::unique_lock lock(mu_);
    if (closed_) return 0;
    if (pos_ >= total_) {
        cv_.wait(lock, [&] { return closed_; });
        return 0;
    }
    const size_t n = std::min(frames, total_ - pos_);
    if (pace_ > 0) {
        // Real-time pace: this chunk is available once the time it covers has passed.
        const auto ready = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>((pos_ + n) / (pace_ * kInputSampleRate)));
        if (cv_.wait_until(lock, ready, [&] { return closed_; })) return 0;
    }
    for (size_t i = 0; i < n; ++i) out[i] = pos_ + i < samples_.size() ? samples_[pos_ + i] : 0;
    pos_ += n;
    marks_.emplace_back(pos_, std::chrono::steady_clock::now());
    return n;
}

void MemoryAudioSource::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

// Takes the first chunk that ends at or after the position: after two reads of 320, position 400
// gives the time of the second. A position not yet delivered gives a default time point.
std::chrono::steady_clock::time_point MemoryAudioSource::delivered_at(uint64_t position) const {
    std::lock_guard lock(mu_);
    for (const auto& [end, when] : marks_)
        if (end >= position) return when;
    return {};
}

std::function<std::unique_ptr<AudioSource>(const std::string&)> replaying_source(
    std::vector<int16_t> samples, double pace, double trailing_silence_seconds) {
    return [samples = std::move(samples), pace, trailing_silence_seconds](const std::string&) {
        // Each call copies the captured samples, so every source starts at the beginning and the
        // factory can be used again.
        return std::make_unique<MemoryAudioSource>(samples, pace, trailing_silence_seconds);
    };
}

// Keeps only the sample count and rate, and returns without waiting for any playing time.
void RecordingAudioSink::play(std::vector<int16_t> samples, int sample_rate) {
    std::lock_guard lock(shared_->mu);
    shared_->played.push_back(Played{samples.size(), sample_rate});
    shared_->cv.notify_all();
}

bool wait_for_plays(RecordingAudioSink::Shared& shared, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared.mu);
    return shared.cv.wait_for(lock, timeout, [&] { return shared.played.size() >= count; });
}

// The handlers hold a pointer to this collector, so it must outlive their use by the recognizer.
void RecognitionEvents::attach(Recognizer& recognizer) {
    recognizer.recognized = [this](const RecognitionEventArgs& e) {
        add(Event{false, e.result.reason, e.result.text, "", std::this_thread::get_id()});
    };
    recognizer.canceled = [this](const CancellationEventArgs& e) {
        add(Event{true, e.result.reason, e.result.text, e.error_details, std::this_thread::get_id(), e.lasting});
    };
}

void RecognitionEvents::add(Event e) {
    {
        std::lock_guard lock(mu_);
        events_.push_back(e);
        cv_.notify_all();
    }
    // Called with the mutex released, so the callback may itself use events() or wait_for(). A
    // waiting thread can therefore wake before the callback has finished.
    if (on_event) on_event(e);
}

bool RecognitionEvents::wait_for(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::vector<RecognitionEvents::Event> RecognitionEvents::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

}  // namespace zuvo::test
