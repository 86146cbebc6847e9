#pragma once
// The composition root: the one place that says what a dictating program is made of. It builds
// the store, the system's services (once), the open-application tracker, the recognizer, the AI
// processor and the usage analytics in that order, tears them down in the reverse order, and
// carries a settings change (before -> after) to the services that run. zuvo and zuvo-dictate both
// start through it; the main window asks it for changes instead of making them itself.
//
// Threads: the object is made, changed and destroyed on one thread (the UI thread in zuvo, the
// main thread in zuvo-dictate). The recognizer and the AI processor run threads of their own and
// report through the events and the log function given here, from any thread. The first-dictation hook comes on
// the recognizer's phrase writer thread and takes its share of analytics under a lock.
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/analytics.h"
#include "core/log_callback.h"
#include "core/settings.h"
#include "dictation/events.h"
#include "dictation/speech_recognizer.h"
#include "platform/platform.h"

namespace zuvo {

class AIProcessor;
class FileLogger;
class SingleInstanceGuard;
class StoreUpkeep;

// The first steps both programs take, in this order: the log file, then the settings and the store
// folder (a failure ends the start naming it, before anything else is made). Returns the log file,
// or null after saying on standard error why there is none.
FileLogger* start_logging();
// The single-instance guard and the session line: null after "Application is already running."
// (on `refusal` and in the log) when another dictating program holds the guard. Throws
// SingleInstanceError when the guard cannot be had at all.
std::unique_ptr<SingleInstanceGuard> claim_single_instance(std::ostream& refusal = std::cout);

struct ServicesOptions {
    // The recognizer's events, on its output thread; empty: their log lines go to `log`.
    DictationEvents events;
    // Reports of the store's wait and the AI processor (and of the recognizer when `events` is
    // empty); callable from any thread.
    LogCallback log;
    // How long the store is waited for, and why; empty: through `log`.
    LogCallback store_wait_log;
    // Asked during the waits of start-up (a busy store): true ends them with StoreBusyError.
    std::function<bool()> stop_requested;
    // Parts the recognizer works with; what is left empty the root builds for this system (the
    // store in the data folder, the keyboard, clipboard and tracker from the one set of services).
    RecognizerParts parts;
    // The AI processor on the store (tests give their own); empty: the configured service's.
    std::function<std::unique_ptr<AIProcessor>(std::shared_ptr<const Database>, LogCallback)> make_ai_processor;
    // When analytics is built: when start_analytics() asks (zuvo, after the first frame), with the
    // first dictated phrase (zuvo-dictate, which has no screen to wait for), or never (tests).
    enum class AnalyticsStart { WhenAsked, FirstPhrase, Never };
    AnalyticsStart analytics = AnalyticsStart::WhenAsked;
};

class Services {
public:
    // Builds the store (waiting while another program holds it), the system's services, the
    // tracker and the recognizer, in that order. Throws what the recognizer throws (a missing key)
    // and StoreBusyError when stop_requested ended the store's wait.
    explicit Services(ServicesOptions options);
    // The reverse order: analytics (its sends waited for), the AI processor, the store upkeep,
    // the recognizer (listening stopped, phrases stored or saved), the tracker, the services, the
    // store.
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // What does not show in the first frame, once the window is up: the store's upkeep and the
    // AI processor with its catch-up.
    void start_background_work();
    // Removal of old phrases and the search index of an older store, on threads of their own.
    void start_store_upkeep();
    // The AI processor when there is none yet, with its catch-up and scheduler started. When it
    // cannot be made yet (its key is still coming from the keyring), the settings change that
    // brings the key makes it.
    void start_ai();
    // Analytics: built on the store with the settings of now (its constructor may ask a
    // geolocation service, so never before the first frame), then the events tracked so far.
    void start_analytics(std::optional<ScreenSize> screen);

    // The settings the program runs with from now on: the process's settings, the recognizer (from
    // its next start), and a new AI processor when its service changed (see changed_keys).
    void change_settings(const Settings& before, const Settings& after);
    // Ends the AI processor's scheduler (quitting): no new run starts.
    void stop_scheduled_work();

    // One usage event (see MainWindowServices::track); kept until analytics is started.
    void track(const std::string& event, const std::string& state);

    SpeechRecognizer& recognizer() { return *recognizer_; }
    const std::shared_ptr<Database>& store() const { return store_; }
    AIProcessor* ai_processor() const { return ai_processor_.get(); }
    Analytics* analytics() const;

private:
    void first_dictation(int word_count);

    ServicesOptions options_;
    std::shared_ptr<Database> store_;
    Platform platform_;
    std::shared_ptr<AppTracker> tracker_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
    std::unique_ptr<StoreUpkeep> upkeep_;
    std::unique_ptr<AIProcessor> ai_processor_;
    bool ai_wanted_ = false;  // start_ai has run
    mutable std::mutex analytics_mutex_;
    // Shared with a first-dictation hook under way, so that the root's teardown never pulls it
    // from under the writer's thread.
    std::shared_ptr<Analytics> analytics_;
    bool analytics_closed_ = false;  // the root is going: no analytics is built any more
    std::vector<std::pair<std::string, std::string>> early_events_;
};

}  // namespace zuvo
