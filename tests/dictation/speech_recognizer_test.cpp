#include <gmock/gmock.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "core/settings.h"
#include "recognizer_fixture.h"
#include "store_helpers.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The report a phrase must produce, character for character. The time is passed in as text because
// it covers closed listening periods: while the first one is still open it reads 0:00:00.
std::string usage(int chars, int words, int calls, const std::string& time) {
    return "\n--- Usage Statistics ---\nCharacters typed: " + std::to_string(chars) +
           "\nWords typed: " + std::to_string(words) + "\nAPI calls: " + std::to_string(calls) +
           "\nTotal time: " + time + "\n----------------------";
}

TEST_F(RecognizerTest, DictatedPhraseIsStoredCountedTypedWordByWordAndReported) {
    std::vector<int> first_dictation;
    auto p = parts();
    p.on_first_dictation = [&](int words) { first_dictation.push_back(words); };
    auto& r = make(std::move(p));
    r.set_writing_enabled(true);
    r.start();
    EXPECT_THAT(take_messages(), ElementsAre("Starting Azure Speech Recognition...", "Ready to recognize speech"));

    ASSERT_TRUE(emit_recognized("hello   big\n world"));

    EXPECT_THAT(keyboard->calls(),
                ElementsAre("type:hello", "key:space", "type:big", "key:space", "type:world"));
    // A pause before the second and the third word, none before the first or after the last.
    EXPECT_THAT(keyboard->pauses(), ElementsAre(2u, 4u));
    // Stored and reported as typed: one space between words.
    EXPECT_THAT(take_messages(), ElementsAre("Recognized: hello big world", usage(15, 3, 1, "0:00:00")));
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_THAT(first_dictation, ElementsAre(3));

    auto [rows, total] = test::stored_phrases(*database);
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, "hello big world");
    EXPECT_EQ(rows[0].application_name, "Navigator, xterm");

    // The next phrase does not run into the one before; counters add up.
    ASSERT_TRUE(emit_recognized("Grüße"));
    EXPECT_EQ(keyboard->typed_text(), "hello big world Grüße");
    EXPECT_THAT(take_messages(), ElementsAre("Recognized: Grüße", usage(20, 4, 2, "0:00:00")));
    // The hook runs on the writer's thread and uses this test's vector.
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_THAT(first_dictation, ElementsAre(3, 1));
}

TEST_F(RecognizerTest, PhrasesAreSeparatedByOneSpaceWhereTheyWouldRunTogether) {
    auto p = parts();
    p.user_words = parse_user_words("zoo vo => Zuvo", nullptr);
    auto& r = make(std::move(p));
    r.set_writing_enabled(true);
    r.start();
    for (const char* phrase : {"Hello there.", "After command.", "comma and more", "Zoo vo, press enter", "new line",
                               "Next line."})
        ASSERT_TRUE(emit_recognized(phrase));
    // A sign starts with no space; a command's Return and a spoken line break are keys, after
    // which a line starts with no space.
    EXPECT_EQ(keyboard->typed_text(), "Hello there. After command., and more\n\nNext line.");
    const auto calls = keyboard->calls();
    EXPECT_THAT(std::vector<std::string>(calls.end() - 5, calls.end()),
                ElementsAre("key:enter", "key:enter", "type:Next", "key:space", "type:line."));
    r.stop();
    // A new listening period starts without a space.
    r.start();
    ASSERT_TRUE(emit_recognized("Fresh start."));
    EXPECT_EQ(keyboard->typed_text(), "Hello there. After command., and more\n\nNext line.Fresh start.");
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    auto [rows, total] = test::stored_phrases(*database);
    // The command is not stored, nor a line break alone: there is nothing to read in it.
    ASSERT_EQ(total, 5);
    std::vector<std::string> stored;
    for (const auto& row : rows) stored.push_back(row.speech_text);
    EXPECT_THAT(stored, ::testing::UnorderedElementsAre("Hello there.", "After command.", ", and more", "Next line.",
                                                        "Fresh start."));
}

TEST_F(RecognizerTest, WithWritingOffPhrasesAreStoredAndCountedButNotTyped) {
    auto& r = make();
    r.start();
    ASSERT_TRUE(emit_recognized("quiet note"));
    EXPECT_THAT(keyboard->calls(), IsEmpty());
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_EQ(test::stored_phrases(*database).second, 1);
    EXPECT_EQ(r.usage_stats().api_calls, 1);
}

TEST_F(RecognizerTest, BlankResultsAndResultsAfterStopChangeNothing) {
    auto& r = make();
    r.set_writing_enabled(true);
    r.start();
    take_messages();
    for (const char* blank : {"", "   ", " \n\t "}) ASSERT_TRUE(emit_recognized(blank));
    r.stop();
    RecognitionEventArgs late;
    late.result.text = "too late";
    r.handle_result(late);
    EXPECT_THAT(take_messages(), IsEmpty());
    EXPECT_THAT(keyboard->calls(), IsEmpty());
    EXPECT_EQ(test::stored_phrases(*database).second, 0);
    EXPECT_EQ(r.usage_stats().api_calls, 0);
}

