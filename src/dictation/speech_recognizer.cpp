#include "dictation/speech_recognizer.h"

#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/settings.h"
#include "base/text.h"
#include "core/web_text.h"
#include "platform/factories.h"
#include "platform/keyboard.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// The input is silent while the start cue plays: the cue, the speaker's latency and a margin.
constexpr auto kInputMutedForCue = kCueLength + 80ms;
// The stop cue waits out the held utterance's tail (60 ms, read in 20 ms steps).
constexpr auto kStopCueDelay = 120ms;

// A broken words file reports this many lines, then how many more.
constexpr size_t kMaxReportedProblems = 10;

// A wait in seconds as the retry message gives it: "1s", "1.5s", "0.25s".
std::string seconds_text(std::chrono::milliseconds wait) {
    std::string text = std::to_string(wait.count() / 1000);
    if (const auto ms = wait.count() % 1000) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms));
        std::string f = fraction;
        while (f.back() == '0') f.pop_back();
        text += f;
    }
    return text + "s";
}

// The name an engine's reports use; an engine that could not be made is named after the setting.
std::string display_name_for(const std::string& setting) {
    if (auto engine = speech_engine_from_string(setting)) return engine_info(*engine).report_name;
    return setting;
}

constexpr const char* kNoSpeechKey =
    "The speech key is not set: put speech_key in settings.ini or set ZUVO_SPEECH_KEY.";

// The services' addresses and keys as the settings give them; the audio input is set apart, since
// it follows the settings even where the rest of the configuration was given.
void take_services(SpeechConfig& c, const Settings& s, const std::string& speech_key) {
    c.subscription_key = speech_key;
    c.region = s.speech_region;
    // Empty addresses are the region's own; the engine checks that the region is a name.
    c.endpoint = s.speech_endpoint;
    c.tts_endpoint = s.tts_endpoint;
    c.transcription_base_url = s.effective_transcription_base_url();
    c.transcription_api_key = s.transcription_api_key;
    c.transcription_model = s.transcription_model;
    c.transcription_language = s.transcription_language;
    c.whisper_model = s.whisper_model;
}

}  // namespace

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_ascii_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

SpeechRecognizer::SpeechRecognizer(LogCallback log, RecognizerParts parts)
    : SpeechRecognizer(log_lines_to(std::move(log)), std::move(parts)) {}

SpeechRecognizer::SpeechRecognizer(DictationEvents events, RecognizerParts parts)
    : events_(std::move(events)),
      retry_wait_(parts.retry_wait),
      on_first_dictation_(std::move(parts.on_first_dictation)),
      on_listening_ended_(std::move(parts.on_listening_ended)) {
    // The composition root hands every part in; the recognizer builds none of its own.
    if (!parts.database || !parts.keyboard || !parts.clipboard || !parts.app_tracker)
        throw std::invalid_argument("SpeechRecognizer needs a store, a keyboard, a clipboard and a tracker");
    database_ = parts.database;
    app_tracker_ = parts.app_tracker;

    std::string key = parts.speech_key ? *parts.speech_key : settings().speech_key;
    // "auto" picks the cloud engine when there is a key to use it with, the offline one otherwise.
    const std::string engine_setting =
        choose_speech_engine(settings().speech_engine, key, settings().transcription_base_url, settings().whisper_model);

    // An engine that cannot be made here fails at start, where the user sees the report.
    std::string engine_error;
    engine_ = parts.engine;
    engine_injected_ = parts.engine != nullptr;
    config_injected_ = parts.config.has_value();
    if (!engine_) {
        try {
            engine_ = make_engine(engine_setting);
        } catch (const std::exception& e) {
            engine_error = e.what();
        }
    }
    engine_name_ = engine_ ? engine_->display_name() : display_name_for(engine_setting);
    engine_error_ = engine_error;

    bool needs_key = engine_ ? engine_->needs_key() : speech_engine_from_string(engine_setting) != SpeechEngine::local;
    if (needs_key && is_blank(key))
        throw std::runtime_error(kNoSpeechKey);

    if (parts.config) {
        speech_config_ = *parts.config;
    } else {
        take_services(speech_config_, settings(), key);
        speech_config_.audio_input = settings().audio_input;
    }
    speech_config_.speech_recognition_language = "en-US";

    if (parts.user_words) {
        user_words_ = std::move(*parts.user_words);
    } else {
        std::vector<std::string> problems;
        try {
            user_words_ = load_user_words(store_dir() / "words.txt", &problems);
        } catch (const std::exception& e) {
            problems.push_back(std::string("words.txt could not be read: ") + e.what());
        }
        for (size_t i = 0; i < problems.size() && i < kMaxReportedProblems; ++i)
            report(MessageLevel::warning, "Warning: " + problems[i]);
        if (problems.size() > kMaxReportedProblems)
            report(MessageLevel::warning,
                   "Warning: words.txt: and " + std::to_string(problems.size() - kMaxReportedProblems) + " more");
    }
    spoken_punctuation_ = parts.spoken_punctuation.value_or(settings().spoken_punctuation_on());
    cues_ = std::move(parts.cues);
    cues_on_ = settings().listening_cues_on();
    if (speech_config_.transcription_prompt.empty())
        speech_config_.transcription_prompt = vocabulary_hint(user_words_.vocabulary);

    keyboard_ = parts.keyboard;
    clipboard_ = parts.clipboard;
    auto sleep = parts.sleep ? parts.sleep : [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); };
    clock_ = parts.clock ? parts.clock : system_clock();
    commands_ = std::make_unique<CommandRunner>(keyboard_, clipboard_, std::move(sleep),
                                                [this](MessageEvent m) { deliver(m); });
    // The writer reports from its own thread; its sentences join the others on the output thread.
    phrase_writer_ = std::make_shared<PhraseWriter>(
        database_,
        [this](const std::string& m) { output_.post([this, m] { deliver(MessageEvent{MessageLevel::warning, m}); }); },
        parts.phrase_writer);
    output_.wait_idle();  // what construction had to say is out before the recognizer is
}

