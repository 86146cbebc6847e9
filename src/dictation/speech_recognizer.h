#pragma once
// The dictation engine: listens through a speech engine, hands phrases that address the assistant
// to the voice commands, and stores, counts, types and reports every other phrase. It reconnects
// by itself when the engine drops the connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/log_callback.h"
#include "core/serial_worker.h"
#include "core/settings.h"
#include "dictation/app_tracker.h"
#include "dictation/phrase_text.h"
#include "dictation/usage_message.h"
#include "dictation/voice_commands.h"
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
    // failed), with the reason as a sentence; not called for a stop.
    std::function<void(const std::string& reason)> on_listening_ended;
    // How the phrase writer retries and where unsaved phrases go.
    PhraseWriterOptions phrase_writer;
    // default: words.txt in the data folder
    std::optional<UserWords> user_words;
    // default: the spoken_punctuation setting
    std::optional<bool> spoken_punctuation;
};

class SpeechRecognizer {
public:
    // Throws when the engine needs a key and the speech-key slot is empty.
    explicit SpeechRecognizer(LogCallback callback, RecognizerParts parts = {});
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    void start(bool reset_retries = true);
    void stop();
    // Settings saved while the program runs: the engine, its addresses and keys and the audio input
    // are taken at the next start by the user (a listening period keeps what it began with), spoken
    // punctuation at once. Parts handed in at construction stay as they are.
    void use_settings(const Settings& s);

    void handle_result(const RecognitionEventArgs& event);
    void handle_cancellation(const CancellationEventArgs& event);
    void update_usage_display();

    // Voice commands.
    bool execute_command(const std::string& name, const std::optional<CommandArguments>& arguments);
    std::string get_selected_text_via_clipboard();
    // False when nothing is spoken (reported).
    bool speak_text(const std::string& text);

    bool is_running() const { return running.load(); }
    // Blocks until every dictated phrase so far is stored (true) or the time is up (false).
    // Phrases are stored on a writer thread of their own.
    bool wait_until_phrases_stored(std::chrono::milliseconds limit) { return phrase_writer_->wait_until_stored(limit); }
    // Ends the phrase writer now, for a program that must end without unwinding: every phrase not
    // stored goes to the unsaved file, and so does any later one.
    void close_phrase_writer();
    void set_writing_enabled(bool on) { writing_enabled.store(on); }
    void set_first_dictation_hook(std::function<void(int)> hook);
    // Replaces `on_listening_ended`; an empty hook removes it. Once this returns the old hook is
    // not running and will not be called again, so its owner may go.
    void set_listening_ended_hook(std::function<void(const std::string& reason)> hook);

    UsageStats usage_stats() const;
    int retry_count_value() const { return retry_count.load(); }
    const std::shared_ptr<Database>& database_handle() const { return database_; }
    bool has_synthesizer() const { return synthesizer() != nullptr; }
    const std::string& engine_name() const { return engine_name_; }

    std::atomic<bool> running{false};
    std::atomic<bool> writing_enabled{false};
    std::atomic<int> retry_count{0};
    const int max_retries = 5;

private:
    void report(const std::string& message) const;
    std::string starting_message() const;
    void start_listening(bool reset_retries, std::optional<uint64_t> retry_generation);
    void schedule_retry();
    void retry_loop();
    void type_phrase(const std::string& text);
    // The text the engine gave as it is typed and stored; empty when nothing is left of it.
    std::string shaped(const std::string& recognized) const;
    void listening_ended(const std::string& reason);
    // Made on first use: opening the speaker probes the sound system, which start-up need not wait for.
    Synthesizer* synthesizer() const;

    void take_pending_settings();

    LogCallback callback_;
    bool engine_injected_ = false;
    bool config_injected_ = false;
    std::mutex pending_mutex_;
    std::optional<Settings> pending_settings_;
    std::shared_ptr<Engine> engine_;
    std::string engine_name_;
    std::string engine_error_;
    std::shared_ptr<Keyboard> keyboard_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<AppTracker> app_tracker_;
    std::shared_ptr<Database> database_;
    SpeechConfig speech_config_;
    mutable std::once_flag synthesizer_once_;
    mutable std::unique_ptr<Synthesizer> synthesizer_;
    std::function<void(std::chrono::duration<double>)> sleep_;
    Clock clock_;
    std::chrono::milliseconds retry_wait_;

    std::mutex hook_mutex_;
    std::function<void(int)> on_first_dictation_;
    std::function<void(const std::string&)> on_listening_ended_;
    std::shared_ptr<PhraseWriter> phrase_writer_;
    // Lists the open applications for each phrase while it is typed; the writer stores the phrase
    // once its list is in. Its jobs hold the tracker and the writer themselves, so a slow listing
    // never holds up the recognizer's end.
    SerialWorker snapshots_{std::chrono::milliseconds(0)};

    // Guards the engine recognizer, which start (UI or reconnection thread) and stop replace.
    std::mutex recognizer_mutex_;
    std::unique_ptr<Recognizer> speech_recognizer_;
    // A stop is under way and the engine is handing over its last phrases.
    std::atomic<bool> finishing_{false};

    UserWords user_words_;
    std::atomic<bool> spoken_punctuation_{true};
    // Where typing stands in the listening period: whether the next phrase needs a space first.
    std::atomic<bool> typed_in_period_{false};
    std::atomic<bool> after_line_break_{false};

    mutable std::mutex stats_mutex_;
    UsageStats stats_;

    // Reconnection: one waiting thread; a stop or a newer request cancels a pending wait.
    std::mutex retry_mutex_;
    std::condition_variable retry_changed_;
    uint64_t retry_generation_ = 0;  // bumped by stop and by every request
    std::optional<std::pair<uint64_t, std::chrono::steady_clock::time_point>> retry_pending_;
    bool shutting_down_ = false;
    std::thread retry_thread_;
};

}  // namespace zuvo
