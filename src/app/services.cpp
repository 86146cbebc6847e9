/*
 * Assembles the parts of a dictating program, connects them and takes them apart again. The
 * constructor fills whatever parts the caller left empty and hands them to the recognizer; the AI
 * processor, the store's upkeep and analytics come later, through their own start calls. Analytics
 * is reached from more than one thread, so its pointer, its closed flag and the queue of early
 * events share a mutex. That lock is held only to look up, build or swap, not while events are
 * sent.
 */
#include "app/services.h"

#include <algorithm>
#include <iostream>

#include "ai/ai_processor.h"
#include "core/logger.h"
#include "core/single_instance.h"
#include "platform/factories.h"
#include "platform/session.h"
#include "store/upkeep.h"

namespace zuvo {

// The logger comes by reference and the caller does not own it. A failure is reported and start-up
// can go on without a log file.
FileLogger* start_logging() {
    try {
        return &initialize_logging("app_log.txt");
    } catch (const std::exception& e) {
        std::cerr << "Could not set up the log file: " << e.what() << std::endl;
        return nullptr;
    }
}

// The session line is printed only once the guard is held, so a refused second copy prints nothing
// but its refusal.
std::unique_ptr<SingleInstanceGuard> claim_single_instance(std::ostream& refusal) {
    auto guard = SingleInstanceGuard::acquire();
    if (!guard) {
        refusal << "Application is already running." << std::endl;
        log("Application is already running. Exiting.", "INFO");
        return nullptr;
    }
    std::cout << describe(current_session(), current_means()) << std::endl;
    return guard;
}

Services::Services(ServicesOptions options) : options_(std::move(options)) {
    RecognizerParts parts = std::move(options_.parts);
    // A store another program holds is busy, not damaged: start-up waits for it.
    const LogCallback& wait_log = options_.store_wait_log ? options_.store_wait_log : options_.log;
    store_ = parts.database ? parts.database : Database::open_waiting(std::nullopt, wait_log, options_.stop_requested);
    // The recognizer and the other services then share one Database object.
    parts.database = store_;
    // One set of the system's services: typing, the clipboard and the tracker's programs.
    if (!parts.keyboard || !parts.clipboard || !parts.app_tracker) platform_ = make_platform();
    if (!parts.keyboard) parts.keyboard = platform_.keyboard;
    if (!parts.clipboard) parts.clipboard = platform_.clipboard;
    if (!parts.app_tracker) parts.app_tracker = make_app_tracker(platform_);
    tracker_ = parts.app_tracker;
    // Captures this, which stays valid because Services can be neither copied nor moved, and the
    // destructor ends the recognizer before the members go.
    parts.on_first_dictation = [this](int word_count) { first_dictation(word_count); };
    DictationEvents events = options_.events ? options_.events : log_lines_to(options_.log);
    recognizer_ = std::make_unique<SpeechRecognizer>(std::move(events), std::move(parts));
}

Services::~Services() {
    // Analytics is taken out under the lock but finished outside it, so other threads are not held
    // up by its sends. The closed flag matters because the recognizer is still alive: a first
    // phrase written while it stops would otherwise build analytics anew.
    std::shared_ptr<Analytics> analytics;
    {
        std::lock_guard lock(analytics_mutex_);
        analytics = std::move(analytics_);
        analytics_closed_ = true;
    }
    if (analytics) analytics->finish_sends_at_exit();
    analytics.reset();
    ai_processor_.reset();
    upkeep_.reset();
    if (recognizer_ && recognizer_->is_running()) {
        // An exception leaving a destructor would end the process, so a failed stop is logged and
        // the teardown goes on.
        try {
            recognizer_->stop();
        } catch (const std::exception& e) {
            log(std::string("Error stopping recognition: ") + e.what());
        }
    }
    recognizer_.reset();
    tracker_.reset();
    platform_ = {};
    store_.reset();
}

void Services::start_background_work() {
    start_store_upkeep();
    start_ai();
}

void Services::start_store_upkeep() {
    // The recognizer has given the store its schema by now.
    if (!upkeep_) upkeep_ = zuvo::start_store_upkeep(store_->db_path(), settings().history_days_count());
}

void Services::start_ai() {
    // Set before the processor is made, so that if making it throws, a later change_settings knows
    // to try again.
    ai_wanted_ = true;
    if (ai_processor_) return;
    ai_processor_ = options_.make_ai_processor ? options_.make_ai_processor(store_, options_.log)
                                               : create_ai_processor(store_, options_.log);
    start_ai_processing(ai_processor_.get(), options_.log);
}

void Services::start_analytics(std::optional<ScreenSize> screen) {
    if (options_.analytics == ServicesOptions::AnalyticsStart::Never) return;
    Analytics* analytics = nullptr;
    std::vector<std::pair<std::string, std::string>> early;
    {
        std::lock_guard lock(analytics_mutex_);
        if (analytics_ || analytics_closed_) return;
        analytics_ = std::make_shared<Analytics>(*store_, settings());
        analytics = analytics_.get();
        // The queue is emptied under the lock but replayed after it, because track takes the same
        // mutex, which is not recursive.
        early.swap(early_events_);
    }
    analytics->set_screen_size(screen);
    analytics->track_download_complete();
    for (const auto& [event, state] : early) track(event, state);
}

Analytics* Services::analytics() const {
    std::lock_guard lock(analytics_mutex_);
    return analytics_.get();
}

// Events that come before analytics exists are queued, unless it is never to be built. Otherwise
// the call works on its own shared pointer, which keeps the object alive after the lock is
// released. Unknown event names are ignored.
void Services::track(const std::string& event, const std::string& state) {
    std::shared_ptr<Analytics> a;
    {
        std::lock_guard lock(analytics_mutex_);
        if (!analytics_) {
            if (options_.analytics != ServicesOptions::AnalyticsStart::Never) early_events_.emplace_back(event, state);
            return;
        }
        a = analytics_;
    }
    if (event == "dictation_button_clicked")
        a->track_dictation_button_clicked(state);
    else if (event == "dictation_hotkey_pressed")
        a->track_dictation_hotkey_pressed();
    else if (event == "writing_mode_toggled")
        a->track_writing_mode_toggled(state);
    else if (event == "open_ai_notes_clicked")
        a->track_open_ai_notes_clicked();
}

void Services::first_dictation(int word_count) {
    // On the phrase writer's thread. zuvo-dictate's analytics is built here, with its first phrase.
    std::shared_ptr<Analytics> a;
    {
        std::lock_guard lock(analytics_mutex_);
        // Checked and built under one lock, so this thread and start_analytics cannot each build
        // one.
        if (!analytics_ && !analytics_closed_ && options_.analytics == ServicesOptions::AnalyticsStart::FirstPhrase)
            analytics_ = std::make_shared<Analytics>(*store_, settings());
        a = analytics_;
    }
    if (a) a->track_first_dictation_complete(word_count);
}

// The new settings are installed first, so that a processor made further down is built after them.
void Services::change_settings(const Settings& before, const Settings& after) {
    install_settings(after);
    recognizer_->use_settings(after);
    const auto changed = changed_keys(before, after);
    const bool ai_service_changed = std::any_of(changed.begin(), changed.end(), [](const std::string& key) {
        return key == "ai_api_key" || key == "ai_base_url" || key == "ai_model";
    });
    // Keeps a running processor unless one of the three service keys changed. With no processor,
    // any change goes on to another attempt, which is how a key that arrives late takes effect.
    if (ai_processor_ && !ai_service_changed) return;
    // The processor builds its client when it is made: a new one takes the new service from its
    // next run on. The old one ends first; a run it was storing rolls back and is done again.
    ai_processor_.reset();
    if (ai_wanted_) start_ai();
}

// The processor itself stays until the destructor or a change of service removes it.
void Services::stop_scheduled_work() {
    if (ai_processor_) ai_processor_->stop_scheduler();
}

}  // namespace zuvo
