/*
 * Runs the voice activity detector over audio whose speech and pauses are known in advance, then
 * checks how many utterances come out and where they start and end. Most signals are synthetic,
 * joined from tones, silence and noise; the last test uses spoken phrases. Everything passes
 * through one helper that feeds a new detector piece by piece and flushes it at the end, so no
 * noise level carries over between cases. Positions in the results count samples from the start of
 * the input, which lets the tests use them as indexes into the source audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "azure_audio.h"
#include "speech/vad.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

// The detector is never told a rate, so this has to match the one it assumes.
constexpr int kRate = 16000;

// Speech-like sound: 250 ms syllables of a voiced tone with 100 ms dips between them.
std::vector<int16_t> syllables(double seconds, double amplitude = 6000) {
    std::vector<int16_t> out(static_cast<size_t>(seconds * kRate));
    // 5600 samples per syllable, of which the first 4000 are loud.
    const size_t period = static_cast<size_t>(0.35 * kRate), on = static_cast<size_t>(0.25 * kRate);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = std::sin(2 * M_PI * 150 * t) + 0.5 * std::sin(2 * M_PI * 300 * t) + 0.25 * std::sin(2 * M_PI * 450 * t);
        // 1.75 is the sum of the three tone strengths, so the peak cannot exceed the amplitude.
        // The dips keep a hundredth of it, 60 at the default, rather than digital silence.
        out[i] = static_cast<int16_t>((i % period < on ? amplitude : amplitude / 100) * v / 1.75);
    }
    return out;
}

// Gaussian noise whose amplitude is the standard deviation, not the peak. The fixed seed repeats
// the same samples on every run, and clamping comes before the cast because an out-of-range double
// has no defined 16-bit value.
std::vector<int16_t> noise(double seconds, double amplitude, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0, amplitude);
    std::vector<int16_t> out(static_cast<size_t>(seconds * kRate));
    for (auto& s : out) s = static_cast<int16_t>(std::clamp(d(gen), -32768.0, 32767.0));
    return out;
}

std::vector<int16_t> concat(std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Adds b onto a and keeps a's length; anything beyond the shorter one stays as it was. The sum is
// an int, so it cannot wrap before it is clamped.
std::vector<int16_t> mix(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = static_cast<int16_t>(std::clamp(a[i] + b[i], -32768, 32767));
    return a;
}

std::vector<Utterance> detect(const std::vector<int16_t>& samples, size_t chunk = 320) {
    VoiceActivityDetector vad;
    std::vector<Utterance> out;
    // The default piece is 320 samples, or 20 ms, and the last one may be shorter. The chunk must
    // not be zero, or the loop would never advance.
    for (size_t i = 0; i < samples.size(); i += chunk)
        vad.feed(std::span<const int16_t>(samples.data() + i, std::min(chunk, samples.size() - i)), out);
    // Speech still open at the end of the input is only handed over here, which the "last one
    // unfinished" case relies on.
    vad.flush(out);
    return out;
}

struct SegmentCase {
    const char* name;
    std::vector<int16_t> audio;
    size_t utterances;
};

TEST(AzureVad, CutsAtSilencesLongerThanTheEndWindowOnly) {
    // The end window is 0.7 s, so a 0.4 s pause stays inside one utterance and a 1 s pause splits
    // it. Noise lengths equal the signal they are mixed into, for example 1 + 1.5 + 1 + 1.5 + 2 =
    // 7 s.
    const std::vector<SegmentCase> cases = {
        {"silence only", silence(5), 0},
        {"a 40 ms click", concat({silence(1), syllables(0.04), silence(2)}), 0},
        {"two phrases 0.4 s apart", concat({silence(1), syllables(1.5), silence(0.4), syllables(1.5), silence(2)}), 1},
        {"two phrases 1 s apart", concat({silence(1), syllables(1.5), silence(1.0), syllables(1.5), silence(2)}), 2},
        {"three phrases, last one unfinished at end of input",
         concat({silence(1), syllables(1), silence(1.2), syllables(1), silence(1.2), syllables(1)}), 3},
        {"phrases over steady noise",
         mix(concat({silence(1), syllables(1.5), silence(1.0), syllables(1.5), silence(2)}), noise(7, 300)), 2},
        {"steady hum only", noise(8, 2000), 0},
        // A hum that starts in a quiet room passes for speech until the floor has risen to it
        // (one utterance, which the service answers with no text); speech over it is found again.
        {"hum switched on, then a phrase over it",
         concat({silence(2), mix(concat({silence(7), syllables(1.5), silence(2)}), noise(10.5, 600))}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect(c.audio).size(), c.utterances);
    }
}

TEST(AzureVad, UtteranceEndsSevenTenthsOfASecondAfterTheLastVoicedFrame) {
    const auto audio = concat({silence(1), syllables(2), silence(3)});
    const auto out = detect(audio);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].cut_at_limit);
    // The decision comes 11200 samples after the speech ends, while the audio kept stops 3200
    // samples after it. With speech ending at 48000, the decision falls at 59200 and the utterance
    // stops at 51200.
    EXPECT_EQ(out[0].decided_at_sample - out[0].speech_end_sample, static_cast<uint64_t>(0.7 * kRate));
    // The onset is kept (pre-roll) and the closing silence is trimmed to a short tail.
    EXPECT_LE(out[0].start_sample, static_cast<uint64_t>(1 * kRate));
    // The allowances add up to 2.58 s, about 41280 samples, for 2 s of speech.
    EXPECT_LE(out[0].samples.size(), static_cast<size_t>((2 + 0.3 + 0.06 + 0.2 + 0.02) * kRate));
    EXPECT_EQ(out[0].start_sample + out[0].samples.size(), out[0].speech_end_sample + static_cast<uint64_t>(0.2 * kRate));
}

// The 55 s limit keeps each request below the 60 s above which the mock service refuses audio.
// Since the speech never pauses long enough to end, the cut must lose or repeat nothing.
TEST(AzureVad, LongSpeechIsCutAtFiftyFiveSecondsWithoutLosingAnySample) {
    const auto audio = concat({silence(0.5), syllables(70), silence(2)});
    const auto out = detect(audio, 4000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].cut_at_limit);
    EXPECT_EQ(out[0].samples.size(), static_cast<size_t>(55 * kRate));
    EXPECT_FALSE(out[1].cut_at_limit);
    EXPECT_LE(out[1].samples.size(), static_cast<size_t>(55 * kRate));
    // The second picks up exactly where the first was cut.
    EXPECT_EQ(out[1].start_sample, out[0].start_sample + out[0].samples.size());
    const size_t offset = out[0].start_sample;
    // Checking every 997th sample still notices a shifted copy, as the stride does not line up
    // with the 5600-sample syllables, and needs under 900 comparisons for 55 s.
    for (size_t i = 0; i < out[0].samples.size(); i += 997) ASSERT_EQ(out[0].samples[i], audio[offset + i]);
    for (size_t i = 0; i < out[1].samples.size(); i += 997)
        ASSERT_EQ(out[1].samples[i], audio[out[1].start_sample + i]);
}

TEST(AzureVad, ResultDoesNotDependOnHowTheInputIsChunked) {
    const auto audio = concat({silence(0.7), syllables(1.2), silence(0.9), syllables(0.8), silence(1)});
    const auto reference = detect(audio, audio.size());
    ASSERT_EQ(reference.size(), 2u);
    // Sizes such as 1, 7 and 321 make the detector carry leftover samples from one call to the
    // next. The reference receives everything in a single call.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{320}, size_t{321}, size_t{16000}}) {
        SCOPED_TRACE(chunk);
        const auto got = detect(audio, chunk);
        ASSERT_EQ(got.size(), reference.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start_sample, reference[i].start_sample);
            EXPECT_EQ(got[i].samples, reference[i].samples);
        }
    }
}

TEST(AzureVad, SpokenPhrasesBecomeOneUtteranceEach) {
    TempDir dir;
    const std::vector<std::string> phrases = {"Please remind me to call the dentist tomorrow.",
                                              "The quick brown fox, as you know, jumps over the lazy dog.",
                                              "Thank you."};
    const auto audio = spoken_samples(dir.path(), phrases, 1.5, 0.5);
    // The added 1.5 s of silence outlasts the end window, so the last phrase can close like the
    // others.
    const auto out = detect(concat({audio, silence(1.5)}));
    ASSERT_EQ(out.size(), phrases.size());
    uint64_t previous_end = 0;
    for (const auto& u : out) {
        // Utterances must come in order without overlapping, though one may start exactly where
        // the previous one stopped.
        EXPECT_GE(u.start_sample, previous_end);
        EXPECT_GT(u.samples.size(), static_cast<size_t>(0.5 * kRate));
        previous_end = u.start_sample + u.samples.size();
    }
}

}  // namespace
}  // namespace zuvo::test
