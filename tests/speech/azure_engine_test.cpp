/*
 * Exercises the Azure speech engine over real HTTP connections to a mock service on this machine.
 * For recognition, recorded speech is replayed as the microphone, the engine cuts it into
 * utterances and posts them, and the replies come back as events on the engine's own thread. For
 * synthesis, queued texts are fetched as audio and end in a sink that records what was played.
 * Replies are scripted and handlers attached before a recognizer starts, and tests then wait for
 * events, plays or log records before they look at results.
 */
#include <gtest/gtest.h>

#include <future>

#include "azure_audio.h"
#include "azure_mock.h"
#include "hostile_server.h"
#include "speech/azure.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;

// Shared by the mock and the default config, so ordinary requests are accepted. The log test cuts
// pieces out of it by position, so a key of another length would change what that test looks for.
const std::string kKey = "5f1c0a9e7b3d4c2a8e6f0b1d3c5a7e9f";

// Real speech, made once per test process.
const std::vector<int16_t>& one_phrase() {
    // A function-local static is filled on the first call and lives until the process ends, so the
    // returned reference stays valid. The temporary directory may go at once, since the samples
    // are then in memory.
    static const auto samples = [] {
        TempDir dir;
        return spoken_samples(dir.path(), {"Please remind me to call the dentist tomorrow."});
    }();
    return samples;
}

// Must be heard as three utterances: the tests using it count one request and one event for each
// sentence.
const std::vector<int16_t>& three_phrases() {
    static const auto samples = [] {
        TempDir dir;
        return spoken_samples(dir.path(), {"Good morning everyone.", "The meeting moves to three o'clock.",
                                           "Please bring the quarterly report."});
    }();
    return samples;
}

// Each test gets a fixture of its own, and with it a mock whose script and counters start empty
// and a log directory nobody else writes to.
class AzureEngineTest : public ::testing::Test {
protected:
    // dir_ is declared ahead of logger_ and so already exists when logging is pointed at it.
    // Changing the order of the two members would use the path before it was built.
    AzureEngineTest() : logger_(init_test_logging(dir_.path())) {}

    SpeechConfig config(const std::string& key = kKey) const {
        SpeechConfig c;
        c.subscription_key = key;
        c.region = "eastus";
        // Recognition and synthesis both go to the mock. Tests that need another server replace
        // the endpoint after calling this.
        c.endpoint = mock_.base_url();
        c.tts_endpoint = mock_.base_url();
        // The source supplied by options() takes the place of a device. The WAV test is the one
        // that puts a real path here.
        c.audio_input = "unused";
        return c;
    }

    AzureEngineOptions options(const std::vector<int16_t>& samples) {
        AzureEngineOptions o;
        o.make_source = replaying_source(samples);
        // The sink gets a shared pointer to the record, so what was played can still be read after
        // the engine has destroyed its sink. Each call of the factory makes a new sink that writes
        // to the same record.
        o.make_sink = [shared = played_] { return std::make_unique<RecordingAudioSink>(shared); };
        // Long enough for a slow machine. The time-out test lowers it.
        o.read_timeout = 10s;
        return o;
    }

    std::string log_text() const { return read_file(dir_ / "app_log.txt"); }

    // The log file gives no signal when a record lands: look again until it is there.
    bool wait_for_log(const std::string& text) const {
        // Reads the whole file again every 10 ms for up to 20 seconds. False means the text did
        // not appear in that time, so callers wrap the call in an assertion.
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(10ms))
            if (log_text().find(text) != std::string::npos) return true;
        return false;
    }

    // First in the list and therefore destroyed last: the directory outlives the mock and the play
    // record.
    TempDir dir_;
    FileLogger& logger_;
    AzureSpeechMock mock_{kKey};
    std::shared_ptr<RecordingAudioSink::Shared> played_ = std::make_shared<RecordingAudioSink::Shared>();
};

using AzureRecognition = AzureEngineTest;
using AzureSynthesis = AzureEngineTest;

