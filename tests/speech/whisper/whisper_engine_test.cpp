// The whisper engine with the real whisper-tiny models on real speech: espeak-ng phrases and a
// LibriVox recording from pocketsphinx-testdata.
#include "speech/whisper/whisper_engine.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "azure_audio.h"
#include "speech/whisper/model_files.h"
#include "test_util.h"
#include "whisper_models.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Lower case words without punctuation, as a word count compares them.
std::vector<std::string> plain_words(const std::string& text) {
    std::string t;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        t += std::isalnum(u) || c == '\'' ? static_cast<char>(std::tolower(u)) : ' ';
    }
    std::istringstream in(t);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

size_t words_missing(const std::string& said, const std::string& heard) {
    auto h = plain_words(heard);
    size_t missing = 0;
    for (const auto& w : plain_words(said)) {
        auto it = std::find(h.begin(), h.end(), w);
        if (it == h.end())
            ++missing;
        else
            h.erase(it);
    }
    return missing;
}

class WhisperEngineTest : public ::testing::Test {
protected:
    WhisperEngineTest() : logger_(init_test_logging(dir_.path())) {}

    static SpeechConfig config(const std::string& model = "openai/whisper-tiny") {
        SpeechConfig c;
        c.whisper_model = model;
        c.audio_input = "unused";
        return c;
    }

    static WhisperEngineOptions options(const std::vector<int16_t>& samples, double pace = 0.0) {
        WhisperEngineOptions o;
        o.make_source = replaying_source(samples, pace);
        o.env = whisper_test_env();
        return o;
    }

    static std::vector<RecognitionEvents::Event> listen(Engine& engine, const SpeechConfig& cfg, size_t count) {
        auto recognizer = engine.make_recognizer(cfg);
        RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        EXPECT_TRUE(events.wait_for(count, 120s));
        recognizer->stop_continuous_recognition();
        return events.events();
    }

    std::string log_text() const { return read_file(dir_ / "app_log.txt"); }

    TempDir dir_;
    FileLogger& logger_;
};

const std::vector<std::string>& phrase_texts() {
    static const std::vector<std::string> t = {"Good morning everyone.", "Please call the dentist tomorrow.",
                                               "Please bring the quarterly report."};
    return t;
}

TEST_F(WhisperEngineTest, EachUtteranceComesBackWithTheModelsOwnCaseAndPunctuation) {
    const auto samples = spoken_samples(dir_.path(), phrase_texts());
    for (const std::string model : {"openai/whisper-tiny", "openai/whisper-tiny.en"}) {
        SCOPED_TRACE(model);
        auto engine = make_whisper_engine(options(samples));
        EXPECT_TRUE(engine->gives_case_and_punctuation());
        EXPECT_FALSE(engine->needs_key());
        auto cfg = config(model);
        cfg.transcription_language = model == "openai/whisper-tiny" ? "en" : "";
        const auto events = listen(*engine, cfg, 3);
        ASSERT_EQ(events.size(), 3u);
        size_t full_stops = 0;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_FALSE(events[i].canceled) << events[i].details;
            EXPECT_EQ(events[i].reason, ResultReason::RecognizedSpeech);
            EXPECT_LE(words_missing(phrase_texts()[i], events[i].text), 1u) << events[i].text;
            // Whisper writes sentences: a capital first, and mostly a full stop at the end.
            ASSERT_FALSE(events[i].text.empty());
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(events[i].text[0]))) << events[i].text;
            full_stops += events[i].text.back() == '.';
        }
        EXPECT_GE(full_stops, 2u);
    }
    // Loaded once for the run, however many starts.
    EXPECT_EQ(count_occurrences(log_text(), "The offline model openai/whisper-tiny is loaded"), 1u) << log_text();
}

TEST_F(WhisperEngineTest, AReadSpeechRecordingComesOutWithTheWordsItHolds) {
    // LibriVox, "Sense and Sensibility", as pocketsphinx ships it for its own tests.
    const auto samples = read_wav("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav");
    auto engine = make_whisper_engine(options(samples));
    const auto events = listen(*engine, config(), 1);
    ASSERT_EQ(events.size(), 1u);
    const std::string said = "unless to be rather cold hearted and rather selfish is to be ill disposed";
    EXPECT_LE(words_missing(said, events[0].text), 2u) << events[0].text;
}

TEST_F(WhisperEngineTest, TheWordsOfTheUserGoInAsThePromptAndSpellingFollowsIt) {
    const auto samples = spoken_samples(dir_.path(), {"Send the file to Kestova today."});
    auto engine = make_whisper_engine(options(samples));
    auto cfg = config();
    cfg.transcription_language = "en";
    cfg.transcription_prompt = "Kestova, Zuvo.";
    const auto events = listen(*engine, cfg, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].text.find("Kestova"), std::string::npos) << events[0].text;
}

