#include "speech/audio.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>

#include "core/logger.h"
#include "core/serial_worker.h"
#include "base/files.h"
#include "speech/engine.h"
#include "speech/system_library.h"

namespace zuvo {
namespace {

// The audio libraries, opened on first use (see system_library.h).
struct PortAudioLibrary {
    SystemLibrary lib{"libportaudio.so.2", "The audio library PortAudio"};
    // Dependencies of PortAudio, already loaded with it; only their console chatter is set here.
    SystemLibrary alsa{"libasound.so.2", "The ALSA sound library"};
    SystemLibrary jack{"libjack.so.0", "The JACK sound library"};
    ZUVO_LIBRARY_FUNCTION(lib, Pa_CloseStream);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_GetDefaultInputDevice);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_GetDefaultOutputDevice);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_GetDeviceCount);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_GetDeviceInfo);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_GetErrorText);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_Initialize);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_OpenDefaultStream);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_OpenStream);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_ReadStream);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_StartStream);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_StopStream);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_Terminate);
    ZUVO_LIBRARY_FUNCTION(lib, Pa_WriteStream);
    ZUVO_LIBRARY_FUNCTION(alsa, snd_lib_error_set_handler);
    ZUVO_LIBRARY_FUNCTION(jack, jack_set_error_function);
    ZUVO_LIBRARY_FUNCTION(jack, jack_set_info_function);
};

const PortAudioLibrary& pa() {
    static const PortAudioLibrary library;
    return library;
}

struct SndfileLibrary {
    SystemLibrary lib{"libsndfile.so.1", "The sound file library libsndfile"};
    ZUVO_LIBRARY_FUNCTION(lib, sf_close);
    ZUVO_LIBRARY_FUNCTION(lib, sf_open_fd);
    ZUVO_LIBRARY_FUNCTION(lib, sf_readf_short);
    ZUVO_LIBRARY_FUNCTION(lib, sf_strerror);
};

const SndfileLibrary& sndfile() {
    static const SndfileLibrary library;
    return library;
}

// ALSA and JACK print every probe of a missing card or server to stderr; on machines without
// sound hardware that is a page of noise for each stream we open. Our own messages say what is
// missing instead.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// PortAudio counts its own initialisations; this keeps one alive for each user of it.
class PortAudioSession {
public:
    PortAudioSession() {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            pa().snd_lib_error_set_handler(&quiet_alsa);
            pa().jack_set_error_function(&quiet_jack);
            pa().jack_set_info_function(&quiet_jack);
        });
        PaError err = pa().Pa_Initialize();
        if (err != paNoError)
            throw SpeechError(std::string("The audio system could not be started: ") + pa().Pa_GetErrorText(err));
    }
    ~PortAudioSession() { pa().Pa_Terminate(); }
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
};

// The input devices PortAudio lists; a session must be open.
std::vector<InputDevice> input_devices_now() {
    std::vector<InputDevice> out;
    const PaDeviceIndex def = pa().Pa_GetDefaultInputDevice();
    const PaDeviceIndex count = pa().Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = pa().Pa_GetDeviceInfo(i);
        if (!info || info->maxInputChannels < 1 || !info->name) continue;
        out.push_back({info->name, i == def, i});
    }
    return out;
}

class MicrophoneSource : public AudioSource {
public:
    // `device_name` empty: the default input device.
    explicit MicrophoneSource(std::string device_name = {}) : device_name_(std::move(device_name)) {}

    void open() override {
        session_ = std::make_unique<PortAudioSession>();
        PaDeviceIndex device = pa().Pa_GetDefaultInputDevice();
        if (!device_name_.empty()) {
            if (auto chosen = find_input_device(input_devices_now(), device_name_))
                device = chosen->index;
            else
                log("The microphone '" + device_name_ + "' is not there any more; listening to the default microphone.",
                    "WARNING");
        }
        if (device == paNoDevice)
            throw SpeechError("No audio input device found: connect a microphone or set audio_input to a WAV file.");
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = 1;
        in.sampleFormat = paInt16;
        in.suggestedLatency = pa().Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        PaError err = pa().Pa_OpenStream(&stream_, &in, nullptr, kInputSampleRate, kChunk, paClipOff, nullptr, nullptr);
        if (err == paNoError) err = pa().Pa_StartStream(stream_);
        if (err != paNoError) {
            if (stream_) pa().Pa_CloseStream(stream_);
            stream_ = nullptr;
            throw SpeechError(std::string("The microphone could not be opened at 16 kHz mono: ") + pa().Pa_GetErrorText(err));
        }
    }

    size_t read(int16_t* samples, size_t frames) override {
        size_t done = 0;
        // Small chunks so that close() is noticed within a tenth of a second.
        while (done < frames && !closed_ && stream_) {
            size_t n = std::min(frames - done, kChunk);
            PaError err = pa().Pa_ReadStream(stream_, samples + done, static_cast<unsigned long>(n));
            // An overflow only lost samples; anything else (the device went away) ends listening,
            // which the engines report as a lost connection.
            if (err != paNoError && err != paInputOverflowed && !closed_)
                throw SpeechError(std::string("The microphone stopped delivering sound: ") + pa().Pa_GetErrorText(err));
            done += n;
        }
        return closed_ ? 0 : done;
    }

    void close() override { closed_ = true; }

    ~MicrophoneSource() override {
        if (stream_) {
            pa().Pa_StopStream(stream_);
            pa().Pa_CloseStream(stream_);
        }
    }

private:
    static constexpr size_t kChunk = kInputSampleRate / 10;
    std::string device_name_;
    std::unique_ptr<PortAudioSession> session_;
    PaStream* stream_ = nullptr;
    std::atomic<bool> closed_{false};
};

