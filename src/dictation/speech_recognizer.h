#pragma once
// The dictation engine: listens through a speech engine, hands phrases that address the assistant
// to the voice commands, and stores, counts, types and reports every other phrase. It reconnects
// by itself when the engine drops the connection.
//
// Threads. All of the recognizer's state belongs to its worker thread: the engine's results and
// cancellations, start, stop, settings changes and the reconnection's wait run there, one at a time
// and in the order they came. The engine's delivery thread only posts to it, so the engine's next
// request never waits for this side. What acts on the desktop (typing a phrase, a command's keys,
// the clipboard and the speaker) and the events out of the core run on a second thread, the output
// thread, in the order the worker hands them over: a slow keyboard holds up neither the worker nor
// the engine, and the events keep the order of what happened. Other threads read only the flags
// published for them (is_running, writing_enabled, retry_count_value).
//
// The public methods may be called from any thread. Those that act or report return once that is
// done and its events are out; called from the event function (on the output thread) they return
// once it is done, and its events follow the one being handled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/log_callback.h"
#include "core/serial_worker.h"
#include "core/settings.h"
#include "dictation/app_tracker.h"
#include "dictation/command_runner.h"
#include "dictation/events.h"
#include "dictation/phrase_text.h"
#include "dictation/push_to_talk.h"
#include "dictation/usage_message.h"
#include "dictation/voice_commands.h"
#include "speech/cues.h"
#include "speech/engine.h"
#include "store/database.h"
#include "store/phrase_writer.h"

namespace zuvo {

class Keyboard;
class Clipboard;

// Runs of non-whitespace.
std::vector<std::string> split_words(const std::string& text);

// Everything the recognizer works with. The store, keyboard, clipboard and tracker are required
// (the composition root, src/app/services.h, builds them); the rest left empty is taken from the
// process-wide settings.
struct RecognizerParts {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<AppTracker> app_tracker;
    std::shared_ptr<Database> database;
    std::optional<std::string> speech_key;  // default: the speech-key slot
    std::optional<SpeechConfig> config;  // default: from settings and the key
    std::function<void(std::chrono::duration<double>)> sleep;  // default: the real one
    Clock clock;  // default: the system clock
    // How long a reconnection waits before it starts again.
    std::chrono::milliseconds retry_wait{1000};
    // Called with each dictated phrase's word count (the analytics client sends it once).
    std::function<void(int word_count)> on_first_dictation;
    // Called once each time listening ends by itself (reconnections used up or a reconnection
    // failed), with the reason as a sentence; not called for a stop. On the output thread, after
    // the event function has had the ListeningEndedEvent.
    std::function<void(const std::string& reason)> on_listening_ended;
    // How the phrase writer retries and where unsaved phrases go.
    PhraseWriterOptions phrase_writer;
    // default: words.txt in the data folder
    std::optional<UserWords> user_words;
    // default: the spoken_punctuation setting
    std::optional<bool> spoken_punctuation;
    // The sounds at the start and the end of listening; none when empty. Played while the
    // listening_cues setting is on.
    std::shared_ptr<ListeningCues> cues;
};

class SpeechRecognizer {
public:
    // `events` is called on the output thread with every event, one at a time, in order. Throws
    // when the engine needs a key and the speech-key slot is empty.
    SpeechRecognizer(DictationEvents events, RecognizerParts parts);
    // For a receiver of the log's lines only: each event's line goes to `log`.
    explicit SpeechRecognizer(LogCallback log, RecognizerParts parts = {});
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    void start(bool reset_retries = true);
    void stop();
    // Settings saved while the program runs: the engine, its addresses and keys and the audio input
    // are taken at the next start by the user (a listening period keeps what it began with), spoken
    // punctuation and the listening cues at once. Parts handed in at construction stay as they are. Does not wait.
    void use_settings(const Settings& s);

    // Push-to-talk. On: the engine and the input are opened now, ahead of the first press, and again
    // whenever toggle-listening ends, so that a press listens at once; off closes them. A press
    // while toggle-listening runs is ignored, as is a start while the key is held. pressed and
    // released are for the shortcut listener and do not wait.
    void set_push_to_talk(bool on);
    void push_to_talk_pressed();
    void push_to_talk_released();
    // Replaces the listening cues (empty: none).
    void set_listening_cues(std::shared_ptr<ListeningCues> cues);
    // Whether the push-to-talk input is open, waiting for a press.
    bool push_to_talk_ready() const;

    // What the engine's delivery thread posts, for a caller that has a result or a cancellation
    // of its own: returns once it is handled, typed and reported.
    void handle_result(const RecognitionEventArgs& event);
    void handle_cancellation(const CancellationEventArgs& event);

