// The log-mel front end against the reference feature extractor's output for the same clip.
#include "speech/whisper/mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "speech_audio.h"

namespace zuvo::whisper {
namespace {

const std::filesystem::path fixtures = ZUVO_WHISPER_FIXTURES;

std::vector<float> read_f32(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v(std::filesystem::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return v;
}

std::vector<float> read_pcm(const std::filesystem::path& wav) {
    std::vector<float> pcm;
    for (int16_t s : test::read_wav_samples(wav)) pcm.push_back(s / 32768.0f);
    return pcm;
}

// Largest difference between our bins × frames and the reference's bins × `ref_frames` (first
// `frames` columns compared).
float max_difference(const LogMel& mel, const std::vector<float>& ref, int ref_frames, int frames) {
    float worst = 0;
    for (int b = 0; b < mel.n_mels; ++b)
        for (int t = 0; t < frames; ++t)
            worst = std::max(worst, std::abs(mel.at(b, t) - ref[static_cast<size_t>(b) * ref_frames + t]));
    return worst;
}

TEST(WhisperMel, MatchesTheReferenceExtractorOnSpeech) {
    const MelFrontEnd front;
    const auto pcm = read_pcm(fixtures / "hello.wav");
    ASSERT_EQ(pcm.size(), 20158u);

    // The clip on its own length, as the trimmed encoder takes it.
    const auto ref = read_f32(fixtures / "hello_mel.f32");
    const LogMel mel = front.compute(pcm);
    ASSERT_EQ(mel.n_mels, 80);
    ASSERT_EQ(mel.frames, 125);
    ASSERT_EQ(ref.size(), 80u * 125u);
    EXPECT_LT(max_difference(mel, ref, 125, 125), 2e-3f);

    // Padded to 30 s: the clip's frames and the silence after it, held at 8 below the loudest.
    const auto head = read_f32(fixtures / "hello_mel_padded_head.f32");
    const LogMel padded = front.compute(pcm, 480000);
    ASSERT_EQ(padded.frames, 3000);
    EXPECT_LT(max_difference(padded, head, 145, 145), 2e-3f);
    EXPECT_FLOAT_EQ(padded.at(0, 2999), padded.at(79, 2999));
}

TEST(WhisperMel, InputsShorterThanAWindowGiveFiniteFrames) {
    const MelFrontEnd front;
    for (size_t n : {0u, 1u, 150u, 170u, 399u, 401u}) {
        std::vector<float> pcm(n);
        for (size_t i = 0; i < n; ++i) pcm[i] = std::sin(0.05f * static_cast<float>(i)) * 0.3f;
        const LogMel mel = front.compute(pcm);
        EXPECT_EQ(mel.frames, static_cast<int>(n / 160)) << n;
        for (float v : mel.values) ASSERT_TRUE(std::isfinite(v)) << n;
        const LogMel padded = front.compute(pcm, 1600);
        EXPECT_EQ(padded.frames, 10) << n;
        for (float v : padded.values) ASSERT_TRUE(std::isfinite(v)) << n;
    }
}

}  // namespace
}  // namespace zuvo::whisper
