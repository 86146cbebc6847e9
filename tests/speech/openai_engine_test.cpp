// The openai engine against a loopback stand-in of an OpenAI-style transcription service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include "azure_audio.h"
#include "hostile_server.h"
#include "speech/openai.h"
#include "test_util.h"
#include "transcription_mock.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;

// The last four characters must stay the same as the tail in the masked key of the refused key
// case, because the leak check searches for that tail.
const std::string kKey = "sk-test-5f1c0a9e7b3d4c2a8e6f0b1d3c5a7e9f";

// Serves both as the text to be spoken and as the text the service answers with, so the audio and
// the expected events keep the same order.
const std::vector<std::string>& phrase_texts() {
    static const std::vector<std::string> t = {"Good morning everyone.", "The meeting moves to three o'clock.",
                                               "Please bring the quarterly report."};
    return t;
}

// Speech is synthesized on the first call and kept for the whole test program. The temporary
// folder lives only while the lambda runs; the samples are held in memory.
const std::vector<int16_t>& three_phrases() {
    static const auto samples = [] {
        TempDir dir;
        return spoken_samples(dir.path(), phrase_texts());
    }();
    return samples;
}

// Built once like three_phrases(). Tests compare its size and content with what was sent, so they
// must all see the same samples.
const std::vector<int16_t>& one_phrase() {
    static const auto samples = [] {
        TempDir dir;
        return spoken_samples(dir.path(), {"Please call the dentist tomorrow."});
    }();
    return samples;
}

// Gives each test its own folder and log file, a configuration pointing at a mock service, and
// engine options that replay given samples in place of a microphone. Most tests script the mock's
// replies, call listen() and then compare the events with the requests the mock recorded.
class OpenAIEngineTest : public ::testing::Test {
protected:
    OpenAIEngineTest() : logger_(init_test_logging(dir_.path())) {}

    // The audio_input is only a filler, as the engine takes its sound from the make_source of
    // options(). An empty key stands for a service that wants none.
    SpeechConfig config(const TranscriptionMock& mock, const std::string& key = kKey) const {
        SpeechConfig c;
        c.transcription_base_url = mock.base_url();
        c.transcription_api_key = key;
        c.audio_input = "unused";
        return c;
    }

    // Returned by value, so a test can replace the source or the time limit before it makes the
    // engine.
    static OpenAIEngineOptions options(const std::vector<int16_t>& samples) {
        OpenAIEngineOptions o;
        o.make_source = replaying_source(samples);
        o.timeouts.total = 10s;
        return o;
    }

    // Starts a recognizer, waits for `count` events and stops it.
    static std::vector<RecognitionEvents::Event> listen(Engine& engine, const SpeechConfig& cfg, size_t count) {
        // Handlers are attached before the start, so no early event is lost. A wait that runs out
        // is only an EXPECT, so the stop still takes place. The list is read after the stop and
        // therefore holds late events too, which lets the callers' exact size checks catch one too
        // many.
        auto recognizer = engine.make_recognizer(cfg);
        RecognitionEvents events;
        events.attach(*recognizer);
        recognizer->start_continuous_recognition();
        EXPECT_TRUE(events.wait_for(count));
        recognizer->stop_continuous_recognition();
        return events.events();
    }

    std::string log_text() const { return read_file(dir_ / "app_log.txt"); }

    // Must stay declared before logger_: members are initialized in order of declaration, and the
    // logger is set up with this folder's path.
    TempDir dir_;
    FileLogger& logger_;
};

TEST_F(OpenAIEngineTest, EachUtteranceIsOneDocumentedMultipartRequestAndTheTextsComeBackInOrder) {
    TranscriptionMock mock(kKey);
    // One reply for each phrase, in the order spoken. A request sent twice or out of turn would
    // shift the texts against the events checked below.
    mock.script({TranscriptionReply::text(phrase_texts()[0]), TranscriptionReply::text(phrase_texts()[1]),
                 TranscriptionReply::text(phrase_texts()[2])});
    auto engine = make_openai_engine(options(three_phrases()));
    auto cfg = config(mock);
    cfg.transcription_model = "whisper-large-v3";
    cfg.transcription_language = "en";
    cfg.transcription_prompt = "Zuvo, Gmail, Kestova";
    const auto events = listen(*engine, cfg, 3);
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(events[i].canceled) << events[i].details;
        EXPECT_EQ(events[i].text, phrase_texts()[i]);
    }
    const auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.status, 200) << r.problem;  // boundaries, fields and WAV header as documented
        EXPECT_EQ(r.authorization, "Bearer " + kKey);
        EXPECT_EQ(r.file_name, "utterance.wav");
        EXPECT_EQ(r.file_content_type, "audio/wav");
        // The whole map is compared, so a field too many fails just as a missing one does.
        const std::map<std::string, std::string> fields = {{"model", "whisper-large-v3"},
                                                           {"response_format", "json"},
                                                           {"language", "en"},
                                                           {"prompt", "Zuvo, Gmail, Kestova"}};
        EXPECT_EQ(r.fields, fields);
        // One phrase each: espeak-ng speaks each of these in one to four seconds.
        EXPECT_GT(r.audio_seconds, 0.8);
        EXPECT_LT(r.audio_seconds, 5.0);
    }
}