// A service's text reaches nothing with its control characters: not the keys, the log or the store.
TEST_F(RecognizerTest, ControlCharactersOfAServiceAreNeitherTypedNorReportedNorStored) {
    auto& r = make();
    r.set_writing_enabled(true);
    r.start();
    take_messages();
    const std::string nul(1, '\0');
    ASSERT_TRUE(emit_recognized("ok \x1b[2J\x1b]0;PWNED\x07 bs\b\b nul" + nul + "end"));
    ASSERT_TRUE(emit_recognized("\x1b\x08\x7f"));  // nothing left of it
    const std::string clean = "ok [2J]0;PWNED bs nulend";
    EXPECT_EQ(keyboard->typed_text(), clean);
    for (const auto& call : keyboard->calls()) EXPECT_EQ(call.find_first_of("\x1b\b\x07" + nul), std::string::npos);
    EXPECT_EQ(take_messages().at(0), "Recognized: " + clean);
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    auto [rows, total] = test::stored_phrases(*database);
    ASSERT_EQ(total, 1);
    EXPECT_EQ(rows[0].speech_text, clean);

    ASSERT_TRUE(emit_canceled("the service said \x1b[2Jno"));
    EXPECT_THAT(take_messages(), ::testing::Contains("Cause: the service said [2Jno"));
}

TEST_F(RecognizerTest, CommandPhrasesActAndAreNeitherStoredNorCountedNorTyped) {
    struct Case {
        const char* phrase;
        const char* key_call;
        const char* report;
    } cases[] = {
        {"Zuvo, press enter.", "key:enter", "Command: Enter pressed"},
        {"zoo scroll up please", "scroll:600", "Command: Scrolled up"},
        {"zero scroll down", "scroll:-600", "Command: Scrolled down"},
    };
    auto& r = make();
    r.set_writing_enabled(true);
    r.start();
    take_messages();
    for (const auto& c : cases) {
        ASSERT_TRUE(emit_recognized(c.phrase));
        EXPECT_EQ(keyboard->calls().back(), c.key_call) << c.phrase;
        EXPECT_THAT(take_messages(), ElementsAre(c.report)) << c.phrase;
    }
    EXPECT_EQ(keyboard->calls().size(), 3u);
    EXPECT_EQ(test::stored_phrases(*database).second, 0);
    EXPECT_EQ(r.usage_stats().words_typed, 0);

    // The wake word without a command keyword is dictation, wake word included.
    ASSERT_TRUE(emit_recognized("Zuvo read"));
    EXPECT_EQ(keyboard->typed_text(), "\nZuvo read");  // after the Enter press
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_EQ(test::stored_phrases(*database).first.at(0).speech_text, "Zuvo read");
}

TEST_F(RecognizerTest, FailSafeDuringTypingLeavesThePhraseStoredAndCountedButNotReported) {
    auto& r = make();
    r.set_writing_enabled(true);
    r.start();
    take_messages();
    keyboard->fail_from_call(1, kFailsafeMessage);
    ASSERT_TRUE(emit_recognized("stopped midway"));
    EXPECT_THAT(take_messages(), ElementsAre(std::string("Error handling result: ") + kFailsafeMessage));
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_EQ(test::stored_phrases(*database).second, 1);
    EXPECT_EQ(r.usage_stats().api_calls, 1);
}

TEST_F(RecognizerTest, ListeningPeriodsAddUpOnlyWhenClosed) {
    auto& r = make();
    r.start();
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. They show up in the total once stop()
    // closes the period, and until then it stays at zero.
    advance(std::chrono::seconds(3725));
    EXPECT_EQ(r.usage_stats().total_time, std::chrono::seconds(0));
    r.stop();
    EXPECT_EQ(format_total_time(r.usage_stats().total_time), "1:02:05");
    EXPECT_FALSE(r.usage_stats().session_start);
    r.stop();  // stopping twice adds nothing
    r.start();
    // Exactly one more day: 86400 + 3725 seconds give "1 day, 1:02:05", so the total runs on over
    // periods and past 24 hours.
    advance(std::chrono::seconds(86400));
    r.stop();
    EXPECT_EQ(format_total_time(r.usage_stats().total_time), "1 day, 1:02:05");
}

TEST_F(RecognizerTest, SixCancellationsUseFiveReconnectionsThenListeningEnds) {
    std::vector<std::string> ended;
    auto p = parts();
    p.on_listening_ended = [&](const std::string& reason) { ended.push_back(reason); };
    auto& r = make(std::move(p));
    r.start();
    take_messages();
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(emit_canceled("connection lost"));
        ASSERT_TRUE(engine->wait_for_starts(n + 1));
        // The cause comes once with each cancellation, on a line of its own.
        EXPECT_THAT(take_messages(), ElementsAre("Recognition canceled: Canceled", "Cause: connection lost",
                                                 "Connection lost. Retrying in 0s... (Attempt " + std::to_string(n) + "/5)"));
        EXPECT_TRUE(r.is_running());
    }
    EXPECT_THAT(ended, IsEmpty());
    ASSERT_TRUE(emit_canceled("connection lost"));
    EXPECT_THAT(take_messages(), ElementsAre("Recognition canceled: Canceled", "Cause: connection lost",
                                             "Max retries reached. Please restart the application."));
    EXPECT_FALSE(r.is_running());
    EXPECT_EQ(engine->starts(), 6);
    // Whoever owns the recognizer learns that listening is over, once.
    EXPECT_THAT(ended, ElementsAre("the connection was lost 6 times and no reconnection is left"));

    // The user starts again: five reconnections are there again, and the period stays the one
    // opened by the first start.
    advance(std::chrono::seconds(100));
    r.start();
    EXPECT_EQ(r.retry_count_value(), 0);
    ASSERT_TRUE(emit_canceled());
    ASSERT_TRUE(engine->wait_for_starts(8));
    EXPECT_EQ(take_messages().back(), "Connection lost. Retrying in 0s... (Attempt 1/5)");
    advance(std::chrono::seconds(20));
    r.stop();
    EXPECT_EQ(r.usage_stats().total_time, std::chrono::seconds(120));
}

