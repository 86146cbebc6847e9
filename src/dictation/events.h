#pragma once
// What the dictation core tells the rest of the program, as typed events: a sentence for the user,
// a dictated phrase, the usage counters after it, and the end of listening that nobody asked for.
// Each receiver takes the kind it needs (the log the sentences, the usage cards the counters, the
// analytics the phrase) instead of reading figures back out of a log line.
//
// The core hands its events to one function, one at a time and in the order they happen, on its
// own thread (see SpeechRecognizer); a receiver that shows them moves them to its own thread.
#include <chrono>
#include <deque>
#include <mutex>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/clock.h"
#include "core/log_callback.h"

namespace zuvo {

enum class MessageLevel { info, warning, error };

// A sentence for the user, written to the log as it is.
struct MessageEvent {
    MessageLevel level = MessageLevel::info;
    std::string text;
    bool operator==(const MessageEvent&) const = default;
};

// A phrase that was dictated (not a command), as it is typed and stored.
struct PhraseEvent {
    std::string text;
    int word_count = 0;
    TimePoint spoken_at;
    bool operator==(const PhraseEvent&) const = default;
};

struct UsageStats {
    int64_t characters_typed = 0;
    int64_t words_typed = 0;
    std::optional<TimePoint> session_start;
    std::chrono::system_clock::duration total_time{0};
    int64_t api_calls = 0;
    bool operator==(const UsageStats&) const = default;
};

// The counters as they stand after a phrase.
struct UsageEvent {
    UsageStats stats;
    bool operator==(const UsageEvent&) const = default;
};

// Listening ended by itself (a refused key, reconnections used up, a reconnection that failed);
// never sent for a stop. The reason is a sentence's middle, without a full stop.
struct ListeningEndedEvent {
    std::string reason;
    bool operator==(const ListeningEndedEvent&) const = default;
};

// Push-to-talk: listening began (the key went down) or ended (it came up); the window shows it as
// it shows toggle-listening.
struct HeldListeningEvent {
    bool listening = false;
    bool operator==(const HeldListeningEvent&) const = default;
};

using DictationEvent = std::variant<MessageEvent, PhraseEvent, UsageEvent, ListeningEndedEvent, HeldListeningEvent>;
using DictationEvents = std::function<void(const DictationEvent&)>;

// The log's text for an event: the sentence of a message, "Recognized: <phrase>" for a phrase, the
// usage-statistics block for the counters; nothing for the end of listening, whose sentences come
// as messages of their own.
std::optional<std::string> log_line(const DictationEvent& event);

// Events for a receiver that shows only the log: each event's line goes to `log`.
DictationEvents log_lines_to(LogCallback log);

// The events function start-up hands to the recognizer: events queue until their receiver (the
// main window) exists, then go to it in arrival order, and every later event goes straight through.
class QueuedEvents {
public:
    // Callable from any thread.
    void operator()(const DictationEvent& event) {
        std::lock_guard lock(mutex_);
        if (receiver_)
            receiver_(event);
        else
            queue_.push_back(event);
    }

    // Attaches the receiver and hands it every queued event first; an event that arrives meanwhile
    // waits for the lock and so comes after the queued ones.
    void attach(DictationEvents receiver) {
        std::lock_guard lock(mutex_);
        receiver_ = std::move(receiver);
        while (!queue_.empty()) {
            if (receiver_) receiver_(queue_.front());
            queue_.pop_front();
        }
    }

private:
    std::mutex mutex_;
    DictationEvents receiver_;
    std::deque<DictationEvent> queue_;
};

}  // namespace zuvo