TEST_F(OpenAIEngineTest, ALocalServiceWithoutAKeyGetsNoAuthorizationAndOnlyTheFieldsThatAreSet) {
    TranscriptionMock mock("");
    // Two replies for two runs: the first listen() uses up the phrase, the second gets the blank
    // text.
    mock.script({TranscriptionReply::text("Please call the dentist tomorrow."), TranscriptionReply::text("  ")});
    auto engine = make_openai_engine(options(one_phrase()));
    auto events = listen(*engine, config(mock, ""), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Please call the dentist tomorrow.");
    const auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 200) << requests[0].problem;
    EXPECT_EQ(requests[0].authorization, "");
    // Language and prompt are left unset and must be absent, not sent as empty fields. The model
    // is not set by the test either, so whisper-1 is the default.
    const std::map<std::string, std::string> fields = {{"model", "whisper-1"}, {"response_format", "json"}};
    EXPECT_EQ(requests[0].fields, fields);
    // The WAV holds the utterance: the phrase and the silence kept around it, no more.
    const double spoken = static_cast<double>(one_phrase().size()) / 16000.0;
    // Up to 2.2 s may be trimmed from the input: a clip of 48000 samples is 3.0 s long, so more
    // than 0.8 s and less than 3.0 s must arrive.
    EXPECT_GT(requests[0].audio_seconds, spoken - 0.7 - 1.5);
    EXPECT_LT(requests[0].audio_seconds, spoken);
    // ... and its samples exactly, in order and byte order, as they came from the input.
    const auto& sent = requests[0].samples;
    // Needed before the search below, because an empty sequence is found in anything and would
    // pass.
    ASSERT_FALSE(sent.empty());
    // Looks for the sent samples as one unbroken run inside the input. A gap, a repeated block or
    // swapped bytes would make the search return end().
    EXPECT_NE(std::search(one_phrase().begin(), one_phrase().end(), sent.begin(), sent.end()), one_phrase().end());

    // A blank text is no phrase.
    events = listen(*engine, config(mock, ""), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].canceled);
    // The blank answer still produces an event, so listen() can count it, but it is a NoMatch and
    // not a cancellation.
    EXPECT_EQ(events[0].reason, ResultReason::NoMatch);
}