TEST_F(AzureRecognition, SpokenPhrasesGoOutOneRequestPerUtteranceAndComeBackInOrder) {
    // Replies are handed out in the order requests arrive, so matching texts in the events also
    // prove that the utterances were sent in order.
    mock_.script_recognition({MockReply::success("Good morning everyone."),
                              MockReply::success("The meeting moves to three o'clock.", true),
                              MockReply::success("Please bring the quarterly report.")});
    auto engine = make_azure_engine(options(three_phrases()));
    auto recognizer = engine->make_recognizer(config());
    RecognitionEvents events;
    events.attach(*recognizer);
    recognizer->start_continuous_recognition();
    // Waiting before the stop matters, because stopping discards what is still on its way, as a
    // later test shows.
    ASSERT_TRUE(events.wait_for(3));
    recognizer->stop_continuous_recognition();

    const auto got = events.events();
    ASSERT_EQ(got.size(), 3u);
    const std::vector<std::string> texts = {"Good morning everyone.", "The meeting moves to three o'clock.",
                                            "Please bring the quarterly report."};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_FALSE(got[i].canceled);
        EXPECT_EQ(got[i].reason, ResultReason::RecognizedSpeech);
        EXPECT_EQ(got[i].text, texts[i]);
        EXPECT_EQ(got[i].thread, got[0].thread);  // one event thread
    }
    // Handlers run away from the thread that called start, so whatever they share with it needs a
    // lock.
    EXPECT_NE(got[0].thread, std::this_thread::get_id());

    const auto requests = mock_.requests(MockService::Recognition);
    ASSERT_EQ(requests.size(), 3u);
    // An utterance is sent after the one before it was answered. That is what keeps the events in
    // spoken order.
    EXPECT_EQ(mock_.max_concurrent_recognitions(), 1);
    for (const auto& r : requests) {
        EXPECT_EQ(r.status, 200);  // the mock found path, key, query, content type and audio in order
        EXPECT_EQ(r.path, "/speech/recognition/conversation/cognitiveservices/v1");
        EXPECT_EQ(r.params.find("language")->second, "en-US");
        EXPECT_EQ(r.params.find("format")->second, "simple");
        EXPECT_EQ(r.header("Ocp-Apim-Subscription-Key"), kKey);
        EXPECT_EQ(r.header("Content-Type"), "audio/wav; codecs=audio/pcm; samplerate=16000");
        EXPECT_EQ(r.header("Accept"), "application/json");
        // Wide bounds around one sentence: a scrap of sound or an upload that runs on through the
        // silence would fall outside them.
        EXPECT_GT(r.audio_seconds, 0.8);
        EXPECT_LT(r.audio_seconds, 5.0);
    }
}

TEST_F(AzureRecognition, AWavFileGivenAsAudioInputIsHeardAtItsOwnPace) {
    // The engine's own input: the file is read at real-time pace, then silence follows.
    const auto wav = dir_ / "dictation.wav";
    write_wav(wav, one_phrase());
    mock_.script_recognition({MockReply::success("Please remind me to call the dentist tomorrow.")});
    // Left at its defaults on purpose. Without a make_source of the test's own, the engine opens
    // audio_input itself.
    AzureEngineOptions opts;
    auto cfg = config();
    cfg.audio_input = wav.string();
    // The engine is not kept in a variable, so the recognizer has to work without its caller
    // holding on to the engine.
    auto recognizer = make_azure_engine(opts)->make_recognizer(cfg);
    RecognitionEvents events;
    events.attach(*recognizer);
    recognizer->start_continuous_recognition();
    ASSERT_TRUE(events.wait_for(1));
    recognizer->stop_continuous_recognition();
    EXPECT_EQ(events.events()[0].text, "Please remind me to call the dentist tomorrow.");
    const auto requests = mock_.requests(MockService::Recognition);
    ASSERT_EQ(requests.size(), 1u);
    // The samples are 16 kHz mono, so 48000 of them would be 3.0 seconds, and the request would
    // then have to carry between 2.3 and 3.5 seconds of sound.
    const double spoken = static_cast<double>(one_phrase().size()) / 16000.0;
    EXPECT_GT(requests[0].audio_seconds, spoken - 0.7);
    EXPECT_LT(requests[0].audio_seconds, spoken + 0.5);
}