TEST_F(RecognizerTest, ARefusedKeyEndsListeningAtOnceNamingTheSetting) {
    std::vector<std::string> ended;
    auto p = parts();
    p.on_listening_ended = [&](const std::string& reason) { ended.push_back(reason); };
    p.config = SpeechConfig{};
    p.config->transcription_api_key = "sk-live-0123456789abcdef";
    auto& r = make(std::move(p));
    r.start();
    take_messages();
    const std::string cause = "The transcription service refused the key (Error code: 401 - Incorrect API key "
                              "provided: sk-live-0123456789abcdef): set transcription_api_key to a key the service "
                              "accepts.";
    ASSERT_TRUE(emit_canceled(cause, true));
    EXPECT_THAT(take_messages(),
                ElementsAre("Recognition canceled: Canceled",
                            "Cause: The transcription service refused the key (Error code: 401 - Incorrect API key "
                            "provided: [redacted]): set transcription_api_key to a key the service accepts.",
                            "Listening stopped: fix the setting named above and start again."));
    EXPECT_FALSE(r.is_running());
    EXPECT_EQ(engine->starts(), 1);  // no reconnection
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_THAT(ended[0], ::testing::HasSubstr("set transcription_api_key"));
    EXPECT_THAT(ended[0], Not(::testing::HasSubstr("0123456789abcdef")));
}

TEST_F(RecognizerTest, TheUserWordsReachTheEngineAsAHintAndTheCommandsAsReplacements) {
    auto p = parts();
    p.user_words = parse_user_words("Kestova\nNakamura\nzoo vo => Zuvo", nullptr);
    auto& r = make(std::move(p));
    r.set_writing_enabled(true);
    r.start();
    ASSERT_TRUE(engine->last_config());
    EXPECT_EQ(engine->last_config()->transcription_prompt, "Kestova, Nakamura");
    ASSERT_TRUE(emit_recognized("zoo vo scroll down"));
    EXPECT_THAT(keyboard->calls(), ElementsAre("scroll:-600"));
}

TEST_F(RecognizerTest, StopDuringTheReconnectionWaitCancelsIt) {
    auto p = parts();
    p.retry_wait = std::chrono::minutes(10);
    auto& r = make(std::move(p));
    r.start();
    ASSERT_TRUE(emit_canceled());
    // The message gives the wait that really follows.
    EXPECT_EQ(take_messages().back(), "Connection lost. Retrying in 600s... (Attempt 1/5)");
    r.stop();
    recognizer.reset();  // returns at once: the wait is cancelled, not sat out
    EXPECT_EQ(engine->starts(), 1);
    EXPECT_EQ(engine->recognizers_made(), 1);
}

TEST_F(RecognizerTest, AStartByTheUserOvertakesAReconnectionStillWaiting) {
    auto p = parts();
    p.retry_wait = std::chrono::milliseconds(100);
    auto& r = make(std::move(p));
    r.start();
    ASSERT_TRUE(emit_canceled());  // a reconnection now waits its turn
    r.start();                     // and the user starts again at once
    // Waiting for something not to happen: well past the reconnection's due time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(engine->recognizers_made(), 2);
    EXPECT_EQ(r.retry_count_value(), 0);
}

TEST_F(RecognizerTest, CancellationAfterStopOnlyReports) {
    auto& r = make();
    r.start();
    take_messages();
    // Built by hand to reach the handler after stop(). No cause is set, so a single line is
    // reported, and the retry count stays at zero because no reconnection is planned.
    CancellationEventArgs e;
    e.result.reason = ResultReason::Canceled;
    r.stop();
    r.handle_cancellation(e);
    EXPECT_THAT(take_messages(), ElementsAre("Recognition canceled: Canceled"));
    EXPECT_EQ(r.retry_count_value(), 0);
}

