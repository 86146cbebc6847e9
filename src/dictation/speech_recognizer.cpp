#include "dictation/speech_recognizer.h"

#include <cstdio>

#include "core/settings.h"
#include "core/text.h"
#include "core/web_text.h"
#include "platform/clipboard.h"
#include "platform/factories.h"
#include "platform/keyboard.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr auto kCopyWait = 150ms;
// A broken words file reports this many lines, then how many more.
constexpr size_t kMaxReportedProblems = 10;

bool setting_is_off(const std::string& value) {
    const std::string v = to_lower(trim(value));
    return v == "off" || v == "false" || v == "0" || v == "no";
}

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
    if (setting == "local") return "offline speech";
    if (setting == "azure") return "Azure Speech";
    if (setting == "openai") return "transcription service";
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

SpeechRecognizer::SpeechRecognizer(LogCallback callback, RecognizerParts parts)
    : callback_(std::move(callback)),
      retry_wait_(parts.retry_wait),
      on_first_dictation_(std::move(parts.on_first_dictation)),
      on_listening_ended_(std::move(parts.on_listening_ended)) {
    // The composition root hands every part in; the recognizer builds none of its own.
    if (!parts.database || !parts.keyboard || !parts.clipboard || !parts.app_tracker)
        throw std::invalid_argument("SpeechRecognizer needs a store, a keyboard, a clipboard and a tracker");
    database_ = parts.database;
    app_tracker_ = parts.app_tracker;

    std::string key = parts.speech_key ? *parts.speech_key : get_speech_key().value_or("");
    // "auto" picks the cloud engine when there is a key to use it with, the offline one otherwise.
    const std::string engine_setting =
        resolve_speech_engine(settings().speech_engine, key, settings().transcription_base_url);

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

    bool needs_key = engine_ ? engine_->needs_key() : engine_setting != "local";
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
        for (size_t i = 0; i < problems.size() && i < kMaxReportedProblems; ++i) report("Warning: " + problems[i]);
        if (problems.size() > kMaxReportedProblems)
            report("Warning: words.txt: and " + std::to_string(problems.size() - kMaxReportedProblems) + " more");
    }
    spoken_punctuation_ = parts.spoken_punctuation.value_or(!setting_is_off(settings().spoken_punctuation));
    if (speech_config_.transcription_prompt.empty())
        speech_config_.transcription_prompt = vocabulary_hint(user_words_.vocabulary);

    keyboard_ = parts.keyboard;
    clipboard_ = parts.clipboard;
    sleep_ = parts.sleep ? parts.sleep : [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); };
    clock_ = parts.clock ? parts.clock : system_clock();
    phrase_writer_ = std::make_shared<PhraseWriter>(database_, [this](const std::string& m) { report(m); },
                                                    parts.phrase_writer);
}

SpeechRecognizer::~SpeechRecognizer() {
    // From here on a cancellation schedules no reconnection, so no thread outlives this object.
    {
        std::lock_guard lock(retry_mutex_);
        shutting_down_ = true;
    }
    retry_changed_.notify_all();
    try {
        stop();
    } catch (...) {
    }
    if (retry_thread_.joinable()) retry_thread_.join();
    {
        std::lock_guard lock(recognizer_mutex_);
        speech_recognizer_.reset();
    }
    // No phrase comes any more: what the store has not taken goes to the unsaved file. A listing
    // still under way is left to finish alone; its phrase has gone to the file without it.
    phrase_writer_->close();
    snapshots_.stop();
}

void SpeechRecognizer::report(const std::string& message) const {
    if (callback_) callback_(message);
}

void SpeechRecognizer::set_first_dictation_hook(std::function<void(int)> hook) {
    std::lock_guard lock(hook_mutex_);
    on_first_dictation_ = std::move(hook);
}

void SpeechRecognizer::set_listening_ended_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(hook_mutex_);
    on_listening_ended_ = std::move(hook);
}