// A 200 reply that says nothing was understood is an ordinary result with empty text, and
// listening goes on. HTTP errors, unreadable bodies, the status Error and statuses the engine does
// not know are cancellations.
TEST_F(AzureRecognition, EachReplyBecomesARecognizedOrCanceledEvent) {
    struct Case {
        const char* name;
        MockReply reply;
        bool canceled;
        ResultReason reason;
        std::string text;     // recognized
        // Compared as a fragment, so the engine may put the request and address around it.
        std::string details;  // canceled: part of the logged detail
    };
    const std::vector<Case> cases = {
        {"success", MockReply::success("Hello there."), false, ResultReason::RecognizedSpeech, "Hello there.", ""},
        {"success, offsets as strings", MockReply::success("Hi.", true), false, ResultReason::RecognizedSpeech, "Hi.", ""},
        {"no match", MockReply::recognition_status("NoMatch"), false, ResultReason::NoMatch, "", ""},
        {"initial silence", MockReply::recognition_status("InitialSilenceTimeout"), false, ResultReason::NoMatch, "", ""},
        {"babble", MockReply::recognition_status("BabbleTimeout"), false, ResultReason::NoMatch, "", ""},
        {"status Error", MockReply::recognition_status("Error"), true, ResultReason::Canceled, "",
         "RecognitionStatus Error"},
        {"400", MockReply::http_error(400), true, ResultReason::Canceled, "", "HTTP 400 Bad Request: The request is invalid"},
        {"401", MockReply::http_error(401), true, ResultReason::Canceled, "", "HTTP 401 Unauthorized: Access denied"},
        {"403", MockReply::http_error(403), true, ResultReason::Canceled, "", "HTTP 403 Forbidden"},
        {"429", MockReply::http_error(429), true, ResultReason::Canceled, "", "HTTP 429 Too Many Requests: Too many requests"},
        {"500", MockReply::http_error(500), true, ResultReason::Canceled, "", "HTTP 500 Internal Server Error"},
        {"503", MockReply::http_error(503), true, ResultReason::Canceled, "", "HTTP 503 Service Unavailable"},
        {"unreadable 200", MockReply{200, "<html>maintenance</html>", "text/html", 0ms}, true, ResultReason::Canceled, "",
         "could not be read"},
        {"unknown status", MockReply::recognition_status("Dictating"), true, ResultReason::Canceled, "", "'Dictating'"},
    };
    // One engine serves all rows, which also shows that a canceled recognizer leaves the engine
    // usable for the next one.
    auto engine = make_azure_engine(options(one_phrase()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued before the start, since the utterance may be sent as soon as the source has
        // replayed it.
        mock_.script_recognition({c.reply});
        auto recognizer = engine->make_recognizer(config());
        RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        ASSERT_TRUE(events.wait_for(1));
        recognizer->stop_continuous_recognition();
        const auto e = events.events().front();
        EXPECT_EQ(e.canceled, c.canceled);
        EXPECT_EQ(e.reason, c.reason);
        EXPECT_EQ(e.text, c.text);
        if (c.canceled) {
            EXPECT_EQ(to_string(e.reason), "Canceled");
            // The details are printed on failure because a missing fragment alone would not tell
            // which error came instead.
            EXPECT_NE(e.details.find(c.details), std::string::npos) << e.details;
            // The detail is a log record of its own.
            EXPECT_NE(log_text().find(" - ERROR - " + e.details), std::string::npos);
        }
    }
}

TEST_F(AzureRecognition, RefusedConnectionsAndTimeOutsCancel) {
    // A port that was just free: nothing listens there.
    int closed_port;
    {
        // The mock takes a free port and gives it up at the end of the block. Only the number is
        // kept, for an address that refuses connections.
        AzureSpeechMock gone("k");
        closed_port = gone.port();
    }
    struct Case {
        const char* name;
        std::string endpoint;
        std::string details;
    };
    // Meant for the second row. The refused connection does not reach the mock, so it does not use
    // this reply up.
    mock_.script_recognition({MockReply::success("too late").after(5s)});
    const std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(closed_port), "refused"},
        {"time-out", mock_.base_url(), "timed out"},
    };
    auto opts = options(one_phrase());
    // The reply comes after 5 seconds and the engine waits 0.3 for it, so the second row ends in a
    // time-out long before the answer is due.
    opts.read_timeout = 300ms;
    auto engine = make_azure_engine(opts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config();
        cfg.endpoint = c.endpoint;
        auto recognizer = engine->make_recognizer(cfg);
        RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        ASSERT_TRUE(events.wait_for(1));
        const auto e = events.events().front();
        EXPECT_TRUE(e.canceled);
        // The wording comes partly from the system, so the check is for the one word that tells a
        // refusal from a time-out.
        EXPECT_NE(e.details.find(c.details), std::string::npos) << e.details;
    }
}