TEST_F(RecognizerTest, FailedStartsAreReportedAndEndListening) {
    std::vector<std::string> ended;
    auto p = parts();
    p.on_listening_ended = [&](const std::string& reason) {
        std::lock_guard lock(mutex);
        ended.push_back(reason);
    };
    auto& r = make(std::move(p));
    engine->fail_starts(1, "no network");
    EXPECT_THROW(r.start(), SpeechError);
    EXPECT_THAT(take_messages(), ElementsAre("Starting Azure Speech Recognition...",
                                             "Error initializing Azure Speech: no network"));
    EXPECT_FALSE(r.is_running());

    r.start();
    take_messages();
    engine->fail_starts(1, "still no network");
    ASSERT_TRUE(emit_canceled());
    // The reconnection runs on its own thread; its failure ends listening.
    for (int i = 0; i < 500 && all_messages().size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_THAT(take_messages(), ElementsAre("Recognition canceled: Canceled", "Cause: connection lost",
                                             "Connection lost. Retrying in 0s... (Attempt 1/5)",
                                             "Error initializing Azure Speech: still no network",
                                             "Retry failed: still no network"));
    EXPECT_FALSE(r.is_running());
    std::lock_guard lock(mutex);
    EXPECT_THAT(ended, ElementsAre("a reconnection failed: still no network"));
}

TEST_F(RecognizerTest, TheCauseOfACancellationNeverShowsTheKey) {
    const std::string key = "5f1c0a9e7b3d4c2a8e6f0b1d3c5a7e9f";
    auto p = parts();
    p.speech_key = key;
    auto& r = make(std::move(p));
    r.start();
    take_messages();
    ASSERT_TRUE(emit_canceled("HTTP 401 Unauthorized: key " + key + " refused (5f1c****7e9f)."));
    EXPECT_THAT(take_messages(), ElementsAre("Recognition canceled: Canceled",
                                             "Cause: HTTP 401 Unauthorized: key *** refused ([redacted]).",
                                             "Connection lost. Retrying in 0s... (Attempt 1/5)"));
    // A cancellation without a cause adds no line.
    ASSERT_TRUE(engine->wait_for_starts(2));
    ASSERT_TRUE(emit_canceled(""));
    EXPECT_THAT(take_messages(), ElementsAre("Recognition canceled: Canceled",
                                             "Connection lost. Retrying in 0s... (Attempt 2/5)"));
}

// A cancellation that arrives while the recognizer is being destroyed must not leave a
// reconnection thread behind: a joinable thread at destruction ends the process.
TEST_F(RecognizerTest, DestroyingTheRecognizerWhileACancellationArrivesSchedulesNoReconnection) {
    // Two flags hold the threads in step: in_handler says that the cancellation has got as far as
    // its message, and destroying lets it go on once this thread is about to destroy the
    // recognizer.
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool in_handler = false, destroying = false;
    auto p = parts();
    p.retry_wait = std::chrono::minutes(10);
    // Built without make() because the message callback has to block. It uses the locals above by
    // reference, so the recognizer must be gone before they are.
    recognizer = std::make_unique<SpeechRecognizer>(
        [&](const std::string& m) {
            // Other messages pass straight through. This one comes just before a reconnection
            // would be planned, which is the moment to hold.
            if (m.rfind("Connection lost", 0) != 0) return;
            std::unique_lock lock(gate_mutex);
            in_handler = true;
            gate.notify_all();
            gate.wait(lock, [&] { return destroying; });
            lock.unlock();
            // Hold on until the destruction is stopping the engine, past any point where it
            // could still wait for a reconnection thread.
            while (engine->listening()) std::this_thread::yield();
        },
        std::move(p));
    recognizer->start();
    // Needs a thread of its own: the call does not return while the callback is held, and this
    // thread is the one that lets it go.
    auto cancel = std::async(std::launch::async, [&] { return engine->emit_canceled(); });
    {
        std::unique_lock lock(gate_mutex);
        gate.wait(lock, [&] { return in_handler; });
        // Set before reset(), which keeps this thread busy while the engine stops; set after it,
        // the callback would never be let go and both threads would wait for each other.
        destroying = true;
        gate.notify_all();
    }
    recognizer.reset();
    EXPECT_TRUE(cancel.get());
    // No second recognizer was made. A reconnection planned in spite of the destruction would also
    // have ten minutes left to wait.
    EXPECT_EQ(engine->recognizers_made(), 1);
}

TEST_F(RecognizerTest, APhraseTheStoreRefusesIsStillTypedAndReportedAndEndsInTheUnsavedFile) {
    set_store_read_only(dir / "zuvo.db", true);
    auto& r = make();
    r.set_writing_enabled(true);
    r.start();
    take_messages();
    ASSERT_TRUE(emit_recognized("keep these words"));
    EXPECT_EQ(keyboard->typed_text(), "keep these words");
    EXPECT_FALSE(r.wait_until_phrases_stored(200ms));
    EXPECT_EQ(r.usage_stats().api_calls, 1);
    recognizer.reset();

    auto messages = take_messages();
    EXPECT_EQ(messages.at(0), "Recognized: keep these words");
    EXPECT_THAT(messages, ::testing::Contains("Phrase not stored yet (attempt to write a readonly database): "
                                              "\"keep these words\". It is kept and stored as soon as the store "
                                              "accepts it."));
    EXPECT_EQ(messages.back(), "1 phrase could not be stored in " + (dir / "zuvo.db").string() +
                                   " and was appended to " + (dir / "unsaved_phrases.txt").string() + ".");
    auto lines = read_lines(dir / "unsaved_phrases.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::EndsWith("\tNavigator, xterm\tkeep these words"));
}

TEST_F(RecognizerTest, ConstructionNeedsAKeyOnlyWhenTheEngineDoes) {
    auto p = parts();
    p.speech_key = "";
    try {
        // Passes a copy, so p is still whole after the failed construction and can be used again
        // below.
        make(p);
        ADD_FAILURE() << "built without a key";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("speech key is not set"), std::string::npos);
    }

    // The false says that this engine needs no key. The empty key stays in p, and construction now
    // succeeds.
    p.engine = std::make_shared<ScriptedEngine>("offline speech", false);
    auto& r = make(p);
    // Points the fixture at the engine in use, otherwise last_config() below would ask one that
    // was never started.
    engine = std::static_pointer_cast<ScriptedEngine>(p.engine);
    r.start();
    EXPECT_THAT(take_messages(), ElementsAre("Starting offline speech recognition...", "Ready to recognize speech"));
    EXPECT_EQ(engine->last_config()->speech_recognition_language, "en-US");
}

// The focused application copies its selection when it gets Ctrl+C. The commands' runner is
// driven directly where the recognizer would only pass the command on.
class SpeakSelectionTest : public RecognizerTest {
protected:
    void SetUp() override {
        clipboard->text = "previous";
        keyboard->on_call = [this](const std::string& call) {
            if (call == "combo:ctrl+c") clipboard->set_text(selection);
        };
    }
    void run(VoiceCommand command, int amount = 0) { runner.run(DetectedCommand{command, amount}, open_speaker); }

    std::string selection;
    CommandRunner::OpenSpeaker open_speaker = [this] { return engine->make_synthesizer(SpeechConfig{}); };
    CommandRunner runner{keyboard, clipboard, parts().sleep, [this](MessageEvent m) {
                             std::lock_guard lock(mutex);
                             messages.push_back(m.text);
                         }};
};

TEST_F(SpeakSelectionTest, SpeaksTheStrippedSelectionAndRestoresTheClipboard) {
    engine->set_synthesizer_available(true);
    auto& r = make();
    r.start();
    take_messages();
    selection = "  the selected words \n";
    ASSERT_TRUE(emit_recognized("Zuvo, read the selected text"));
    EXPECT_THAT(engine->spoken(), ElementsAre("the selected words"));
    EXPECT_THAT(take_messages(), ElementsAre("Command: Spoke selected text"));
    EXPECT_EQ(clipboard->text, "previous");
    EXPECT_THAT(sleeps, ElementsAre(0.15));
}

TEST_F(SpeakSelectionTest, WhereTheSystemKeepsTheSelectionNoKeyIsPressedAndTheClipboardStaysAlone) {
    engine->set_synthesizer_available(true);
    clipboard->selection = "  chosen words\n";
    run(VoiceCommand::speak_selection);
    EXPECT_THAT(engine->spoken(), ElementsAre("chosen words"));
    EXPECT_THAT(take_messages(), ElementsAre("Command: Spoke selected text"));
    EXPECT_THAT(keyboard->calls(), IsEmpty());  // no Ctrl+C: a terminal takes it as an interrupt
    EXPECT_THAT(clipboard->log, ElementsAre("selection"));
    EXPECT_EQ(clipboard->text, "previous");
    EXPECT_THAT(sleeps, IsEmpty());
}

TEST_F(SpeakSelectionTest, TheSpeakerIsOpenedWhenFirstNeededNotAtConstruction) {
    auto& r = make();  // no speaker yet: opening it now would fail
    engine->set_synthesizer_available(true);
    r.start();
    take_messages();
    selection = "words";
    ASSERT_TRUE(emit_recognized("Zuvo, read the selected text"));
    EXPECT_THAT(engine->spoken(), ElementsAre("words"));
    EXPECT_THAT(take_messages(), ElementsAre("Command: Spoke selected text"));
}

TEST_F(SpeakSelectionTest, EmptySelectionAndMissingSynthesizerAreReported) {
    selection = "   ";
    run(VoiceCommand::speak_selection);
    EXPECT_THAT(take_messages(), ElementsAre("Command: No selected text to speak"));
    EXPECT_EQ(clipboard->text, "previous");

    selection = "words";
    run(VoiceCommand::speak_selection);
    EXPECT_THAT(take_messages(), ElementsAre("Speech synthesizer unavailable", "Command: Selected text not spoken"));
}

TEST_F(SpeakSelectionTest, FailuresAreReportedAndTheClipboardIsPutBack) {
    clipboard->get_error = "Cannot start 'xclip': No such file or directory";
    run(VoiceCommand::speak_selection);
    EXPECT_THAT(take_messages(), ElementsAre("Error executing command 'speak_selection': Cannot start 'xclip': "
                                             "No such file or directory"));
    EXPECT_THAT(keyboard->calls(), IsEmpty());  // a failed first read presses nothing
    EXPECT_THAT(clipboard->log, ElementsAre("get"));

    clipboard->get_error.reset();
    clipboard->log.clear();
    keyboard->set_pointer_in_corner(true);
    run(VoiceCommand::speak_selection);
    EXPECT_THAT(take_messages(),
                ElementsAre(std::string("Error executing command 'speak_selection': ") + kFailsafeMessage));
    EXPECT_THAT(clipboard->log, ElementsAre("get", "set:previous"));

    // Any command's failure is reported the same way.
    run(VoiceCommand::scroll_down, kDefaultScrollAmount);
    EXPECT_THAT(take_messages(),
                ElementsAre(std::string("Error executing command 'scroll_down': ") + kFailsafeMessage));
}

TEST_F(SpeakSelectionTest, ScrollingGoesByTheAmountDetected) {
    runner.run(*detect_command("zuvo scroll up"));
    run(VoiceCommand::scroll_down, 240);
    EXPECT_THAT(keyboard->calls(), ElementsAre("scroll:600", "scroll:-240"));
}

}  // namespace
}  // namespace zuvo::test

