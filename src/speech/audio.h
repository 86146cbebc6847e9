#pragma once
// Audio in and out for the speech engines: 16 kHz mono 16-bit input from the default microphone
// (PortAudio) or from a WAV file read at real-time pace and followed by silence; playback of PCM
// on the default output without blocking the caller.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

constexpr int kInputSampleRate = 16000;

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Throws SpeechError with a message that says what is missing (no input device, unreadable
    // or unsuitable file).
    virtual void open() = 0;
    // Blocks until `frames` samples are read (real-time pace) or the source is closed; returns the
    // number read, 0 once closed or once the input has ended. Throws SpeechError when the input
    // fails (a microphone unplugged).
    virtual size_t read(int16_t* samples, size_t frames) = 0;
    // Makes a blocked read return; safe from another thread.
    virtual void close() = 0;
};

// An input device as PortAudio lists it.
struct InputDevice {
    std::string name;
    bool is_default = false;
    int index = -1;  // PortAudio's number for it, valid while the audio system is not restarted
};

// audio_input names a device by "device:" and its name.
inline constexpr const char* kInputDevicePrefix = "device:";
// The device name of an audio_input setting; absent for "default" and WAV files.
std::optional<std::string> input_device_setting(const std::string& audio_input);
// The device called `name`; absent when it is not there (unplugged): the caller falls back to the default.
std::optional<InputDevice> find_input_device(const std::vector<InputDevice>& devices, const std::string& name);
// The input devices there are now. Throws SpeechError when the audio system cannot be started.
std::vector<InputDevice> list_input_devices();

// "default": the default microphone; "device:NAME": that microphone, or the default one (with a
// log line) when it is not there; anything else: the path of a 16 kHz mono 16-bit PCM WAV file,
// which must be a regular file (a pipe or device could block the opening for ever).
std::unique_ptr<AudioSource> make_audio_source(const std::string& audio_input);
// What the engines open their input with; tests hand in their own sources.
using AudioSourceFactory = std::function<std::unique_ptr<AudioSource>(const std::string& audio_input)>;

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Starts playing mono 16-bit PCM at the given rate and returns at once. Throws SpeechError
    // when there is no output device.
    virtual void play(std::vector<int16_t> samples, int sample_rate) = 0;
    virtual void wait_idle() = 0;  // blocks until everything queued has played
};

std::unique_ptr<AudioSink> make_default_audio_sink();
using AudioSinkFactory = std::function<std::unique_ptr<AudioSink>()>;

}  // namespace zuvo