SpeechRecognizer::~SpeechRecognizer() {
    // From here on a cancellation schedules no reconnection, and a reconnection's wait ends.
    {
        std::lock_guard lock(wake_mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    try {
        stop();
        call([this] {
            speech_recognizer_.reset();
            close_held_input();
        });
    } catch (...) {
    }
    worker_.stop();
    // No phrase comes any more: what the store has not taken goes to the unsaved file. A listing
    // still under way is left to finish alone; its phrase has gone to the file without it.
    phrase_writer_->close();
    output_.wait_idle();  // the writer's last sentences
    output_.stop();
    snapshots_.stop();
}

bool SpeechRecognizer::post(std::function<void()> job) const {
    {
        std::lock_guard lock(wake_mutex_);
        ++waiting_jobs_;
    }
    wake_.notify_all();
    const bool posted = worker_.post([this, job = std::move(job)] {
        {
            std::lock_guard lock(wake_mutex_);
            --waiting_jobs_;
        }
        job();
    });
    if (!posted) {
        std::lock_guard lock(wake_mutex_);
        --waiting_jobs_;
    }
    return posted;
}

void SpeechRecognizer::call(std::function<void()> job, bool wait_for_output) const {
    if (worker_.on_worker_thread()) {
        job();
        return;
    }
    // Shared, so that the waiting caller may go the moment it is set.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::exception_ptr failure;
    // On the output thread only the job is waited for: its output comes after what this thread
    // is doing now. The worker never waits for the output thread, so this cannot wait for itself.
    const bool flush = wait_for_output && !output_.on_worker_thread();
    const bool posted = post([this, &job, &failure, done, flush] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!flush) {
            done->set_value();
            return;
        }
        // What the job left behind it on the worker (a stop's last phrases) and on the output
        // thread comes out before the caller goes on.
        auto finish = [done] { done->set_value(); };
        if (!post([this, finish] {
                if (!output_.post(finish)) finish();
            }))
            finish();
    });
    if (!posted) return;
    finished.wait();
    if (failure) std::rethrow_exception(failure);
}

void SpeechRecognizer::publish(DictationEvent event) {
    output_.post([this, event = std::move(event)] { deliver(event); });
}

void SpeechRecognizer::deliver(const DictationEvent& event) {
    if (events_) events_(event);
    if (const auto* ended = std::get_if<ListeningEndedEvent>(&event))
        if (on_listening_ended_) on_listening_ended_(ended->reason);
}

