/*
 * Provides a speech engine whose recognizers deliver events that a test scripts in advance or
 * emits while they run. The engine, its recognizers and its synthesizers share one State, held by
 * shared_ptr so that it outlives whichever goes first. Starting a recognizer queues the script on
 * its own thread and then registers it as the running one; emit() posts to that one and waits
 * until the callback has returned or the event was dropped. Where both locks are needed, State's
 * mutex is taken before the recognizer's.
 */
#include "scripted_engine.h"

#include <deque>
#include <future>
#include <thread>

namespace zuvo::test {

class ScriptedRecognizer;

struct ScriptedEngine::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<ScriptedEvent> script;
    // Counts down with each refused start: after fail_starts(2, ...) two starts throw and the
    // third succeeds. Refused starts are not added to starts.
    int failing_starts = 0;
    std::string failure_message;
    bool synthesizer_available = false;
    int starts = 0;
    int made = 0;
    std::optional<SpeechConfig> last_config;
    std::vector<std::string> spoken;
    // Not owned. A recognizer clears it under the mutex when it stops, and its destructor stops
    // it, so the pointer is valid while the mutex is held.
    ScriptedRecognizer* running = nullptr;
};

class ScriptedRecognizer : public Recognizer {
public:
    explicit ScriptedRecognizer(std::shared_ptr<ScriptedEngine::State> state) : state_(std::move(state)) {}

    ~ScriptedRecognizer() override { stop_continuous_recognition(); }

    void start_continuous_recognition() override {
        std::vector<ScriptedEvent> script;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->failing_starts > 0) {
                --state_->failing_starts;
                throw SpeechError(state_->failure_message);
            }
            script = state_->script;
        }
        thread_ = std::thread([this] { run(); });
        // Queued before running is set, so scripted events come ahead of emitted ones. Delivery
        // can begin at once, so the callbacks must be set before the start.
        for (auto& e : script) post(e, nullptr);
        std::lock_guard lock(state_->mutex);
        ++state_->starts;
        state_->running = this;
        state_->changed.notify_all();
    }

    void stop_continuous_recognition() override {
        {
            std::lock_guard lock(state_->mutex);
            // Another recognizer may have started since, and stopping this one must not unregister
            // it.
            if (state_->running == this) state_->running = nullptr;
        }
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // A callback may stop its own recognizer; a thread cannot join itself, so the join is
        // skipped in that case.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        // Events that were never delivered are dropped; their waiters learn it.
        std::lock_guard lock(mutex_);
        for (auto& q : queue_)
            if (q.done) q.done->set_value(false);
        queue_.clear();
    }

    void post(ScriptedEvent event, std::shared_ptr<std::promise<bool>> done) {
        {
            std::lock_guard lock(mutex_);
            // Answering false here keeps emit() from waiting for a thread that will not take the
            // event.
            if (stopping_) {
                if (done) done->set_value(false);
                return;
            }
            queue_.push_back({std::move(event), std::move(done)});
        }
        wake_.notify_all();
    }

private:
    struct Queued {
        ScriptedEvent event;
        std::shared_ptr<std::promise<bool>> done;
    };

    void run() {
        for (;;) {
            Queued q;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                // Stopping goes before queued events; those left over are dropped by
                // stop_continuous_recognition().
                if (stopping_) return;
                q = std::move(queue_.front());
                queue_.pop_front();
            }
            // The callbacks run without the lock, so they can stop the recognizer or query the
            // engine.
            if (q.event.kind == ScriptedEvent::Recognized) {
                RecognitionEventArgs args;
                args.result.text = q.event.text;
                if (recognized) recognized(args);
            } else {
                CancellationEventArgs args;
                args.result.reason = ResultReason::Canceled;
                args.error_details = q.event.text;
                args.lasting = q.event.lasting;
                if (canceled) canceled(args);
            }
            // Set after the callback returns, so a test sees its effects as soon as emit() gives
            // true.
            if (q.done) q.done->set_value(true);
        }
    }

    std::shared_ptr<ScriptedEngine::State> state_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    // Not cleared again, so after a stop this recognizer drops whatever is posted to it.
    bool stopping_ = false;
};

namespace {
class RecordingSynthesizer : public Synthesizer {
public:
    explicit RecordingSynthesizer(std::shared_ptr<ScriptedEngine::State> state) : state_(std::move(state)) {}
    void speak_text_async(const std::string& text) override {
        std::lock_guard lock(state_->mutex);
        state_->spoken.push_back(text);
    }

private:
    std::shared_ptr<ScriptedEngine::State> state_;
};
}  // namespace

ScriptedEngine::ScriptedEngine(std::string display_name, bool needs_key)
    : display_name_(std::move(display_name)), needs_key_(needs_key), state_(std::make_shared<State>()) {}

ScriptedEngine::~ScriptedEngine() = default;

std::unique_ptr<Recognizer> ScriptedEngine::make_recognizer(const SpeechConfig& config) {
    std::lock_guard lock(state_->mutex);
    ++state_->made;
    state_->last_config = config;
    return std::make_unique<ScriptedRecognizer>(state_);
}

std::unique_ptr<Synthesizer> ScriptedEngine::make_synthesizer(const SpeechConfig&) {
    std::lock_guard lock(state_->mutex);
    // Unavailable by default, so a test that expects speech calls set_synthesizer_available(true)
    // first.
    if (!state_->synthesizer_available) throw SpeechError("No audio output device found.");
    return std::make_unique<RecordingSynthesizer>(state_);
}

void ScriptedEngine::set_script(std::vector<ScriptedEvent> events) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(events);
}

void ScriptedEngine::fail_starts(int count, std::string message) {
    std::lock_guard lock(state_->mutex);
    state_->failing_starts = count;
    state_->failure_message = std::move(message);
}

void ScriptedEngine::set_synthesizer_available(bool available) {
    std::lock_guard lock(state_->mutex);
    state_->synthesizer_available = available;
}

// Returns false if nothing is running or the recognizer stops before delivery. It must not be
// called from a recognizer callback, since it would wait for the thread it runs on.
bool ScriptedEngine::emit(ScriptedEvent event) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running) return false;
        // Posted under the lock, so the recognizer cannot unregister and be destroyed in between.
        // The wait below is outside it, because the callback may need the same mutex.
        state_->running->post(std::move(event), done);
    }
    return result.get();
}

bool ScriptedEngine::emit_recognized(const std::string& text) { return emit({ScriptedEvent::Recognized, text}); }
bool ScriptedEngine::emit_canceled(const std::string& details, bool lasting) {
    return emit({ScriptedEvent::Canceled, details, lasting});
}

// The count runs from the engine's creation: to wait for a restart after one start, pass 2.
// Returns false if the deadline passes first.
bool ScriptedEngine::wait_for_starts(int count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, deadline, [&] { return state_->starts >= count; });
}

int ScriptedEngine::starts() const {
    std::lock_guard lock(state_->mutex);
    return state_->starts;
}

bool ScriptedEngine::listening() const {
    std::lock_guard lock(state_->mutex);
    return state_->running != nullptr;
}

int ScriptedEngine::recognizers_made() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
}

std::optional<SpeechConfig> ScriptedEngine::last_config() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_config;
}

std::vector<std::string> ScriptedEngine::spoken() const {
    std::lock_guard lock(state_->mutex);
    return state_->spoken;
}

}  // namespace zuvo::test
