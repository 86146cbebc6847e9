#pragma once
// Real speech for tests: espeak-ng says a text, sox makes it 16 kHz mono 16-bit, as a microphone
// would deliver it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zuvo::test {

// Writes the spoken text to `wav`, with `silence_after` seconds of silence appended. Throws
// std::runtime_error when espeak-ng or sox fail.
void make_speech_wav(const std::string& text, const std::filesystem::path& wav, double silence_after = 1.0);
std::vector<int16_t> read_wav_samples(const std::filesystem::path& wav);

}  // namespace zuvo::test
