/*
 * Computes a spectrogram in three stages: a windowed FFT per frame, one matrix product that
 * gathers the power bins into mel bands, and a logarithm with clamping and scaling. The
 * constructor prepares the window, the filter bank and the FFT plan once, and compute only reads
 * them while working in buffers of its own. That is why calls on one object may overlap, whereas
 * making and destroying plans takes a lock shared by all objects.
 */
#include "speech/whisper/mel.h"

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace zuvo::whisper {

namespace {

// FFTW's planner keeps global state: plans are made and destroyed under one lock.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

// Memory from FFTW's allocator has to go back through its own free function, not delete.
struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T, FftwFree>;

// Linear up to 1000 Hz and logarithmic above; the two parts meet at 15 mel, and 6400 Hz gives 15 +
// 27 = 42.
double hz_to_mel(double hz) {
    constexpr double min_log_hz = 1000.0, min_log_mel = 15.0;
    const double logstep = 27.0 / std::log(6.4);
    if (hz >= min_log_hz) return min_log_mel + std::log(hz / min_log_hz) * logstep;
    return 3.0 * hz / 200.0;
}

double mel_to_hz(double mel) {
    constexpr double min_log_hz = 1000.0, min_log_mel = 15.0;
    const double logstep = std::log(6.4) / 27.0;
    if (mel >= min_log_mel) return min_log_hz * std::exp(logstep * (mel - min_log_mel));
    return 200.0 * mel / 3.0;
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels, int n_fft, int sample_rate) {
    const int bins = n_fft / 2 + 1;
    const double top = sample_rate / 2.0;
    const double mel_lo = hz_to_mel(0.0), mel_hi = hz_to_mel(top);
    std::vector<double> edges(n_mels + 2);
    // Filter m spans edges m to m + 2 and peaks at m + 1, so n_mels filters need two extra edges
    // and neighbours overlap.
    for (int i = 0; i < n_mels + 2; ++i) edges[i] = mel_to_hz(mel_lo + (mel_hi - mel_lo) * i / (n_mels + 1));
    std::vector<float> filters(static_cast<size_t>(n_mels) * bins);
    for (int m = 0; m < n_mels; ++m) {
        const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
        const double norm = 2.0 / (hi - lo);  // equal area per filter
        for (int b = 0; b < bins; ++b) {
            // With an FFT of 400 at 16 kHz the bins lie 40 Hz apart, so bin 25 is 1000 Hz.
            const double f = top * b / (bins - 1);
            const double down = (f - lo) / (mid - lo), up = (hi - f) / (hi - mid);
            // The lower of the two slopes forms the triangle, and the zero cuts off what lies
            // outside it.
            filters[static_cast<size_t>(m) * bins + b] = static_cast<float>(std::max(0.0, std::min(down, up)) * norm);
        }
    }
    return filters;
}

MelFrontEnd::MelFrontEnd(MelSettings settings) : s_(settings) {
    if (s_.n_fft <= 0 || s_.hop_length <= 0 || s_.n_mels <= 0) throw std::invalid_argument("bad mel settings");
    window_.resize(s_.n_fft);
    for (int i = 0; i < s_.n_fft; ++i)  // periodic Hann
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / s_.n_fft));
    filters_ = slaney_mel_filters(s_.n_mels, s_.n_fft, s_.sample_rate);

    // These buffers serve planning alone. They come from the same allocator as those in compute,
    // since a plan may run on other arrays only if their alignment matches.
    FftwBuffer<float> in(fftwf_alloc_real(s_.n_fft));
    FftwBuffer<fftwf_complex> out(fftwf_alloc_complex(s_.n_fft / 2 + 1));
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_r2c_1d(s_.n_fft, in.get(), out.get(), FFTW_ESTIMATE);
    if (!plan_) throw std::runtime_error("FFTW could not plan the spectrogram");
}

MelFrontEnd::~MelFrontEnd() {
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

LogMel MelFrontEnd::compute(std::span<const float> pcm, size_t padded_samples) const {
    const int n_fft = s_.n_fft, hop = s_.hop_length, bins = n_fft / 2 + 1, half = n_fft / 2;
    const size_t length = std::max(pcm.size(), padded_samples);
    LogMel mel;
    mel.n_mels = s_.n_mels;
    // Rounds down: 480000 samples at a hop of 160 give 3000 frames, and fewer samples than one hop
    // give none.
    mel.frames = static_cast<int>(length / hop);
    if (mel.frames == 0) return mel;

    // The signal as the extractor sees it: zero-padded, then reflected by half a window at both
    // ends so that frame t is centred on sample t * hop.
    auto sample = [&](int64_t i) -> float {
        const auto n = static_cast<int64_t>(length);
        // Mirrors without repeating the edge sample: index -3 reads 3, and with n = 10, index 10
        // reads 8.
        if (i < 0) i = -i;
        if (i >= n) i = 2 * (n - 1) - i;
        if (i < 0 || i >= n) return 0.0f;  // shorter than half a window: nothing to reflect
        return static_cast<size_t>(i) < pcm.size() ? pcm[i] : 0.0f;
    };

    FftwBuffer<float> in(fftwf_alloc_real(n_fft));
    FftwBuffer<fftwf_complex> out(fftwf_alloc_complex(bins));
    std::vector<float> power(static_cast<size_t>(mel.frames) * bins);
    const auto plan = static_cast<fftwf_plan>(plan_);
    for (int t = 0; t < mel.frames; ++t) {
        const int64_t start = static_cast<int64_t>(t) * hop - half;
        for (int i = 0; i < n_fft; ++i) in.get()[i] = sample(start + i) * window_[i];
        fftwf_execute_dft_r2c(plan, in.get(), out.get());
        float* row = &power[static_cast<size_t>(t) * bins];
        for (int b = 0; b < bins; ++b) row[b] = out.get()[b][0] * out.get()[b][0] + out.get()[b][1] * out.get()[b][1];
    }

    mel.values.resize(static_cast<size_t>(mel.n_mels) * mel.frames);
    // Filters (mels × bins) times the transposed power (frames × bins) gives mels × frames, the
    // layout LogMel promises.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mel.n_mels, mel.frames, bins, 1.0f, filters_.data(), bins,
                power.data(), bins, 0.0f, mel.values.data(), mel.frames);
    float top = -std::numeric_limits<float>::infinity();
    for (float& v : mel.values) {
        // The lower bound turns digital silence into -10 instead of -inf.
        v = std::log10(std::max(v, 1e-10f));
        top = std::max(top, v);
    }
    // A second pass, because the loudest value of the whole spectrogram must be known first. With
    // a top of 0 the results lie between -1 and 1.
    for (float& v : mel.values) v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

}  // namespace zuvo::whisper