TEST_F(OpenAIEngineTest, AnswersBecomeEventsRetriesOrAnEndThatNamesTheSetting) {
    // One scripted exchange and its outcome. The requests field counts every attempt, retries
    // included; text_or_detail is a piece of the recognized text when the case succeeds and of the
    // error details when it is canceled.
    struct Case {
        const char* name;
        std::vector<TranscriptionReply> replies;
        size_t requests;
        bool canceled;
        bool lasting;
        std::string text_or_detail;
    };
    // Rate limits, 408, 409 and server errors are tried again, up to three requests in all: two
    // 500s followed by a text succeed, while a third 500 cancels. A 400, a refused key, a 403 and
    // an answer that is not JSON end after a single request. Only the two cases about the key or
    // access are lasting, meaning that the settings have to change first.
    const std::vector<Case> cases = {
        {"rate limited, then answered", {TranscriptionReply::rate_limited(10), TranscriptionReply::text("Hi there.")},
         2, false, false, "Hi there."},
        {"request time-out, then answered",
         {TranscriptionReply::error(408, "Request timed out.", "timeout", ""), TranscriptionReply::text("Late.")}, 2,
         false, false, "Late."},
        {"conflict, then answered",
         {TranscriptionReply::error(409, "Another request is in progress.", "conflict", ""),
          TranscriptionReply::text("Again.")},
         2, false, false, "Again."},
        {"two server errors, then answered",
         {TranscriptionReply::server_error(), TranscriptionReply::server_error(), TranscriptionReply::text("Back.")}, 3,
         false, false, "Back."},
        {"server errors past the retries",
         {TranscriptionReply::server_error(), TranscriptionReply::server_error(), TranscriptionReply::server_error()}, 3,
         true, false, "Transcription request failed: Error code: 500 - The server had an error"},
        {"bad request", {TranscriptionReply::error(400, "Audio file is too short.", "invalid_request_error", "")}, 1,
         true, false, "Error code: 400 - Audio file is too short."},
        {"refused key", {TranscriptionReply::invalid_key("sk-test***7e9f")}, 1, true, true,
         "set transcription_api_key to a key the service accepts"},
        {"forbidden", {TranscriptionReply::error(403, "Country not supported.", "request_forbidden", "")}, 1, true, true,
         "transcription_api_key"},
        {"not json", {TranscriptionReply{200, "<html>maintenance</html>", {}}}, 1, true, false, "holds no text"},
    };
    // One engine serves all the cases, so a lasting refusal in one recognizer must not keep the
    // next one from sending. The log also grows over the cases, and each search of it covers the
    // earlier ones again.
    auto engine = make_openai_engine(options(one_phrase()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mock for each case, so that its request count starts at zero.
        TranscriptionMock mock(kKey);
        mock.script(c.replies);
        // Retries give no events of their own: however many requests are made, one event is
        // awaited and one must come.
        const auto events = listen(*engine, config(mock), 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].canceled, c.canceled);
        EXPECT_EQ(events[0].lasting, c.lasting);
        EXPECT_NE((c.canceled ? events[0].details : events[0].text).find(c.text_or_detail), std::string::npos)
            << events[0].details;
        EXPECT_EQ(mock.requests().size(), c.requests);
        // No piece of the key, nor the service's masked echo of it.
        for (const std::string& piece : {kKey, kKey.substr(8, 10), std::string("7e9f"), std::string("sk-test***")}) {
            EXPECT_EQ(events[0].details.find(piece), std::string::npos) << piece;
            EXPECT_EQ(log_text().find(piece), std::string::npos) << piece;
        }
    }
}

// Answers a service may send that would hold an utterance for ever or take all memory: each ends
// the utterance with its reason, within the one limit an utterance has, and never as "cannot be
// reached" when the service did answer.
TEST_F(OpenAIEngineTest, AnAnswerWithoutEndOrOverTheCapEndsTheUtteranceWithItsReason) {
    // The behaviour is what the server does with a connection; detail is the piece of the message
    // that must tell the user which limit was hit.
    struct Case {
        const char* name;
        HostileServer::Behaviour behaviour;
        std::string detail;
    };
    // The body is 24 MiB, six times the cap, so it cannot slip through by a small margin. The
    // trickled answer never falls silent, so only a limit on the whole answer can end it; a limit
    // on the pause between bytes would not.
    const std::vector<Case> cases = {
        {"headers without end", HostileServer::endless_headers(),
         "Transcription request failed: The service's answer headers are larger than 64 KiB and were refused"},
        {"a body over 4 MiB",
         HostileServer::fixed(HostileServer::answer(200, "application/json", std::string(24 * 1024 * 1024, ' '))),
         "Transcription request failed: The service's answer is larger than 4 MiB and was refused"},
        {"an answer that trickles forever", HostileServer::trickled_body(50ms),
         "cannot be reached: Connection error: no complete answer from the service within 1.5 s"},
    };
    auto o = options(one_phrase());
    // Much shorter than the 10 s of options(), to keep the trickle case quick. The same value
    // appears in the expected message as 1.5 s.
    o.timeouts.total = 1500ms;
    auto engine = make_openai_engine(o);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer hostile(c.behaviour);
        SpeechConfig cfg;
        cfg.transcription_base_url = hostile.origin() + "/v1";
        cfg.transcription_api_key = kKey;
        const auto events = listen(*engine, cfg, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].canceled);
        EXPECT_NE(events[0].details.find(c.detail), std::string::npos) << events[0].details;
        EXPECT_EQ(hostile.connections(), 1u);  // not tried again: the utterance's time is one limit
    }
}

TEST_F(OpenAIEngineTest, AnUnreachableServiceSaysSo) {
    int closed_port;
    {
        // Starts a mock only to learn a port that was free a moment ago. It is gone at the end of
        // the block, so a connection to that port is refused.
        TranscriptionMock gone("");
        // Takes what follows the last colon. The conversion stops at the first character that is
        // not a digit, so a path after the port does no harm.
        closed_port = std::stoi(gone.base_url().substr(gone.base_url().rfind(':') + 1));
    }
    auto engine = make_openai_engine(options(one_phrase()));
    SpeechConfig cfg;
    cfg.transcription_base_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";
    const auto events = listen(*engine, cfg, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].canceled);
    // Unlike a refused key, a service that is down may come back without any change to the
    // settings.
    EXPECT_FALSE(events[0].lasting);
    EXPECT_NE(events[0].details.find("The transcription service at http://127.0.0.1:" + std::to_string(closed_port) +
                                     " cannot be reached: Connection error: could not connect"),
              std::string::npos)
        << events[0].details;
}