UsageStats SpeechRecognizer::usage_stats() const {
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

std::string SpeechRecognizer::starting_message() const {
    // The Azure texts stand as they are; other engines name themselves in lower case.
    if (engine_name_ == "Azure Speech") return "Starting Azure Speech Recognition...";
    return "Starting " + engine_name_ + " recognition...";
}

void SpeechRecognizer::start(bool reset_retries) { start_listening(reset_retries, std::nullopt); }

void SpeechRecognizer::start_listening(bool reset_retries, std::optional<uint64_t> retry_generation) {
    std::unique_lock lock(recognizer_mutex_);
    if (retry_generation) {
        // A reconnection that a stop (or a newer reconnection) overtook does nothing.
        std::lock_guard retry_lock(retry_mutex_);
        if (*retry_generation != retry_generation_ || !running) return;
    } else {
        // A start by the user overtakes any reconnection still waiting, also one that a lost
        // connection scheduled while the user was stopping.
        {
            std::lock_guard retry_lock(retry_mutex_);
            ++retry_generation_;
            retry_pending_.reset();
        }
        retry_changed_.notify_all();
    }
    if (!retry_generation) take_pending_settings();
    if (reset_retries) {
        retry_count = 0;
        typed_in_period_ = false;  // a new listening period: its first phrase needs no space before it
        after_line_break_ = false;
    }
    running = true;
    {
        std::lock_guard stats_lock(stats_mutex_);
        if (!stats_.session_start) stats_.session_start = clock_();
    }
    if (reset_retries) report(starting_message());
    if (reset_retries && writing_enabled) {
        if (auto reason = keyboard_->unavailable()) report(*reason + " Phrases are stored but not typed.");
    }
    try {
        if (!engine_) throw SpeechError(engine_error_);
        auto recognizer = engine_->make_recognizer(speech_config_);
        recognizer->recognized = [this](const RecognitionEventArgs& e) { handle_result(e); };
        recognizer->canceled = [this](const CancellationEventArgs& e) { handle_cancellation(e); };
        speech_recognizer_ = std::move(recognizer);  // the one of the period before ends here
        speech_recognizer_->start_continuous_recognition();
        if (reset_retries) report("Ready to recognize speech");
    } catch (const std::exception& e) {
        report("Error initializing " + engine_name_ + ": " + e.what());
        running = false;
        throw;
    }
}

void SpeechRecognizer::use_settings(const Settings& s) {
    {
        std::lock_guard lock(pending_mutex_);
        pending_settings_ = s;
    }
    spoken_punctuation_ = !setting_is_off(s.spoken_punctuation);
}

// Under recognizer_mutex_, at a start by the user.
void SpeechRecognizer::take_pending_settings() {
    std::optional<Settings> pending;
    {
        std::lock_guard lock(pending_mutex_);
        pending.swap(pending_settings_);
    }
    if (!pending) return;
    const Settings& s = *pending;
    if (!engine_injected_) {
        const std::string setting = resolve_speech_engine(s.speech_engine, s.speech_key, s.transcription_base_url);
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
    {
        std::lock_guard lock(retry_mutex_);
        ++retry_generation_;
        retry_pending_.reset();
    }
    retry_changed_.notify_all();
    std::lock_guard lock(recognizer_mutex_);
    if (!running.exchange(false)) return;
    if (!speech_recognizer_) return;
    // The engine delivers the phrase still being spoken before its stop returns: it is taken as
    // any other (the user stopped right after the last word), no reconnection follows.
    finishing_ = true;
    speech_recognizer_->stop_continuous_recognition();
    finishing_ = false;
    std::lock_guard stats_lock(stats_mutex_);
    if (stats_.session_start) {
        stats_.total_time += clock_() - *stats_.session_start;
        stats_.session_start.reset();
    }
}

void SpeechRecognizer::handle_cancellation(const CancellationEventArgs& event) {
    report("Recognition canceled: " + to_string(event.result.reason));
    // The engine says why in words the user can act on; it never holds the key, and this makes sure.
    // The transcription engine has taken its key and the service's echoes of it out already.
    const std::string cause = without_control_characters(replace_secret(
        redact_key(event.error_details, speech_config_.subscription_key), speech_config_.transcription_api_key));
    if (!cause.empty()) report("Cause: " + cause);
    if (!running) return;
    if (event.lasting) {
        // A refused key stays refused: reconnecting would only repeat the failure.
        report("Listening stopped: fix the setting named above and start again.");
        running = false;
        std::string reason = cause.empty() ? "the service refused the request" : cause;
        while (!reason.empty() && reason.back() == '.') reason.pop_back();  // the reason goes inside a sentence
        listening_ended(reason);
        return;
    }
    if (retry_count < max_retries) {
        int attempt = ++retry_count;
        report("Connection lost. Retrying in " + seconds_text(retry_wait_) + "... (Attempt " +
               std::to_string(attempt) + "/" + std::to_string(max_retries) + ")");
        schedule_retry();
    } else {
        report("Max retries reached. Please restart the application.");
        running = false;
        listening_ended("the connection was lost " + std::to_string(max_retries + 1) +
                        " times and no reconnection is left");
    }
}

void SpeechRecognizer::listening_ended(const std::string& reason) {
    // Called under the lock, so that whoever removes the hook may go at once afterwards.
    std::lock_guard lock(hook_mutex_);
    if (on_listening_ended_) on_listening_ended_(reason);
}

void SpeechRecognizer::schedule_retry() {
    {
        std::lock_guard lock(retry_mutex_);
        // A recognizer on its way out starts no thread it could not join any more.
        if (shutting_down_) return;
        retry_pending_ = {++retry_generation_, std::chrono::steady_clock::now() + retry_wait_};
        // One thread serves every reconnection of this recognizer; it ends with the recognizer.
        if (!retry_thread_.joinable()) retry_thread_ = std::thread([this] { retry_loop(); });
    }
    retry_changed_.notify_all();
}

void SpeechRecognizer::retry_loop() {
    std::unique_lock lock(retry_mutex_);
    for (;;) {
        retry_changed_.wait(lock, [&] { return shutting_down_ || retry_pending_; });
        if (shutting_down_) return;
        auto [generation, due] = *retry_pending_;
        bool overtaken = retry_changed_.wait_until(lock, due, [&, generation = generation] {
            return shutting_down_ || !retry_pending_ || retry_pending_->first != generation;
        });
        if (overtaken) continue;
        retry_pending_.reset();
        lock.unlock();
        try {
            start_listening(false, generation);
        } catch (const std::exception& e) {
            report(std::string("Retry failed: ") + e.what());
            listening_ended(std::string("a reconnection failed: ") + e.what());
        }
        lock.lock();
    }
}

void SpeechRecognizer::handle_result(const RecognitionEventArgs& event) {
    if (!running && !finishing_) return;
    try {
        // Nothing of a service's control characters goes further: not to the log, the keys or the store.
        const std::string recognized = without_control_characters(event.result.text);
        if (is_blank(recognized)) return;
        // The user's own words count for commands too ("zoo vo, press enter").
        if (auto command = detect_command(apply_replacements(recognized, user_words_.replacements))) {
            execute_command(command->name, command->arguments);
            if (command->name == "enter") after_line_break_ = true;
            return;
        }
        // A phrase of "new line" alone is a line break: not blank, though all white space.
        const std::string text = shaped(recognized);
        if (text.empty()) return;
        const auto words = split_words(text);
        // Handed to the writer: a slow or refusing store never holds up typing. The first-dictation
        // hook writes to the store as well, so it rides along on the writer's thread.
        std::function<void(int)> hook;
        {
            std::lock_guard lock(hook_mutex_);
            hook = on_first_dictation_;
        }
        std::function<void()> after;
        if (hook) after = [hook, count = static_cast<int>(words.size())] { hook(count); };
        // The open applications are listed beside the typing (a listing runs programs and may take
        // seconds); the phrase keeps the time it was spoken and waits in the writer for its list.
        if (const uint64_t ticket = phrase_writer_->add_awaiting_names(text, clock_(), std::move(after))) {
            const bool posted = snapshots_.post(
                [tracker = app_tracker_, writer = std::weak_ptr<PhraseWriter>(phrase_writer_), ticket] {
                    auto names = tracker->get_all_open_applications();
                    if (auto w = writer.lock()) w->set_application_names(ticket, std::move(names));
                });
            if (!posted) phrase_writer_->set_application_names(ticket, {});
        }
        {
            std::lock_guard lock(stats_mutex_);
            stats_.characters_typed += static_cast<int64_t>(count_characters(text));
            stats_.words_typed += static_cast<int64_t>(words.size());
            stats_.api_calls += 1;
        }
        // Where nothing can type, the start has said so; the phrase is stored all the same.
        if (writing_enabled && !keyboard_->unavailable()) type_phrase(text);
        report("Recognized: " + text);
        update_usage_display();
    } catch (const std::exception& e) {
        report(std::string("Error handling result: ") + e.what());
    }
}

std::string SpeechRecognizer::shaped(const std::string& recognized) const {
    return shape_phrase(recognized, user_words_, spoken_punctuation_,
                        engine_ ? engine_->gives_case_and_punctuation() : true);
}

void SpeechRecognizer::type_phrase(const std::string& text) {
    const bool space_first = phrase_separator(text, !typed_in_period_, after_line_break_) == " ";
    typed_in_period_ = true;
    keyboard_->type_actions(phrase_key_actions(text, space_first));
    after_line_break_ = !text.empty() && text.back() == '\n';
}

void SpeechRecognizer::update_usage_display() { report(usage_statistics_message(usage_stats())); }

bool SpeechRecognizer::execute_command(const std::string& name, const std::optional<CommandArguments>& arguments) {
    if (name != "enter" && name != "scroll_up" && name != "scroll_down" && name != "speak_selection") return false;
    try {
        int amount = kDefaultScrollAmount;
        if (arguments) {
            if (auto it = arguments->find("amount"); it != arguments->end()) amount = it->second;
        }
        if (name == "enter") {
            keyboard_->press_key("enter");
            report("Command: Enter pressed");
        } else if (name == "scroll_up") {
            keyboard_->scroll(amount);
            report("Command: Scrolled up");
        } else if (name == "scroll_down") {
            keyboard_->scroll(-amount);
            report("Command: Scrolled down");
        } else {
            std::string selection = get_selected_text_via_clipboard();
            if (!selection.empty()) {
                // Said only when it happened: the line above already says why it did not.
                report(speak_text(selection) ? "Command: Spoke selected text" : "Command: Selected text not spoken");
            } else {
                report("Command: No selected text to speak");
            }
        }
    } catch (const std::exception& e) {
        report("Error executing command '" + name + "': " + e.what());
    }
    return true;
}

std::string SpeechRecognizer::get_selected_text_via_clipboard() {
    // Where the system keeps the selection apart (X11), it is read as it is: no key press, which
    // a terminal would take as an interrupt, and the user's clipboard stays as it was.
    if (auto selection = clipboard_->get_selection()) return trim(*selection);
    const std::string previous = clipboard_->get_text();  // a failure here touches nothing
    std::string selection;
    std::exception_ptr failure;
    try {
        keyboard_->press_combination({"ctrl", "c"});
        sleep_(kCopyWait);
        selection = trim(clipboard_->get_text());
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        clipboard_->set_text(previous);
    } catch (...) {
        // What the copy left on the clipboard stays; nothing to report.
    }
    if (failure) std::rethrow_exception(failure);
    return selection;
}

Synthesizer* SpeechRecognizer::synthesizer() const {
    std::call_once(synthesizer_once_, [this] {
        if (!engine_) return;
        try {
            synthesizer_ = engine_->make_synthesizer(speech_config_);
        } catch (...) {
            synthesizer_.reset();  // no speaker: speaking reports that it is unavailable
        }
    });
    return synthesizer_.get();
}

bool SpeechRecognizer::speak_text(const std::string& text) {
    Synthesizer* speaker = synthesizer();
    if (!speaker) {
        report("Speech synthesizer unavailable");
        return false;
    }
    try {
        speaker->speak_text_async(text);
        return true;
    } catch (const std::exception& e) {
        report(std::string("Error speaking text: ") + e.what());
        return false;
    }
}

void SpeechRecognizer::close_phrase_writer() { phrase_writer_->close(); }

}  // namespace zuvo