namespace zuvo::test {
namespace {

// The engine named by the settings, as start-up builds it.
class EngineFromSettingsTest : public RecognizerTest {
protected:
    // Installs the settings first, because a recognizer given no engine builds one from them. The
    // audio file does not exist, so a start that gets as far as opening it fails in a known way
    // instead of listening to a microphone.
    RecognizerParts parts_without_engine(const std::string& engine_name, const std::string& key) {
        Settings s;
        s.speech_engine = engine_name;
        s.audio_input = (dir / "missing.wav").string();
        install_settings(s);
        auto p = parts();
        p.engine.reset();
        p.speech_key = key;
        return p;
    }
};

TEST_F(EngineFromSettingsTest, AnEngineThatIsNotBuiltFailsAtStartWithAClearError) {
    // The key is enough for construction to succeed; the engine's absence comes out when listening
    // starts, after the first message.
    auto& r = make(parts_without_engine("azure", "a-key"));
    EXPECT_THROW(r.start(), SpeechError);
    auto messages = take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Starting Azure Speech Recognition...");
    // rfind with position 0 looks at the beginning only, so this is a test for a prefix.
    EXPECT_EQ(messages[1].rfind("Error initializing Azure Speech: ", 0), 0u) << messages[1];
    EXPECT_THAT(messages[1], Not(::testing::HasSubstr("a-key")));
    EXPECT_FALSE(r.is_running());
}

TEST_F(EngineFromSettingsTest, ARegionThatIsNotARegionNameIsRefusedBeforeAnythingIsSent) {
    // Each value holds something besides letters and digits: a dot and a slash, a dot alone, and a
    // hyphen.
    for (const std::string region : {"evil.example/x", "evil.example", "east-us"}) {
        SCOPED_TRACE(region);
        auto p = parts_without_engine("azure", "a-key");
        // Changes a copy of the installed settings, so the engine name and the missing audio file
        // set by the helper stay in force. This has to happen before make(), which reads them.
        Settings s = settings();
        s.speech_region = region;
        install_settings(s);
        auto& r = make(std::move(p));
        EXPECT_THROW(r.start(), SpeechError);
        auto messages = take_messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1], "Error initializing Azure Speech: The speech_region setting is not a region name: "
                               "use only letters and digits, such as eastus or westeurope.");
    }
}

