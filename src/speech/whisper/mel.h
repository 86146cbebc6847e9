#pragma once
// The log-mel spectrogram Whisper's models take, computed as the model's feature extractor does:
// a centred short-time power spectrum (Hann window, reflected edges), Slaney mel filters, log10,
// values held within 8 of the loudest and scaled by (x + 4) / 4.
#include <span>
#include <vector>

namespace zuvo::whisper {

struct MelSettings {
    int n_fft = 400;
    int hop_length = 160;
    int n_mels = 80;
    int sample_rate = 16000;
};

// Mel bins × frames, row-major (the layout of the encoder's first convolution).
struct LogMel {
    int n_mels = 0;
    int frames = 0;
    std::vector<float> values;
    float at(int bin, int frame) const { return values[static_cast<size_t>(bin) * frames + frame]; }
};

class MelFrontEnd {
public:
    explicit MelFrontEnd(MelSettings settings = {});
    ~MelFrontEnd();
    MelFrontEnd(const MelFrontEnd&) = delete;
    MelFrontEnd& operator=(const MelFrontEnd&) = delete;

    // 16 kHz mono samples, zero-padded to `padded_samples` when that is longer (30 s for the
    // model's native input). Gives padded length / hop frames. Safe to call from several threads.
    LogMel compute(std::span<const float> pcm, size_t padded_samples = 0) const;

    const MelSettings& settings() const { return s_; }
    // The filter bank, n_mels × (n_fft / 2 + 1), row-major.
    const std::vector<float>& filters() const { return filters_; }

private:
    MelSettings s_;
    std::vector<float> window_;
    std::vector<float> filters_;
    void* plan_ = nullptr;  // fftwf_plan, made once; executed on per-call buffers
};

// The Slaney-style mel filter bank with Slaney area normalisation, as librosa builds it.
std::vector<float> slaney_mel_filters(int n_mels, int n_fft, int sample_rate);

}  // namespace zuvo::whisper