TEST_F(OpenAIEngineTest, ASoundTooShortToHoldAWordIsNotSent) {
    // A 160 ms tone (a knock, a cough) and then a phrase: only the phrase goes out.
    std::vector<int16_t> samples = silence(1.0);
    // 16000 * 160 / 1000 is 2560 samples, which is 160 ms at 16 kHz. The tone is loud enough to
    // count as sound, so it is its shortness that has to keep it from being sent.
    for (int i = 0; i < 16000 * 160 / 1000; ++i)
        samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0)));
    // The pause separates the tone from the phrase. Without it the two could be joined in one
    // utterance, and the tone would go out with the speech.
    const auto rest = silence(1.5);
    samples.insert(samples.end(), rest.begin(), rest.end());
    samples.insert(samples.end(), one_phrase().begin(), one_phrase().end());
    TranscriptionMock mock("");
    mock.script({TranscriptionReply::text("Please call the dentist tomorrow.")});
    auto engine = make_openai_engine(options(samples));
    const auto events = listen(*engine, config(mock, ""), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Please call the dentist tomorrow.");
    ASSERT_EQ(mock.requests().size(), 1u);
    // The tone lasts only 0.16 s, so more than a second of audio shows that the single request
    // carried the phrase.
    EXPECT_GT(mock.requests()[0].audio_seconds, 1.0);
}

// The phrase up to its last sound, with no pause after it: the user stops right after the last word.
std::vector<int16_t> cut_after_last_sound(const std::vector<int16_t>& samples) {
    // Searches from the back for the last sample louder than 500. The base() of a reverse iterator
    // points one past that sample, so the copy includes it: 0, 900, 100, 0 becomes 0, 900. If no
    // sample is that loud, the result is empty.
    auto last = std::find_if(samples.rbegin(), samples.rend(), [](int16_t v) { return std::abs(v) > 500; });
    return std::vector<int16_t>(samples.begin(), last.base());
}

TEST_F(OpenAIEngineTest, AStopRightAfterTheLastWordSendsThePhraseAndDeliversItsTextBeforeReturning) {
    TranscriptionMock mock(kKey);
    mock.script({TranscriptionReply::text("Please call the dentist tomorrow.")});
    auto o = options(one_phrase());
    // Replaces the source from options(), which would play the phrase together with the pause that
    // ends it.
    o.make_source = replaying_source(cut_after_last_sound(one_phrase()), 0.0, 0.0);
    auto engine = make_openai_engine(o);
    auto recognizer = engine->make_recognizer(config(mock));
    RecognitionEvents events;
    events.attach(*recognizer);
    recognizer->start_continuous_recognition();
    // Still speaking, as far as anyone can tell: nothing has gone out.
    std::this_thread::sleep_for(500ms);
    // With no pause heard, the utterance is still open. This shows that the request counted below
    // was caused by the stop.
    EXPECT_TRUE(mock.requests().empty());
    recognizer->stop_continuous_recognition();
    // Read straight after the stop without waiting, so the text must have been delivered before
    // the stop returned.
    const auto got = events.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].canceled) << got[0].details;
    EXPECT_EQ(got[0].text, "Please call the dentist tomorrow.");
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_GT(mock.requests()[0].audio_seconds, 1.0);
}

// A service that takes the request and never answers: the stop gives up on the last words in a
// bounded time and says so in the log.
TEST_F(OpenAIEngineTest, AStopWaitsForTheLastWordsOnlySoLong) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed port lets the system pick a free one when binding; getsockname() below reads it
    // back for the address of the service.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // The system completes connections for a listening socket even if accept() is never called.
    // The client therefore connects and sends its request, and then waits for an answer that does
    // not come.
    ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, never answered
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    SpeechConfig cfg;
    cfg.transcription_base_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1";
    cfg.transcription_api_key = kKey;
    cfg.audio_input = "unused";
    // The limit for an utterance stays at 10 s, longer than the 1500 ms named in the log line
    // below, so it is the stop's own shorter limit that ends the wait.
    auto o = options(one_phrase());
    o.make_source = replaying_source(cut_after_last_sound(one_phrase()), 0.0, 0.0);
    auto engine = make_openai_engine(o);
    auto recognizer = engine->make_recognizer(cfg);
    RecognitionEvents events;
    events.attach(*recognizer);
    recognizer->start_continuous_recognition();
    std::this_thread::sleep_for(300ms);
    // Runs on another thread, so that a stop that waits too long shows up as a failed check after
    // 30 s.
    auto stopped = std::async(std::launch::async, [&] { recognizer->stop_continuous_recognition(); });
    EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
    // Giving up on the last words raises neither a text nor a cancellation; the log line is the
    // only trace of it.
    EXPECT_TRUE(events.events().empty());
    EXPECT_NE(log_text().find("The last words before the stop are lost: the service gave no answer within 1500 ms."),
              std::string::npos)
        << log_text();
    ::close(listener);
}

