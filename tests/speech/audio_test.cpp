/*
 * Checks sound input and output of the speech code with real WAV files and with whatever devices
 * the machine has. Test files are written through libsndfile into a temporary directory and opened
 * by way of make_audio_source, which takes a path or the word "default". A source is opened first,
 * then read, and a close ends its reads. Refusals come as a SpeechError, and the device tests
 * accept a machine without sound hardware if the error says so.
 */
#include "speech/audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "speech/engine.h"
#include "test_util.h"

namespace zuvo {
namespace {

using zuvo::test::TempDir;

std::filesystem::path write_wav(const std::filesystem::path& path, int rate, int channels, int subtype,
                                const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // The count is in frames, not samples: 320 samples in two channels are 160 frames. libsndfile
    // converts the 16-bit input to the file's subtype, so the float and 8-bit cases can use the
    // same sample type.
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(f);
    return path;
}

// An empty string means that open() succeeded, and the source is then still open. An exception
// other than SpeechError passes through and fails the test.
std::string open_error(AudioSource& source) {
    try {
        source.open();
    } catch (const SpeechError& e) {
        return e.what();
    }
    return "";
}

TEST(WavFileSource, DeliversTheFileAtRealTimePaceThenSilence) {
    TempDir dir;
    std::vector<int16_t> ramp(1600);
    // Every sample differs from the next, from -5000 up to 1599 * 7 - 5000 = 6193, so a lost,
    // doubled or shifted frame breaks the comparison.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 7 - 5000);
    auto path = write_wav(dir / "ramp.wav", 16000, 1, SF_FORMAT_PCM_16, ramp);

    auto source = make_audio_source(path.string());
    // The pace counts from open(), as a microphone's sound does.
    auto t0 = std::chrono::steady_clock::now();
    source->open();
    // Filled with 1, not 0, so the silence in the second half has to be written by read() and
    // cannot be left over from the buffer.
    std::vector<int16_t> got(3200, 1);
    ASSERT_EQ(source->read(got.data(), got.size()), got.size());
    auto took = std::chrono::steady_clock::now() - t0;

    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 1600), ramp);
    EXPECT_EQ(std::vector<int16_t>(got.begin() + 1600, got.end()), std::vector<int16_t>(1600, 0));
    // 3200 frames are 0.2 s of sound; a microphone cannot hand them out any sooner.
    EXPECT_GE(took, std::chrono::milliseconds(180));
}

TEST(WavFileSource, CloseWakesABlockedReadAndLaterReadsReturnNothing) {
    TempDir dir;
    auto path = write_wav(dir / "short.wav", 16000, 1, SF_FORMAT_PCM_16, std::vector<int16_t>(160, 3));
    auto source = make_audio_source(path.string());
    source->open();
    std::vector<int16_t> buf(16000 * 30);  // 30 s: only a close can end this read early
    // Nothing orders the two threads: close() may come before the read starts or in the middle of
    // it, and 0 is expected either way.
    std::thread closer([&] { source->close(); });
    EXPECT_EQ(source->read(buf.data(), buf.size()), 0u);
    closer.join();
    EXPECT_EQ(source->read(buf.data(), 10), 0u);
}

TEST(WavFileSource, RefusesFilesThatAreNotSixteenKilohertzMonoPcm) {
    TempDir dir;
    // Each case departs from the accepted format in one respect only, so no other mismatch can
    // hide a missing check.
    struct Case {
        const char* name;
        int rate, channels, subtype;
    } cases[] = {
        {"44k.wav", 44100, 1, SF_FORMAT_PCM_16},
        {"stereo.wav", 16000, 2, SF_FORMAT_PCM_16},
        {"float.wav", 16000, 1, SF_FORMAT_FLOAT},
        {"8bit.wav", 16000, 1, SF_FORMAT_PCM_U8},
    };
    for (const auto& c : cases) {
        auto path = write_wav(dir / c.name, c.rate, c.channels, c.subtype, std::vector<int16_t>(320, 0));
        auto source = make_audio_source(path.string());
        std::string error = open_error(*source);
        EXPECT_NE(error.find("not 16 kHz mono 16-bit PCM WAV"), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
}

TEST(WavFileSource, MissingOrGarbledFileSaysTheFileCannotBeRead) {
    TempDir dir;
    // This one exists and is a regular file, so it is the content that fails, while the other path
    // fails for want of a file.
    zuvo::test::write_file(dir / "noise.wav", "this is not a wave file at all");
    for (auto path : {dir / "missing.wav", dir / "noise.wav"}) {
        auto source = make_audio_source(path.string());
        std::string error = open_error(*source);
        EXPECT_NE(error.find("Cannot read the audio file '" + path.string() + "'"), std::string::npos) << error;
    }
}

// Opening a named pipe for reading waits for a writer, and a device may never deliver: the input
// must be a regular file, refused at once otherwise.
TEST(WavFileSource, AnythingButARegularFileIsRefusedAtOnce) {
    TempDir dir;
    const auto fifo = dir / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to the pipe, so it must be judged by its target, yet the message still has to
    // show the path that was given.
    std::filesystem::create_symlink(fifo, dir / "link.wav");
    for (const auto& path : {fifo, dir / "link.wav", dir.path(), std::filesystem::path("/dev/zero")}) {
        auto source = make_audio_source(path.string());
        std::string error = open_error(*source);  // returns: nothing waits for a writer
        EXPECT_EQ(error, "The audio input '" + path.string() +
                             "' is not a regular file: set audio_input to default (the microphone) or to the path "
                             "of a WAV file.");
    }
}

TEST(Microphone, OpensOrSaysThatNoInputDeviceIsThere) {
    auto source = make_audio_source("default");
    std::string error = open_error(*source);
    if (error.empty()) {
        std::vector<int16_t> buf(160);
        EXPECT_EQ(source->read(buf.data(), buf.size()), buf.size());
        source->close();
        EXPECT_EQ(source->read(buf.data(), buf.size()), 0u);
    } else {
        EXPECT_NE(error.find("No audio input device"), std::string::npos) << error;
    }
}

TEST(AudioSink, PlaysWithoutBlockingOrSaysThatNoOutputDeviceIsThere) {
    std::unique_ptr<AudioSink> sink;
    try {
        sink = make_default_audio_sink();
    } catch (const SpeechError& e) {
        EXPECT_NE(std::string(e.what()).find("No audio output device"), std::string::npos) << e.what();
        return;
    }
    std::vector<int16_t> tone(22050);
    // One second of a tone near 210 Hz: 0.06 radians a sample times 22050 samples a second, over 2
    // pi. The peak of 8000 is about a quarter of full scale.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.06));
    sink->play(tone, 22050);
    // Handed over straight after the first, with no wait between them. wait_idle() then keeps the
    // sink from being destroyed before it reports that it is done.
    sink->play(tone, 22050);
    sink->wait_idle();
}

}  // namespace
}  // namespace zuvo