TEST_F(WhisperEngineTest, AMissingOrHalfPresentModelIsASentenceAtStart) {
    auto engine = make_whisper_engine(options(silence(1.0)));
    {
        auto recognizer = engine->make_recognizer(config("openai/whisper-base-not-here"));
        try {
            recognizer->start_continuous_recognition();
            ADD_FAILURE() << "started";
        } catch (const SpeechError& e) {
            const std::string w = e.what();
            EXPECT_EQ(w.rfind("The offline model openai/whisper-base-not-here is not on this machine: ", 0), 0u) << w;
            EXPECT_NE(w.find("huggingface-cli download openai/whisper-base-not-here"), std::string::npos) << w;
        }
    }
    // A copy of the real model whose weights file was cut short, as an interrupted copy leaves it.
    const auto real = zuvo::whisper::find_model("openai/whisper-tiny", whisper_test_env());
    const fs::path folder = dir_ / "tiny-cut";
    fs::create_directories(folder);
    for (const auto& f : {real.config, real.generation_config, real.preprocessor_config, real.tokenizer_json})
        fs::copy_file(f, folder / f.filename());
    {
        std::ifstream in(real.weights, std::ios::binary);
        std::string head(1 << 20, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        write_file(folder / "model.safetensors", head);
    }
    auto recognizer = engine->make_recognizer(config(folder.string()));
    try {
        recognizer->start_continuous_recognition();
        ADD_FAILURE() << "started";
    } catch (const SpeechError& e) {
        const std::string w = e.what();
        EXPECT_NE(w.find("The model file " + (folder / "model.safetensors").string() + " is damaged"), std::string::npos) << w;
    }
    // An English-only model for another language would write English words for it.
    {
        auto cfg = config("openai/whisper-tiny.en");
        cfg.transcription_language = "de";
        auto r = engine->make_recognizer(cfg);
        try {
            r->start_continuous_recognition();
            ADD_FAILURE() << "started";
        } catch (const SpeechError& e) {
            EXPECT_NE(std::string(e.what()).find("knows English only, and transcription_language is de"), std::string::npos)
                << e.what();
        }
        cfg.transcription_language = "en-US";
        r = engine->make_recognizer(cfg);
        EXPECT_NO_THROW(r->start_continuous_recognition());
        r->stop_continuous_recognition();
    }
    // Without its weights the folder is half a model.
    fs::remove(folder / "model.safetensors");
    recognizer = engine->make_recognizer(config(folder.string()));
    try {
        recognizer->start_continuous_recognition();
        ADD_FAILURE() << "started";
    } catch (const SpeechError& e) {
        EXPECT_NE(std::string(e.what()).find("lacks model.safetensors"), std::string::npos) << e.what();
    }
}

TEST_F(WhisperEngineTest, AStopDuringInferenceEndsItAndNoEventFollows) {
    // Half a minute of speech without a pause long enough to end the utterance: one long inference.
    std::vector<std::string> many;
    for (int i = 0; i < 8; ++i) many.push_back("the quick brown fox jumps over the lazy dog and runs away");
    const auto samples = spoken_samples(dir_.path(), many, 0.3);
    auto o = options(samples);
    auto engine = make_whisper_engine(o);
    auto cfg = config();
    cfg.transcription_language = "en";
    // Loaded before the measured start, so that the stop lands in the inference.
    listen(*engine, config(), 0);
    auto recognizer = engine->make_recognizer(cfg);
    RecognitionEvents events;
    events.attach(*recognizer);
    recognizer->start_continuous_recognition();
    // The input is read as fast as it comes: after this the long utterance is being transcribed.
    std::this_thread::sleep_for(1500ms);
    // A stop gives the utterance in progress its bounded time to come out as a phrase (what was
    // said before Stop is not lost), then ends the inference; it returns either way.
    recognizer->stop_continuous_recognition();
    const auto at_stop = events.events();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(events.events().size(), at_stop.size()) << "an event came after the stop returned";
    for (const auto& e : at_stop) EXPECT_FALSE(e.canceled) << e.details;
}

TEST_F(WhisperEngineTest, ReadThisSpeaksWithTheOfflineSynthesizer) {
    auto played = std::make_shared<RecordingAudioSink::Shared>();
    auto opts = options(silence(1.0));
    opts.make_sink = [played] { return std::make_unique<RecordingAudioSink>(played); };
    // The model is not needed for speaking, and not looked for.
    auto synthesizer = make_whisper_engine(opts)->make_synthesizer(config("openai/not-here"));
    ASSERT_NE(synthesizer, nullptr);
    synthesizer->speak_text_async("Read this aloud, please.");
    ASSERT_TRUE(wait_for_plays(*played, 1));
    std::lock_guard lock(played->mu);
    EXPECT_EQ(played->played[0].rate, 22050);
    EXPECT_GT(played->played[0].samples, 22050u / 2);
}

}  // namespace
}  // namespace zuvo::test