TEST_F(OpenAIEngineTest, ReadThisSpeaksWithTheOfflineSynthesizerWithoutAKeyOrARequest) {
    TranscriptionMock mock(kKey);
    // The synthesizer owns the sink, so what was played is recorded in an object shared with the
    // test and read under its mutex.
    auto played = std::make_shared<RecordingAudioSink::Shared>();
    auto opts = options(one_phrase());
    opts.make_sink = [played] { return std::make_unique<RecordingAudioSink>(played); };
    // No speech key or region: nothing of the azure engine is needed to speak.
    auto synthesizer = make_openai_engine(opts)->make_synthesizer(config(mock, ""));
    ASSERT_NE(synthesizer, nullptr);
    synthesizer->speak_text_async("Read this aloud, please.");
    ASSERT_TRUE(wait_for_plays(*played, 1));
    {
        std::lock_guard lock(played->mu);
        EXPECT_EQ(played->played[0].rate, 22050);  // espeak-ng's own rate
        // More than 11025 samples, which is half a second at this rate: enough to show that speech
        // was played and not just an empty buffer.
        EXPECT_GT(played->played[0].samples, 22050u / 2);
    }
    // The mock is configured as the service, yet speaking must not have contacted it.
    EXPECT_TRUE(mock.requests().empty());
}

TEST_F(OpenAIEngineTest, AddressesAndKeysThatCannotBeUsedSafelyAreRefusedAtStart) {
    struct Case {
        std::string url;
        std::string key;
        std::string message;
    };
    // A host name that merely begins with the loopback address counts as another machine, so plain
    // http is refused for it even without a key. The last key holds a line break, which would let
    // the rest of it become a header of its own in the request.
    const std::vector<Case> cases = {
        {"http://127.0.0.1.nip.io/v1", "", "must use https unless it is on this machine"},
        {"http://transcribe.example.com/v1", "", "must use https"},
        {"ftp://127.0.0.1/v1", "", "(transcription_base_url) is not an http or https address"},
        {"http://127.0.0.1:8000/v1", "k3y\r\nX-Injected: yes", "transcription_api_key"},
    };
    auto engine = make_openai_engine(options(one_phrase()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        SpeechConfig cfg;
        cfg.transcription_base_url = c.url;
        cfg.transcription_api_key = c.key;
        // Stands outside the try block: making a recognizer must succeed even with bad settings,
        // and the refusal comes from the start.
        auto recognizer = engine->make_recognizer(cfg);
        try {
            recognizer->start_continuous_recognition();
            ADD_FAILURE() << "started";
        } catch (const SpeechError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The message may name the setting but must not repeat the key's content.
            EXPECT_EQ(std::string(e.what()).find("X-Injected"), std::string::npos);
        }
    }
}

TEST(OpenAIWire, TheMultipartBodyFramesEachFieldWithTheBoundary) {
    // The second part has an empty file name and content type, and its frame must then leave out
    // both instead of writing them empty. The line break before each boundary belongs to the frame
    // and not to the content, and the closing boundary carries two extra dashes.
    const std::string body = openai::multipart_body(
        {{"file", "RIFF..", "utterance.wav", "audio/wav"}, {"model", "whisper-1", "", ""}}, "b0");
    EXPECT_EQ(body,
              "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"utterance.wav\"\r\n"
              "Content-Type: audio/wav\r\n\r\nRIFF..\r\n"
              "--b0\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
              "--b0--\r\n");
    EXPECT_EQ(openai::parse_transcription(R"({"text":"Hello."})"), "Hello.");
    // A null text is told apart from an empty one: there is no value at all.
    EXPECT_EQ(openai::parse_transcription(R"({"text":null})"), std::nullopt);
    // A hundred opened and never closed arrays must give no value, not an exception.
    EXPECT_EQ(openai::parse_transcription(std::string(100, '[')), std::nullopt);
}

}  // namespace
}  // namespace zuvo::test