    bool is_running() const { return running_.load(); }
    // Blocks until every dictated phrase so far is stored (true) or the time is up (false).
    // Phrases are stored on a writer thread of their own.
    bool wait_until_phrases_stored(std::chrono::milliseconds limit) { return phrase_writer_->wait_until_stored(limit); }
    // Ends the phrase writer now, for a program that must end without unwinding: every phrase not
    // stored goes to the unsaved file, and so does any later one.
    void close_phrase_writer();
    void set_writing_enabled(bool on);
    bool writing_enabled() const { return writing_enabled_published_.load(); }
    void set_first_dictation_hook(std::function<void(int)> hook);
    // Replaces `on_listening_ended`; an empty hook removes it. Once this returns the old hook is
    // not running and will not be called again, so its owner may go.
    void set_listening_ended_hook(std::function<void(const std::string& reason)> hook);

    // The counters as the worker has them (a phrase still being typed is counted).
    UsageStats usage_stats() const;
    int retry_count_value() const { return retry_count_published_.load(); }
    const std::shared_ptr<Database>& database_handle() const { return database_; }
    std::string engine_name() const;
    // Blocks until everything posted so far (by the engine too) is handled, typed and reported.
    void wait_until_handled() const;

    const int max_retries = 5;

private:
    // Runs `job` on the worker and waits for it and, unless told not to, for the output it handed
    // over; rethrows what `job` threw. On the worker it runs at once; on the output thread the
    // output is not waited for.
    void call(std::function<void()> job, bool wait_for_output = true) const;
    // Queues a job on the worker; false once the worker is stopping.
    bool post(std::function<void()> job) const;

    // Worker thread only, from here on.
    void publish(DictationEvent event);
    void report(MessageLevel level, std::string text) { publish(MessageEvent{level, std::move(text)}); }
    std::string starting_message() const;
    void start_listening(bool reset_retries, bool by_user);
    void stop_listening();
    void schedule_retry();
    void retry_when_due(uint64_t generation, std::chrono::steady_clock::time_point due);
    void take_result(uint64_t session, const RecognitionEventArgs& event);
    void take_cancellation(const CancellationEventArgs& event);
    // The text the engine gave as it is typed and stored; empty when nothing is left of it.
    std::string shaped(const std::string& recognized) const;
    void take_pending_settings();
    void set_running(bool on);

    // Push-to-talk, on the worker.
    void push_to_talk(PushToTalkInput input);
    void open_held_input();
    void close_held_input();

    // Output thread only.
    void deliver(const DictationEvent& event);

    DictationEvents events_;
    std::shared_ptr<Database> database_;
    std::shared_ptr<PhraseWriter> phrase_writer_;

    // The worker's state.
    bool engine_injected_ = false;
    bool config_injected_ = false;
    std::optional<Settings> pending_settings_;
    std::shared_ptr<Engine> engine_;
    std::string engine_name_;
    std::string engine_error_;
    std::shared_ptr<Keyboard> keyboard_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<AppTracker> app_tracker_;
    SpeechConfig speech_config_;
    Clock clock_;
    std::chrono::milliseconds retry_wait_;
    std::function<void(int)> on_first_dictation_;
    std::unique_ptr<Recognizer> speech_recognizer_;
    uint64_t session_ = 0;  // bumped by every engine recognizer made
    bool running_here_ = false;
    // A stop is under way: the stopped session's last phrases, delivered during the stop, are
    // still taken.
    std::optional<uint64_t> finishing_session_;
    bool writing_enabled_ = false;
    int retry_count_ = 0;
    uint64_t retry_generation_ = 0;  // bumped by a start, a stop and every reconnection scheduled
    UserWords user_words_;
    bool spoken_punctuation_ = true;
    std::shared_ptr<ListeningCues> cues_;
    bool cues_on_ = true;
    // Where typing stands in the listening period: whether the next phrase needs a space first.
    bool typed_in_period_ = false;
    bool after_line_break_ = false;
    UsageStats stats_;
    // Push-to-talk: whether it is on, its decisions' state, and the engine recognizer that holds
    // the input open between presses, with its session number.
    bool push_to_talk_on_ = false;
    PushToTalkState push_to_talk_;
    std::unique_ptr<Recognizer> held_recognizer_;
    uint64_t held_session_ = 0;

    // The output thread's state.
    std::unique_ptr<CommandRunner> commands_;
    std::function<void(const std::string&)> on_listening_ended_;

    // Published by the worker for other threads.
    std::atomic<bool> running_{false};
    std::atomic<bool> writing_enabled_published_{false};
    std::atomic<int> retry_count_published_{0};

    // Wakes a reconnection's wait on the worker when another job arrives or the recognizer goes.
    mutable std::mutex wake_mutex_;
    mutable std::condition_variable wake_;
    mutable int waiting_jobs_ = 0;  // posted and not yet begun
    bool closing_ = false;

    // Lists the open applications for each phrase while it is typed; the writer stores the phrase
    // once its list is in. Its jobs hold the tracker and the writer themselves, so a slow listing
    // never holds up the recognizer's end.
    SerialWorker snapshots_{std::chrono::milliseconds(0)};
    // Declared last: they stop first, before anything their jobs use.
    mutable SerialWorker output_;
    mutable SerialWorker worker_;
};

}  // namespace zuvo