// A WAV file played as if it were a microphone: samples come at the pace they were recorded,
// and once the file is over the "room" stays silent until the source is closed.
class WavFileSource : public AudioSource {
public:
    explicit WavFileSource(std::string path) : path_(std::move(path)) {}

    void open() override {
        // Opened without waiting and checked before anything is read: opening a named pipe for
        // reading would otherwise wait for a writer, and reading a device could wait for ever.
        try {
            fd_ = RegularFile::open(path_, RegularFile::Mode::read).release();
        } catch (const FileRefused& e) {
            if (e.error() != 0)
                throw SpeechError("Cannot read the audio file '" + path_ + "': " + std::strerror(e.error()));
            throw SpeechError("The audio input '" + path_ +
                              "' is not a regular file: set audio_input to default (the microphone) or to the "
                              "path of a WAV file.");
        }
        SF_INFO info{};
        file_ = sndfile().sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
        if (!file_) {
            close_fd();
            throw SpeechError("Cannot read the audio file '" + path_ + "': " + sndfile().sf_strerror(nullptr));
        }
        bool wav = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
        bool pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        if (!wav || !pcm16 || info.samplerate != kInputSampleRate || info.channels != 1) {
            sndfile().sf_close(file_);
            file_ = nullptr;
            close_fd();
            throw SpeechError("The audio file '" + path_ + "' is not 16 kHz mono 16-bit PCM WAV (it has " +
                              std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
                              " channel(s)" + (pcm16 ? "" : ", not 16-bit PCM") + "); convert it first.");
        }
        start_ = std::chrono::steady_clock::now();
    }

    size_t read(int16_t* samples, size_t frames) override {
        {
            // Real-time pace: these frames are handed out once the time they cover has passed.
            std::unique_lock lock(mutex_);
            auto due = start_ + std::chrono::microseconds((delivered_ + frames) * 1'000'000 / kInputSampleRate);
            wake_.wait_until(lock, due, [&] { return closed_; });
            if (closed_) return 0;
        }
        size_t got = 0;
        if (file_) {
            got = static_cast<size_t>(sndfile().sf_readf_short(file_, samples, static_cast<sf_count_t>(frames)));
            if (got < frames) {
                sndfile().sf_close(file_);
                file_ = nullptr;
                close_fd();
            }
        }
        std::fill(samples + got, samples + frames, int16_t{0});
        delivered_ += frames;
        return frames;
    }

    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake_.notify_all();
    }

    ~WavFileSource() override {
        if (file_) sndfile().sf_close(file_);
        close_fd();
    }

private:
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    uint64_t delivered_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closed_ = false;
};

// Plays queued buffers one after another on a thread of its own, so play() never waits for
// the speaker.
class PortAudioSink : public AudioSink {
public:
    PortAudioSink() {
        if (pa().Pa_GetDefaultOutputDevice() == paNoDevice)
            throw SpeechError("No audio output device found: speech cannot be played.");
    }

    ~PortAudioSink() override { worker_.stop(); }

    void play(std::vector<int16_t> samples, int sample_rate) override {
        if (pa().Pa_GetDefaultOutputDevice() == paNoDevice)
            throw SpeechError("No audio output device found: speech cannot be played.");
        worker_.post([this, samples = std::move(samples), sample_rate] { play_now(samples, sample_rate); });
    }

    void wait_idle() override { worker_.wait_idle(); }

private:
    void play_now(const std::vector<int16_t>& samples, int rate) {
        PaStream* stream = nullptr;
        PaError err = pa().Pa_OpenDefaultStream(&stream, 0, 1, paInt16, rate, paFramesPerBufferUnspecified, nullptr, nullptr);
        if (err != paNoError) return;  // the device went away; nothing to play on
        if (pa().Pa_StartStream(stream) == paNoError) {
            constexpr size_t kChunk = 1024;
            for (size_t at = 0; at < samples.size(); at += kChunk) {
                if (worker_.stopping()) break;
                size_t n = std::min(kChunk, samples.size() - at);
                PaError e = pa().Pa_WriteStream(stream, samples.data() + at, static_cast<unsigned long>(n));
                if (e != paNoError && e != paOutputUnderflowed) break;
            }
            pa().Pa_StopStream(stream);
        }
        pa().Pa_CloseStream(stream);
    }

    PortAudioSession session_;
    SerialWorker worker_;
};

}  // namespace

std::optional<std::string> input_device_setting(const std::string& audio_input) {
    if (audio_input.rfind(kInputDevicePrefix, 0) != 0) return std::nullopt;
    return audio_input.substr(std::strlen(kInputDevicePrefix));
}

std::optional<InputDevice> find_input_device(const std::vector<InputDevice>& devices, const std::string& name) {
    for (const auto& d : devices)
        if (d.name == name) return d;
    return std::nullopt;
}

std::vector<InputDevice> list_input_devices() {
    PortAudioSession session;
    return input_devices_now();
}

std::unique_ptr<AudioSource> make_audio_source(const std::string& audio_input) {
    if (audio_input.empty() || audio_input == "default") return std::make_unique<MicrophoneSource>();
    if (auto name = input_device_setting(audio_input)) return std::make_unique<MicrophoneSource>(*name);
    return std::make_unique<WavFileSource>(audio_input);
}

std::unique_ptr<AudioSink> make_default_audio_sink() { return std::make_unique<PortAudioSink>(); }

}  // namespace zuvo