TEST_F(EngineFromSettingsTest, TheOfflineEngineNeedsNoKeyAndNamesTheAudioProblem) {
    auto& r = make(parts_without_engine("local", ""));
    EXPECT_THROW(r.start(), SpeechError);
    auto messages = take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Starting offline speech recognition...");
    EXPECT_THAT(messages[1], ::testing::StartsWith("Error initializing offline speech: Cannot read the audio file '"));
}

TEST_F(EngineFromSettingsTest, AutoPicksAzureWithAKeyTheTranscriptionServiceWithItsAddressElseOffline) {
    {
        auto& r = make(parts_without_engine("auto", "a-key"));
        EXPECT_EQ(r.engine_name(), "Azure Speech");
    }
    {
        // A key made of blanks counts as no key, so the choice falls to the offline engine.
        auto& r = make(parts_without_engine("auto", " "));
        EXPECT_EQ(r.engine_name(), "offline speech");
        EXPECT_THROW(r.start(), SpeechError);  // the audio file is missing
        EXPECT_EQ(take_messages().at(0), "Starting offline speech recognition...");
    }
    {
        auto p = parts_without_engine("auto", "");
        Settings s = settings();
        // An address alone, without any key, is enough for the transcription service to be chosen
        // ahead of the offline engine.
        s.transcription_base_url = "http://127.0.0.1:9/v1";
        install_settings(s);
        auto& r = make(std::move(p));
        EXPECT_EQ(r.engine_name(), "transcription service");
        EXPECT_THROW(r.start(), SpeechError);  // the audio file is missing
        EXPECT_EQ(take_messages().at(0), "Starting transcription service recognition...");
    }
    // Naming the cloud engine without a key still stops construction with the clear error.
    try {
        make(parts_without_engine("azure", ""));
        ADD_FAILURE() << "built without a key";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("speech key is not set"));
    }
}

}  // namespace
}  // namespace zuvo::test