// A service that never ends its headers took all memory, and one that trickles its answer held
// the utterance with no end (30 s per read, each read answered): both cancel with their reason.
TEST_F(AzureRecognition, AnAnswerWithoutEndCancelsWithItsReason) {
    struct Case {
        const char* name;
        HostileServer::Behaviour behaviour;
        std::string details;
    };
    const std::vector<Case> cases = {
        {"headers without end", HostileServer::endless_headers(),
         "the service's answer headers are larger than 64 KiB and were refused"},
        {"an answer that trickles forever", HostileServer::trickled_body(50ms),
         "no complete answer came from the service within 1.5 s"},
    };
    auto opts = options(one_phrase());
    // Limits the whole exchange, while read_timeout limits the wait for more data. An answer that
    // trickles in every 50 ms satisfies the 10 second read limit again and again, and only this
    // limit ends it. The message names it as 1.5 s.
    opts.request_timeout = 1500ms;
    auto engine = make_azure_engine(opts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each row, so the connection count below starts from zero.
        HostileServer hostile(c.behaviour);
        auto cfg = config();
        cfg.endpoint = hostile.origin();
        auto recognizer = engine->make_recognizer(cfg);
        RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        ASSERT_TRUE(events.wait_for(1));
        const auto e = events.events().front();
        recognizer->stop_continuous_recognition();
        EXPECT_TRUE(e.canceled);
        // The detail begins with the address that was asked, which tells the user whether a custom
        // endpoint is the cause.
        EXPECT_NE(e.details.find("Speech recognition request failed: " + hostile.origin() + ": "), std::string::npos)
            << e.details;
        EXPECT_NE(e.details.find(c.details), std::string::npos) << e.details;
        // One connection means that the engine did not quietly try the request again after giving
        // up on it.
        EXPECT_EQ(hostile.connections(), 1u);
    }
}

// An input that ends or fails (a microphone unplugged) is a lost connection: a cancellation says
// so, and listening does not just fall silent.
TEST_F(AzureRecognition, AnAudioInputThatEndsOrFailsCancels) {
    // A microphone that delivers three blocks of silence and then stops, in one of two ways: read
    // returns 0 for an input that has ended, or throws for one that has failed.
    class EndingSource : public AudioSource {
    public:
        explicit EndingSource(bool fail) : fail_(fail) {}
        void open() override {}
        size_t read(int16_t* samples, size_t frames) override {
            // Counts up after the comparison, so calls one to three see 0, 1 and 2 and return a
            // full block. The fourth call ends the input.
            if (reads_++ < 3) {
                std::fill(samples, samples + frames, int16_t{0});
                return frames;
            }
            if (fail_) throw SpeechError("The microphone stopped delivering sound: Device unavailable");
            return 0;
        }
        void close() override {}

    private:
        bool fail_;
        int reads_ = 0;
    };
    struct Case {
        const char* name;
        bool fail;
        std::string details;
    };
    for (const auto& c : std::vector<Case>{{"ends", false, "The audio input stopped delivering sound."},
                                           {"fails", true, "The audio input failed: The microphone stopped "
                                                           "delivering sound: Device unavailable"}}) {
        SCOPED_TRACE(c.name);
        auto opts = options(one_phrase());
        // The flag is copied into the factory, so the factory does not depend on the loop variable
        // when the engine calls it.
        opts.make_source = [fail = c.fail](const std::string&) { return std::make_unique<EndingSource>(fail); };
        auto recognizer = make_azure_engine(opts)->make_recognizer(config());
        RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        ASSERT_TRUE(events.wait_for(1));
        const auto e = events.events().front();
        EXPECT_TRUE(e.canceled);
        // Compared as a whole: the failing row must contain the source's own message after the
        // engine's introduction.
        EXPECT_EQ(e.details, c.details);
    }
    // Silence is not an utterance, so the lost input is reported without a single request to the
    // service.
    EXPECT_EQ(mock_.arrivals(MockService::Recognition), 0u);
}