void SpeechRecognizer::set_running(bool on) {
    running_here_ = on;
    running_ = on;
}

void SpeechRecognizer::set_writing_enabled(bool on) {
    writing_enabled_published_ = on;
    post([this, on] { writing_enabled_ = on; });
}

void SpeechRecognizer::set_first_dictation_hook(std::function<void(int)> hook) {
    call([&] { on_first_dictation_ = std::move(hook); }, false);
}

void SpeechRecognizer::set_listening_ended_hook(std::function<void(const std::string&)> hook) {
    // The hook belongs to the output thread: once the swap has run there, the old one is done.
    if (output_.on_worker_thread()) {
        on_listening_ended_ = std::move(hook);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto swapped = done->get_future();
    if (!output_.post([this, &hook, done] {
            on_listening_ended_ = std::move(hook);
            done->set_value();
        })) {
        on_listening_ended_ = std::move(hook);  // the output thread has ended
        return;
    }
    swapped.wait();
}

UsageStats SpeechRecognizer::usage_stats() const {
    UsageStats stats;
    call([&] { stats = stats_; }, false);
    return stats;
}

std::string SpeechRecognizer::engine_name() const {
    std::string name;
    call([&] { name = engine_name_; }, false);
    return name;
}

void SpeechRecognizer::wait_until_handled() const {
    call([] {});
}

std::string SpeechRecognizer::starting_message() const {
    // The Azure texts stand as they are; other engines name themselves in lower case.
    if (engine_name_ == "Azure Speech") return "Starting Azure Speech Recognition...";
    return "Starting " + engine_name_ + " recognition...";
}

void SpeechRecognizer::start(bool reset_retries) {
    call([this, reset_retries] { start_listening(reset_retries, true); });
}

void SpeechRecognizer::start_listening(bool reset_retries, bool by_user) {
    if (by_user && push_to_talk_.held_since) {
        report(MessageLevel::info, "The push-to-talk key is held: listening goes on until it is let go.");
        return;
    }
    // The input is the toggle's now; push-to-talk opens it again once listening ends.
    close_held_input();
    push_to_talk_.toggled = true;
    // A start overtakes any reconnection still waiting, also one that a lost connection scheduled
    // while the user was stopping.
    ++retry_generation_;
    if (by_user) take_pending_settings();
    if (reset_retries) {
        retry_count_ = 0;
        retry_count_published_ = 0;
        typed_in_period_ = false;  // a new listening period: its first phrase needs no space before it
        after_line_break_ = false;
    }
    set_running(true);
    if (!stats_.session_start) stats_.session_start = clock_();
    if (reset_retries) report(MessageLevel::info, starting_message());
    if (reset_retries && writing_enabled_) {
        if (auto reason = keyboard_->unavailable())
            report(MessageLevel::warning, *reason + " Phrases are stored but not typed.");
    }
    try {
        if (!engine_) throw SpeechError(engine_error_);
        const bool cue = reset_retries && cues_ && cues_on_;
        SpeechConfig config = speech_config_;
        if (cue) config.muted_start = kInputMutedForCue;
        auto recognizer = engine_->make_recognizer(config);
        const uint64_t session = ++session_;
        // The engine's thread only posts: its next request never waits for a phrase to be handled.
        recognizer->recognized = [this, session](const RecognitionEventArgs& e) {
            post([this, session, e] { take_result(session, e); });
        };
        recognizer->canceled = [this](const CancellationEventArgs& e) { post([this, e] { take_cancellation(e); }); };
        speech_recognizer_ = std::move(recognizer);  // the one of the period before ends here
        speech_recognizer_->start_continuous_recognition();
        // Once the input is open (its first moments are silenced for the cue): the audio library
        // is not to be set up from two threads at once.
        if (cue) cues_->started();
        if (reset_retries) report(MessageLevel::info, "Ready to recognize speech");
    } catch (const std::exception& e) {
        report(MessageLevel::error, "Error initializing " + engine_name_ + ": " + e.what());
        set_running(false);
        throw;
    }
}

void SpeechRecognizer::use_settings(const Settings& s) {
    post([this, s] {
        pending_settings_ = s;
        spoken_punctuation_ = s.spoken_punctuation_on();
        cues_on_ = s.listening_cues_on();
    });
}

// At a start by the user.
void SpeechRecognizer::take_pending_settings() {
    std::optional<Settings> pending;
    pending.swap(pending_settings_);
    if (!pending) return;
    const Settings& s = *pending;
    if (!engine_injected_) {
        const std::string setting = choose_speech_engine(s.speech_engine, s.speech_key, s.transcription_base_url, s.whisper_model);
        engine_error_.clear();
        try {
            engine_ = make_engine(setting);
        } catch (const std::exception& e) {
            engine_.reset();
            engine_error_ = e.what();
        }
        engine_name_ = engine_ ? engine_->display_name() : display_name_for(setting);
        if (engine_ && engine_->needs_key() && is_blank(s.speech_key)) {
            engine_.reset();
            engine_error_ = kNoSpeechKey;
        }
    }
    if (!config_injected_) take_services(speech_config_, s, s.speech_key);
    // The audio input is the user's choice whatever engine is in use.
    speech_config_.audio_input = s.audio_input;
}

void SpeechRecognizer::stop() {
    call([this] { stop_listening(); });
}

void SpeechRecognizer::stop_listening() {
    ++retry_generation_;  // a reconnection still waiting is off
    if (!running_here_) return;
    set_running(false);
    push_to_talk_.toggled = false;
    if (!speech_recognizer_) {
        open_held_input();
        return;
    }
    // The engine delivers the phrase still being spoken before its stop returns: it is taken as
    // any other (the user stopped right after the last word), no reconnection follows. Its job is
    // queued behind this one; the period closes after it.
    finishing_session_ = session_;
    speech_recognizer_->stop_continuous_recognition();
    if (cues_ && cues_on_) cues_->stopped();  // the input is closed: the cue is not heard
    post([this] {
        finishing_session_.reset();
        if (stats_.session_start) {
            stats_.total_time += clock_() - *stats_.session_start;
            stats_.session_start.reset();
        }
        speech_recognizer_.reset();  // the input goes back to push-to-talk
        open_held_input();
    });
}

void SpeechRecognizer::set_listening_cues(std::shared_ptr<ListeningCues> cues) {
    call([this, &cues] { cues_ = std::move(cues); }, false);
}

void SpeechRecognizer::set_push_to_talk(bool on) {
    call([this, on] {
        push_to_talk_on_ = on;
        if (on)
            open_held_input();
        else
            close_held_input();
    }, false);
}

bool SpeechRecognizer::push_to_talk_ready() const {
    bool ready = false;
    call([&] { ready = held_recognizer_ != nullptr; }, false);
    return ready;
}

void SpeechRecognizer::push_to_talk_pressed() {
    post([this] { push_to_talk(PushToTalkInput::press); });
}

void SpeechRecognizer::push_to_talk_released() {
    post([this] { push_to_talk(PushToTalkInput::release); });
}

void SpeechRecognizer::push_to_talk(PushToTalkInput input) {
    if (!push_to_talk_on_) return;
    push_to_talk_.toggled = running_here_;
    const PushToTalkAction action = push_to_talk_step(push_to_talk_, input, std::chrono::steady_clock::now());
    switch (action) {
        case PushToTalkAction::begin:
            open_held_input();  // opened already unless it failed before; then it says why again
            if (!held_recognizer_) {
                push_to_talk_.held_since.reset();
                return;
            }
            if (!typed_in_period_) after_line_break_ = false;
            if (cues_ && cues_on_) {
                cues_->started();
                held_recognizer_->begin_utterance(kInputMutedForCue);
            } else {
                held_recognizer_->begin_utterance({});
            }
            publish(HeldListeningEvent{true});
            break;
        case PushToTalkAction::end:
        case PushToTalkAction::drop: {
            const bool keep = action == PushToTalkAction::end;
            if (held_recognizer_) held_recognizer_->end_utterance(keep);
            // After the utterance's tail, so that the input does not hear it.
            if (cues_ && cues_on_) cues_->stopped(kStopCueDelay);
            publish(HeldListeningEvent{false});
            if (!keep) report(MessageLevel::info, "The push-to-talk key was let go too soon: nothing was taken.");
            break;
        }
        default:
            break;
    }
}

void SpeechRecognizer::open_held_input() {
    if (!push_to_talk_on_ || held_recognizer_ || running_here_) return;
    try {
        if (!engine_) throw SpeechError(engine_error_);
        SpeechConfig config = speech_config_;
        config.held_utterances = true;
        auto recognizer = engine_->make_recognizer(config);
        const uint64_t session = ++session_;
        recognizer->recognized = [this, session](const RecognitionEventArgs& e) {
            post([this, session, e] { take_result(session, e); });
        };
        // The input is lost (a device gone, a service that refused): the next press opens it anew.
        recognizer->canceled = [this, session](const CancellationEventArgs& e) {
            post([this, session, e] {
                if (session != held_session_) return;
                take_cancellation(e);
                held_recognizer_.reset();
                held_session_ = 0;
            });
        };
        recognizer->start_continuous_recognition();
        held_recognizer_ = std::move(recognizer);
        held_session_ = session;
    } catch (const std::exception& e) {
        report(MessageLevel::error, "Push-to-talk cannot listen: " + engine_name_ + ": " + e.what());
    }
}

void SpeechRecognizer::close_held_input() {
    if (!held_recognizer_) return;
    if (push_to_talk_.held_since) {
        push_to_talk_.held_since.reset();
        publish(HeldListeningEvent{false});
    }
    auto recognizer = std::move(held_recognizer_);
    recognizer->stop_continuous_recognition();
    held_session_ = 0;
}

void SpeechRecognizer::handle_cancellation(const CancellationEventArgs& event) {
    call([this, &event] { take_cancellation(event); });
}

void SpeechRecognizer::take_cancellation(const CancellationEventArgs& event) {
    report(MessageLevel::warning, "Recognition canceled: " + to_string(event.result.reason));
    // The engine says why in words the user can act on; it never holds the key, and this makes sure.
    // The transcription engine has taken its key and the service's echoes of it out already.
    const std::string cause = without_control_characters(replace_secret(
        redact_key(event.error_details, speech_config_.subscription_key), speech_config_.transcription_api_key));
    if (!cause.empty()) report(MessageLevel::warning, "Cause: " + cause);
    if (!running_here_) return;
    if (event.lasting) {
        // A refused key stays refused: reconnecting would only repeat the failure.
        report(MessageLevel::error, "Listening stopped: fix the setting named above and start again.");
        set_running(false);
        std::string reason = cause.empty() ? "the service refused the request" : cause;
        while (!reason.empty() && reason.back() == '.') reason.pop_back();  // the reason goes inside a sentence
        publish(ListeningEndedEvent{reason});
        return;
    }
    if (retry_count_ < max_retries) {
        int attempt = ++retry_count_;
        retry_count_published_ = retry_count_;
        report(MessageLevel::warning, "Connection lost. Retrying in " + seconds_text(retry_wait_) + "... (Attempt " +
                                          std::to_string(attempt) + "/" + std::to_string(max_retries) + ")");
        schedule_retry();
    } else {
        report(MessageLevel::error, "Max retries reached. Please restart the application.");
        set_running(false);
        publish(ListeningEndedEvent{"the connection was lost " + std::to_string(max_retries + 1) +
                                 " times and no reconnection is left"});
    }
}

void SpeechRecognizer::schedule_retry() {
    {
        std::lock_guard lock(wake_mutex_);
        if (closing_) return;  // a recognizer on its way out reconnects no more
    }
    const uint64_t generation = ++retry_generation_;
    const auto due = std::chrono::steady_clock::now() + retry_wait_;
    post([this, generation, due] { retry_when_due(generation, due); });
}

// The reconnection's wait is a job on the worker that gives way to every other job: when one
// arrives it goes first and the wait goes on behind it, so the worker needs no timer thread.
void SpeechRecognizer::retry_when_due(uint64_t generation, std::chrono::steady_clock::time_point due) {
    if (generation != retry_generation_ || !running_here_) return;  // a start, a stop or a newer loss overtook it
    {
        std::unique_lock lock(wake_mutex_);
        wake_.wait_until(lock, due, [&] { return closing_ || waiting_jobs_ > 0; });
        if (closing_) return;
        if (std::chrono::steady_clock::now() < due) {
            lock.unlock();
            post([this, generation, due] { retry_when_due(generation, due); });
            return;
        }
    }
    try {
        start_listening(false, false);
    } catch (const std::exception& e) {
        report(MessageLevel::error, std::string("Retry failed: ") + e.what());
        publish(ListeningEndedEvent{std::string("a reconnection failed: ") + e.what()});
    }
}

void SpeechRecognizer::handle_result(const RecognitionEventArgs& event) {
    call([this, &event] { take_result(session_, event); });
}

void SpeechRecognizer::take_result(uint64_t session, const RecognitionEventArgs& event) {
    if (!running_here_ && finishing_session_ != session && (held_session_ == 0 || session != held_session_)) return;
    try {
        // Nothing of a service's control characters goes further: not to the log, the keys or the store.
        const std::string recognized = without_control_characters(event.result.text);
        if (is_blank(recognized)) return;
        // The user's own words count for commands too ("zoo vo, press enter").
        if (auto command = detect_command(apply_replacements(recognized, user_words_.replacements))) {
            if (command->command == VoiceCommand::enter) after_line_break_ = true;
            // A speaker is opened from the engine and services in use when a command first needs one.
            CommandRunner::OpenSpeaker open_speaker = [engine = engine_, config = speech_config_] {
                return engine ? engine->make_synthesizer(config) : std::unique_ptr<Synthesizer>();
            };
            output_.post([this, command = *command, open_speaker = std::move(open_speaker)] {
                commands_->run(command, open_speaker);
            });
            return;
        }
        // A phrase of "new line" alone is a line break: not blank, though all white space.
        const std::string text = shaped(recognized);
        if (text.empty()) return;
        const auto words = split_words(text);
        const TimePoint spoken_at = clock_();
        // Handed to the writer: a slow or refusing store never holds up typing. The first-dictation
        // hook writes to the store as well, so it rides along on the writer's thread.
        std::function<void()> after;
        if (on_first_dictation_)
            after = [hook = on_first_dictation_, count = static_cast<int>(words.size())] { hook(count); };
        // The open applications are listed beside the typing (a listing runs programs and may take
        // seconds); the phrase keeps the time it was spoken and waits in the writer for its list.
        if (const uint64_t ticket = phrase_writer_->add_awaiting_names(text, spoken_at, std::move(after))) {
            const bool posted = snapshots_.post(
                [tracker = app_tracker_, writer = std::weak_ptr<PhraseWriter>(phrase_writer_), ticket] {
                    auto names = tracker->get_all_open_applications();
                    if (auto w = writer.lock()) w->set_application_names(ticket, std::move(names));
                });
            if (!posted) phrase_writer_->set_application_names(ticket, {});
        }
        stats_.characters_typed += static_cast<int64_t>(count_characters(text));
        stats_.words_typed += static_cast<int64_t>(words.size());
        stats_.api_calls += 1;
        // Where nothing can type, the start has said so; the phrase is stored all the same. The
        // keys are worked out here, where the period's place is kept, and typed on the output
        // thread while this one takes the next result.
        std::optional<KeyActions> keys;
        if (writing_enabled_ && !keyboard_->unavailable()) {
            const bool space_first = phrase_separator(text, !typed_in_period_, after_line_break_) == " ";
            typed_in_period_ = true;
            keys = phrase_key_actions(text, space_first);
            after_line_break_ = text.back() == '\n';
        }
        output_.post([this, keys = std::move(keys),
                      phrase = PhraseEvent{text, static_cast<int>(words.size()), spoken_at},
                      usage = UsageEvent{stats_}] {
            try {
                if (keys) keyboard_->type_actions(*keys);
            } catch (const std::exception& e) {
                deliver(MessageEvent{MessageLevel::error, std::string("Error handling result: ") + e.what()});
                return;
            }
            deliver(phrase);
            deliver(usage);
        });
    } catch (const std::exception& e) {
        report(MessageLevel::error, std::string("Error handling result: ") + e.what());
    }
}

std::string SpeechRecognizer::shaped(const std::string& recognized) const {
    return shape_phrase(recognized, user_words_, spoken_punctuation_,
                        engine_ ? engine_->gives_case_and_punctuation() : true);
}

void SpeechRecognizer::close_phrase_writer() { phrase_writer_->close(); }

}  // namespace zuvo