namespace zuvo::test {
namespace {

// Runs the fake's listing programs only once the test lets them go, as a listing that takes its time.
class HeldRunner : public ProgramRunner {
public:
    // Shares the fixture's runner, so the listing gives the usual two windows once it is let go.
    explicit HeldRunner(std::shared_ptr<FakeRunner> inner) : inner_(std::move(inner)) {}
    RunResult run(const std::vector<std::string>& argv, const RunOptions& options) override {
        if (!argv.empty() && argv[0] == "which") return inner_->run(argv, options);  // the tracker's own set-up
        {
            std::unique_lock lock(mutex_);
            // Counted under the lock and announced before waiting, so a test can be sure that a
            // listing is really under way.
            ++entered_;
            changed_.notify_all();
            // The flag is tested before each wait, so listings that begin after release() go
            // straight through.
            changed_.wait(lock, [&] { return released_; });
        }
        // Runs after the lock has been given up, so a slow program would not hold up release() or
        // another listing.
        return inner_->run(argv, options);
    }
    bool wait_until_entered() {
        std::unique_lock lock(mutex_);
        // Gives up after 10 seconds and returns false, which fails the test instead of hanging it.
        return changed_.wait_for(lock, 10s, [&] { return entered_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Never set back: once let go, the runner stays open for the rest of the test.
        released_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<FakeRunner> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

TEST_F(RecognizerTest, TypingDoesNotWaitForTheOpenApplicationsAndTheRowStillNamesThem) {
    auto held = std::make_shared<HeldRunner>(runner);
    struct Release {
        HeldRunner& r;
        ~Release() { r.release(); }
    } release_at_end{*held};
    auto p = parts();
    p.app_tracker = std::make_shared<AppTracker>(make_x11_application_list(held, processes));
    auto& r = make(std::move(p));
    r.set_writing_enabled(true);
    r.start();
    const TimePoint spoken_at = now;

    auto first = std::async(std::launch::async, [&] { return emit_recognized("hello world"); });
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "typing waited for the application list";
    ASSERT_TRUE(first.get());
    EXPECT_EQ(keyboard->typed_text(), "hello world");
    // The list is being made meanwhile; the phrase waits for it, and so does the next one.
    ASSERT_TRUE(held->wait_until_entered());
    advance(5s);
    ASSERT_TRUE(emit_recognized("second phrase"));
    EXPECT_EQ(keyboard->typed_text(), "hello world second phrase");
    EXPECT_EQ(test::stored_phrases(*database).second, 0);

    held->release();
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    auto [rows, total] = test::stored_phrases(*database);
    ASSERT_EQ(total, 2);
    // Newest first; each row keeps the time it was spoken and the applications then open.
    EXPECT_EQ(rows[1].speech_text, "hello world");
    EXPECT_EQ(rows[1].timestamp, format_store_timestamp(spoken_at));
    EXPECT_EQ(rows[1].application_name, "Navigator, xterm");
    EXPECT_EQ(rows[0].speech_text, "second phrase");
    EXPECT_EQ(rows[0].timestamp, format_store_timestamp(spoken_at + 5s));
    EXPECT_EQ(rows[0].application_name, "Navigator, xterm");
}

// Types only once the test lets it, as a typing tool that takes its time over a phrase.
class HeldKeyboard : public FakeKeyboard {
public:
    void type_actions(const KeyActions& actions) override {
        {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        FakeKeyboard::type_actions(actions);
    }
    bool wait_until_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

TEST_F(RecognizerTest, AKeyboardStillTypingHoldsUpNeitherTheEngineNorTheNextPhrase) {
    auto held = std::make_shared<HeldKeyboard>();
    struct Release {
        HeldKeyboard& k;
        ~Release() { k.release(); }
    } release_at_end{*held};
    auto p = parts();
    p.keyboard = held;
    auto& r = make(std::move(p));
    r.set_writing_enabled(true);
    r.start();
    take_messages();

    // The engine's thread hands both phrases over while the first is still being typed.
    auto delivered = std::async(std::launch::async, [&] {
        return engine->emit_recognized("first phrase") && engine->emit_recognized("second phrase");
    });
    ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready) << "the engine waited for the keyboard";
    ASSERT_TRUE(delivered.get());
    ASSERT_TRUE(held->wait_until_entered());
    // Both are handled meanwhile: stored and counted.
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_EQ(test::stored_phrases(*database).second, 2);
    EXPECT_EQ(r.usage_stats().api_calls, 2);
    EXPECT_EQ(held->typed_text(), "");
    // The log says each phrase once it is typed, in order.
    EXPECT_THAT(all_messages(), IsEmpty());

    held->release();
    r.wait_until_handled();
    EXPECT_EQ(held->typed_text(), "first phrase second phrase");
    EXPECT_THAT(take_messages(), ElementsAre("Recognized: first phrase", usage(12, 2, 1, "0:00:00"),
                                             "Recognized: second phrase", usage(25, 4, 2, "0:00:00")));
}

using ::testing::Contains;
using ::testing::HasSubstr;

// Settings saved in the settings window: the listening period under way keeps what it began with,
// the next start by the user takes the new audio input and engine.
TEST_F(RecognizerTest, SavedSettingsReachTheNextStartNotThePeriodUnderWay) {
    RecognizerParts p = parts();
    p.engine = nullptr;  // built from the settings
    Settings local;
    local.speech_engine = "local";
    install_settings(local);
    auto& r = make(p);
    EXPECT_EQ(r.engine_name(), "offline speech");

    Settings next;
    next.speech_engine = "azure";  // and no key
    next.audio_input = "/nowhere/speech.wav";
    r.use_settings(next);
    // The new settings are kept for later: the engine in use changes with the next start, not with
    // this call.
    EXPECT_EQ(r.engine_name(), "offline speech");
    EXPECT_THROW(r.start(), std::exception);
    // The start failed for want of a key, yet it had already changed over to the engine named in
    // the new settings.
    EXPECT_EQ(r.engine_name(), "Azure Speech");
    EXPECT_THAT(take_messages(), Contains(HasSubstr("The speech key is not set")));

    // With the scripted engine, the audio input reaches the next start's configuration.
    auto& scripted = make();
    scripted.start();
    Settings wav;
    wav.audio_input = "/tmp/speech.wav";
    scripted.use_settings(wav);
    // The configuration handed over at the last start is still the old one; the stop and start
    // below bring in the new audio input.
    EXPECT_NE(engine->last_config()->audio_input, "/tmp/speech.wav");
    scripted.stop();
    scripted.start();
    EXPECT_EQ(engine->last_config()->audio_input, "/tmp/speech.wav");
    scripted.stop();
    // Installed settings are shared by the whole process, so the defaults are put back for the
    // tests that follow.
    install_settings(Settings{});
}

// Push-to-talk on the real offline engine and a recording played as a microphone: the held
// speech is typed once the key is let go, not at the silence after it; the key's repeats, and the
// toggle while it is held, change nothing; toggle-listening takes the input and gives it back.
TEST_F(RecognizerTest, AHeldKeyDictatesOneUtteranceTypedOnlyAfterTheRelease) {
    auto p = parts();
    p.engine = std::shared_ptr<Engine>(make_engine("local"));
    SpeechConfig config;
    config.audio_input = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
    p.config = config;
    auto& r = make(std::move(p));
    r.set_writing_enabled(true);
    r.set_push_to_talk(true);
    ASSERT_TRUE(r.push_to_talk_ready()) << ::testing::PrintToString(all_messages());
    const auto opened = std::chrono::steady_clock::now();

    r.push_to_talk_pressed();
    std::this_thread::sleep_for(300ms);
    r.push_to_talk_pressed();  // auto-repeat
    r.start();                 // the toggle while the key is held
    EXPECT_FALSE(r.is_running());
    // The recording (3.3 s) is over and a second of silence has passed, which would end a phrase.
    std::this_thread::sleep_until(opened + 4500ms);
    r.wait_until_handled();
    EXPECT_THAT(keyboard->calls(), IsEmpty()) << "typed before the release";

    r.push_to_talk_released();
    for (auto until = std::chrono::steady_clock::now() + 30s;
         keyboard->typed_text().empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_THAT(keyboard->typed_text(), ::testing::HasSubstr("made"));
    r.wait_until_handled();
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_EQ(test::stored_phrases(*database).second, 1);

    // Toggle-listening takes the input; the key does nothing meanwhile; a stop gives it back.
    r.start();
    EXPECT_TRUE(r.is_running());
    EXPECT_FALSE(r.push_to_talk_ready());
    r.push_to_talk_pressed();
    r.push_to_talk_released();
    r.stop();
    EXPECT_TRUE(r.push_to_talk_ready());
    r.set_push_to_talk(false);
    EXPECT_FALSE(r.push_to_talk_ready());
}

// The cues sound at a start and a stop of listening and at a push-to-talk press and release; a
// press too short still ends with the stop cue, so that the user hears the key was let go.
TEST_F(RecognizerTest, ListeningCuesSoundAtEachStartAndStopAndOnlyWhileTheSettingIsOn) {
    struct Sink : AudioSink {
        std::shared_ptr<std::vector<std::vector<int16_t>>> played;
        std::shared_ptr<std::mutex> mutex;
        void play(std::vector<int16_t> samples, int) override {
            std::lock_guard lock(*mutex);
            played->push_back(std::move(samples));
        }
        void wait_idle() override {}
    };
    auto played = std::make_shared<std::vector<std::vector<int16_t>>>();
    auto played_mutex = std::make_shared<std::mutex>();
    auto p = parts();
    p.cues = std::make_shared<ListeningCues>([played, played_mutex] {
        auto sink = std::make_unique<Sink>();
        sink->played = played;
        sink->mutex = played_mutex;
        return sink;
    });
    auto count = [&] {
        std::lock_guard lock(*played_mutex);
        return played->size();
    };
    auto& r = make(std::move(p));
    r.start();
    r.stop();
    for (auto until = std::chrono::steady_clock::now() + 5s; count() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(count(), 2u);
    {
        std::lock_guard lock(*played_mutex);
        EXPECT_EQ((*played)[0], cue_samples(true, 22050));
        EXPECT_EQ((*played)[1], cue_samples(false, 22050));
        EXPECT_NE((*played)[0], (*played)[1]);
    }

    r.set_push_to_talk(true);
    r.push_to_talk_pressed();
    r.push_to_talk_released();  // too short: dropped, and the stop cue says the key was let go
    for (auto until = std::chrono::steady_clock::now() + 5s; count() < 4 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count(), 4u);

    Settings quiet;
    quiet.listening_cues = "off";
    r.use_settings(quiet);
    r.set_push_to_talk(false);
    r.start();
    r.stop();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(), 4u);
}

}  // namespace
}  // namespace zuvo::test