TEST_F(AzureRecognition, AfterACancellationTheRecognizerHasEndedAndANewOneResumes) {
    // The service fails twice, then is back; every new recognizer reads the input from its start.
    mock_.script_recognition({MockReply::http_error(500), MockReply::http_error(503), MockReply::success("Back again."),
                              MockReply::success("And more.")});
    auto engine = make_azure_engine(options(three_phrases()));
    // Declared before the recognizer so that it is destroyed after it. It collects the events of
    // all attempts, which is why the counts below keep growing.
    RecognitionEvents events;
    std::unique_ptr<Recognizer> recognizer;
    // Attempts one and two each add one cancellation, so attempt n can wait for event n. The third
    // attempt goes on listening and delivers more.
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        // The second attempt starts the canceled recognizer again; the others make new ones.
        if (attempt != 2) {
            recognizer = engine->make_recognizer(config());
            events.attach(*recognizer);
        }
        recognizer->start_continuous_recognition();
        ASSERT_TRUE(events.wait_for(attempt));
    }
    // One event from each failed attempt and three sentences from the last one make five.
    ASSERT_TRUE(events.wait_for(5));
    // Ends listening before the events are copied, so that nothing is added while they are
    // compared.
    recognizer.reset();

    const auto got = events.events();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[0].canceled);
    EXPECT_NE(got[0].details.find("HTTP 500"), std::string::npos);
    EXPECT_TRUE(got[1].canceled);
    EXPECT_NE(got[1].details.find("HTTP 503"), std::string::npos);
    EXPECT_EQ(got[2].text, "Back again.");
    EXPECT_EQ(got[3].text, "And more.");
    EXPECT_EQ(got[4].reason, ResultReason::NoMatch);  // the mock's default once its script is used up
    // A canceled recognizer sent nothing more: one request from each failed one, three from the last.
    EXPECT_EQ(mock_.arrivals(MockService::Recognition), 5u);
}

