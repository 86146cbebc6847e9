/*
 * Speech files are made by running espeak-ng into a temporary WAV beside the target and sox from
 * there into the target, while the reader loads a finished WAV back as 16-bit samples through
 * libsndfile.
 */
#include "speech_audio.h"

#include <sndfile.h>

#include <stdexcept>

#include "platform/posix.h"

namespace zuvo::test {

void make_speech_wav(const std::string& text, const std::filesystem::path& wav, double silence_after) {
    PosixRunner runner;
    auto raw = wav.string() + ".espeak.wav";
    auto r = runner.run({"espeak-ng", "-v", "en-us", "-s", "150", "-w", raw, text});
    if (!r.ok()) throw std::runtime_error("espeak-ng failed: " + r.err);
    // No dither: the same text must make the same samples every time.
    r = runner.run({"sox", "-D", raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav.string(), "pad",
                    "0.3", std::to_string(silence_after)});
    // Removed before sox's status is looked at, so a failed conversion does not leave the
    // intermediate file behind.
    std::filesystem::remove(raw);
    if (!r.ok()) throw std::runtime_error("sox failed: " + r.err);
}

std::vector<int16_t> read_wav_samples(const std::filesystem::path& wav) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + wav.string());
    // A frame holds one sample for each channel: half a second of 16 kHz mono gives 8000 values.
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

}  // namespace zuvo::test