TEST_F(AzureRecognition, TheKeyNeverReachesTheLogTheConsoleOrAnErrorText) {
    const std::string wrong_key = "9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a";
    // Capturing starts before the engine is made, so that its construction is covered too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> details;
    auto engine = make_azure_engine(options(one_phrase()));
    {
        // A wrong key, and a service that echoes the key it was sent.
        for (const auto& [key, reply] : std::vector<std::pair<std::string, MockReply>>{
                 {wrong_key, MockReply::http_error(401)},
                 {kKey, MockReply{400, R"({"error":{"code":"400","message":"Key )" + kKey + R"( is not valid here"}})",
                                  "application/json", 0ms}},
                 {kKey, MockReply{403, "Key ending in ..." + kKey.substr(20) + " is disabled", "text/plain", 0ms}},
                 // The key's masked form: its first and last characters around asterisks.
                 {wrong_key, MockReply{401, R"({"error":{"code":"401","message":"Key )" + wrong_key.substr(0, 4) +
                                                "*************************" + wrong_key.substr(29) + R"( was refused."}})",
                                       "application/json", 0ms}},
                 {kKey, MockReply::recognition_status(kKey.substr(0, 12))}}) {
            // Each reply puts the key or a piece of it into text the engine would normally repeat
            // in its error. In the last row it is the first 12 characters, as an unknown
            // recognition status, which a cancellation quotes.
            mock_.script_recognition({reply});
            auto recognizer = engine->make_recognizer(config(key));
            RecognitionEvents events;
            events.attach(*recognizer);
            recognizer->start_continuous_recognition();
            ASSERT_TRUE(events.wait_for(1));
            EXPECT_TRUE(events.events()[0].canceled);
            details.push_back(events.events()[0].details);
        }
        // Synthesis has an error path of its own that ends in the log and not in an event, so it
        // is driven separately.
        mock_.script_synthesis({MockReply::http_error(401)});
        auto synthesizer = engine->make_synthesizer(config(wrong_key));
        synthesizer->speak_text_async("Read this.");
        // The request runs in the background. Waiting for its record makes sure that the failure
        // happened before capturing ends and the log is read.
        ASSERT_TRUE(wait_for_log("Speech synthesis request failed: HTTP 401"));
    }
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    const std::string log = log_text();
    // Proves that errors were logged at all; without this an empty log would pass the checks that
    // follow.
    EXPECT_NE(log.find("HTTP 401 Unauthorized"), std::string::npos);
    for (const std::string& secret : {kKey, wrong_key}) {
        // The whole key, its first and last eight characters, and the masked forms with four
        // leading or three trailing characters beside asterisks. A mask that still shows the ends
        // of a key counts as showing the key.
        for (const std::string& part : {secret, secret.substr(0, 8), secret.substr(secret.size() - 8),
                                        secret.substr(0, 4) + "***", "***" + secret.substr(secret.size() - 3)}) {
            SCOPED_TRACE(part);
            EXPECT_EQ(log.find(part), std::string::npos);
            EXPECT_EQ(out.find(part), std::string::npos);
            for (const auto& d : details) EXPECT_EQ(d.find(part), std::string::npos);
        }
    }
}

TEST_F(AzureRecognition, StopReturnsWithARequestOutAndNoEventFollows) {
    // The reply is due far beyond the life of the test, so the request is still open when the stop
    // comes.
    mock_.script_recognition({MockReply::success("never delivered").after(60s)});
    auto engine = make_azure_engine(options(one_phrase()));
    auto recognizer = engine->make_recognizer(config());
    RecognitionEvents events;
    events.attach(*recognizer);
    recognizer->start_continuous_recognition();
    // The request has to be at the service before the stop, or the test would just stop a
    // recognizer that had sent nothing.
    ASSERT_TRUE(mock_.wait_for_arrivals(MockService::Recognition, 1));
    recognizer->stop_continuous_recognition();
    recognizer.reset();
    // Neither a result nor a cancellation: giving up the open request must not be reported as an
    // error to somebody who asked for the stop.
    EXPECT_TRUE(events.events().empty());
}

TEST_F(AzureRecognition, AHandlerMayStopItsOwnRecognizer) {
    mock_.script_recognition({MockReply::success("one"), MockReply::success("two"), MockReply::success("three")});
    auto engine = make_azure_engine(options(three_phrases()));
    auto recognizer = engine->make_recognizer(config());
    RecognitionEvents events;
    events.attach(*recognizer);
    std::promise<void> stopped;
    // Runs on the event thread. A stop that waited there for that same thread to finish would
    // hang, so the recognizer has to recognize this case.
    events.on_event = [&](const RecognitionEvents::Event&) {
        recognizer->stop_continuous_recognition();
        // A promise accepts one value, and a second event would make this call throw. That fits
        // the rule under test: no event follows the stop.
        stopped.set_value();
    };
    recognizer->start_continuous_recognition();
    // Keeps the recognizer alive until the handler has come back from its call into it.
    stopped.get_future().wait();
    recognizer.reset();
    // Three sentences were spoken and three replies scripted, but the stop in the first handler
    // leaves the other two undelivered.
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].text, "one");
}

TEST_F(AzureRecognition, StartFailsWithASentenceForTheUser) {
    struct Case {
        const char* name;
        std::string key;
        std::string endpoint;
        bool source_fails;
        std::string message;
    };
    // The line break would end the key's header and begin another one, so such a key has to be
    // refused before a request is built.
    const std::string bad_key = "abc\r\nX-Injected: 1";
    const std::vector<Case> cases = {
        {"no key", "", mock_.base_url(), false, "The speech key is not set."},
        {"key that cannot be a header", bad_key, mock_.base_url(), false, "cannot be sent"},
        {"not an http address", kKey, "ftp://127.0.0.1:1", false, "must begin with https:// or http://"},
        {"no microphone", kKey, mock_.base_url(), true, "No default input device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = options(one_phrase());
        if (c.source_fails) {
            // Stands for a machine without a microphone. The factory's own message must reach the
            // caller of start.
            opts.make_source = [](const std::string&) -> std::unique_ptr<AudioSource> {
                throw SpeechError("No default input device.");
            };
        }
        auto cfg = config(c.key);
        cfg.endpoint = c.endpoint;
        // Outside the try block: making a recognizer succeeds even with these settings, and the
        // errors belong to start.
        auto recognizer = make_azure_engine(opts)->make_recognizer(cfg);
        try {
            recognizer->start_continuous_recognition();
            ADD_FAILURE() << "start succeeded";
        } catch (const SpeechError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The refused key begins with these letters, so the message may say that a key is
            // unusable but must not quote it.
            EXPECT_EQ(std::string(e.what()).find("abc"), std::string::npos);
        }
    }
    // All four problems are found before anything is sent.
    EXPECT_EQ(mock_.arrivals(MockService::Recognition), 0u);
}

TEST_F(AzureRecognition, HttpsVerifiesTheServerCertificate) {
    const auto cert = dir_ / "cert.pem", key = dir_ / "key.pem";
    // Makes a certificate for one day and signs it with its own key. The address has to be in
    // subjectAltName because the client connects by IP address and compares it with the
    // certificate.
    run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                 cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    AzureSpeechMock tls(kKey, cert.string(), key.string());
    // One reply is enough for two rows, since the first row fails in the handshake and does not
    // get as far as a request.
    tls.script_recognition({MockReply::success("Over TLS.")});
    struct Case {
        const char* name;
        std::string trust;  // trust store of the client
        bool recognized;
    };
    const std::vector<Case> cases = {
        {"self-signed server, system trust store", "/etc/ssl/certs/ca-certificates.crt", false},
        {"server certificate trusted", cert.string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = options(one_phrase());
        // Replaces the set of authorities the client accepts. Naming the server's own certificate
        // here makes that certificate trusted.
        opts.ca_cert_file = c.trust;
        auto cfg = config();
        cfg.endpoint = tls.base_url();
        auto recognizer = make_azure_engine(opts)->make_recognizer(cfg);
        RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        ASSERT_TRUE(events.wait_for(1));
        const auto e = events.events()[0];
        EXPECT_EQ(e.canceled, !c.recognized) << e.details;
        if (c.recognized) EXPECT_EQ(e.text, "Over TLS.");
        else EXPECT_NE(e.details.find("certificate"), std::string::npos) << e.details;
    }
    // The request of the trusted row. In the other row neither the key nor the sound was sent to
    // the unverified server.
    EXPECT_EQ(tls.requests(MockService::Recognition).size(), 1u);
}

TEST_F(AzureSynthesis, SpeechIsFetchedAndPlayedWithoutBlockingTheCaller) {
    // Holds the five characters that XML reserves, so an escape that is missing or applied twice
    // changes the text the mock reads back.
    const std::string text = "Tom & Jerry <say> \"hi\" to O'Brien";
    auto synthesizer = make_azure_engine(options(one_phrase()))->make_synthesizer(config());
    // Holding the answer makes the order certain: speak_text_async can return early only if it
    // does not wait for the service.
    mock_.hold_synthesis(true);
    synthesizer->speak_text_async(text);
    // The call came back while the service has not answered.
    EXPECT_TRUE(mock_.requests(MockService::Synthesis).empty());
    mock_.hold_synthesis(false);
    ASSERT_TRUE(wait_for_plays(*played_, 1));

    const auto r = mock_.requests(MockService::Synthesis).at(0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.path, "/cognitiveservices/v1");
    EXPECT_EQ(r.header("Ocp-Apim-Subscription-Key"), kKey);
    EXPECT_EQ(r.header("Content-Type"), "application/ssml+xml");
    EXPECT_EQ(r.header("X-Microsoft-OutputFormat"), "riff-24khz-16bit-mono-pcm");
    EXPECT_EQ(r.header("User-Agent"), "Zuvo/1.1.2");
    // The config sets no voice, so this is the default one.
    EXPECT_EQ(r.voice, "en-US-JennyNeural");
    EXPECT_EQ(r.text, text);  // escaped on the way out, whole on arrival
    // The record is shared with the thread that plays, so reading it needs its lock.
    std::lock_guard lock(played_->mu);
    EXPECT_EQ(played_->played[0].rate, 24000);
    // The mock derives its samples from the text and the rate, so equal samples mean that this
    // text was played, complete and at the right rate.
    EXPECT_EQ(played_->played[0].samples, mock_speech_samples(text, 24000));
}

TEST_F(AzureSynthesis, FailuresAreLoggedAndLaterTextsStillPlay) {
    // The first three texts meet a refusal, a server error and a reply that is not audio. The
    // script is then used up, and the last two texts get the mock's normal speech.
    mock_.script_synthesis({MockReply::http_error(429), MockReply::http_error(500),
                            MockReply{200, "not audio", "audio/x-wav", 0ms}});
    auto synthesizer = make_azure_engine(options(one_phrase()))->make_synthesizer(config());
    // Queued without waiting, so all five are accepted before the failures are known.
    for (const char* text : {"one", "two", "three", "four", "fifth and last"}) synthesizer->speak_text_async(text);
    synthesizer->speak_text_async("   ");  // nothing to say: no request
    ASSERT_TRUE(wait_for_plays(*played_, 2));
    ASSERT_TRUE(mock_.wait_for_requests(MockService::Synthesis, 5));
    EXPECT_EQ(mock_.requests(MockService::Synthesis).back().text, "fifth and last");
    // Five texts and five requests: a failed text is not tried again, and the blank one was
    // dropped before it was sent.
    EXPECT_EQ(mock_.arrivals(MockService::Synthesis), 5u);
    {
        std::lock_guard lock(played_->mu);
        ASSERT_EQ(played_->played.size(), 2u);
        // Texts play in the order they were given, and the failed ones leave nothing in between.
        EXPECT_EQ(played_->played[0].samples, mock_speech_samples("four", 24000));
        EXPECT_EQ(played_->played[1].samples, mock_speech_samples("fifth and last", 24000));
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("ERROR - Speech synthesis request failed: HTTP 429 Too Many Requests"), std::string::npos);
    EXPECT_NE(log.find("ERROR - Speech synthesis request failed: HTTP 500"), std::string::npos);
    // A reply with status 200 still has to be audio; otherwise it is logged as a failure like the
    // HTTP errors.
    EXPECT_NE(log.find("ERROR - Speech synthesis request failed: the reply is not"), std::string::npos);
}

TEST_F(AzureSynthesis, NoAudioOutputMeansNoSynthesizer) {
    auto opts = options(one_phrase());
    opts.make_sink = []() -> std::unique_ptr<AudioSink> { throw SpeechError("No default output device."); };
    // The output is opened while the synthesizer is made, so a missing device is reported at once
    // and not with the first text.
    EXPECT_THROW(make_azure_engine(opts)->make_synthesizer(config()), SpeechError);
    // An empty key is refused here as well, whereas a recognizer reports it when it is started.
    EXPECT_THROW(make_azure_engine(options(one_phrase()))->make_synthesizer(config("")), SpeechError);
}

TEST(AzureEngine, IsTheEngineNamedAzure) {
    // Looks the engine up by name, as opposed to the direct factory the other tests use.
    auto engine = make_engine("azure");
    EXPECT_EQ(engine->display_name(), "Azure Speech");
    EXPECT_TRUE(engine->needs_key());
}

}  // namespace
}  // namespace zuvo::test
