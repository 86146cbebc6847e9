#pragma once
// AI notes: every three hours the unprocessed phrases of the interval go to a chat-completions
// service in one request; each topic of the reply becomes a stored summary with its action items.
// Runs missed while the program was not running are made up at the next start.
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/chat_client.h"
#include "ai/local_time.h"
#include "ai/reply.h"
#include "ai/request.h"
#include "ai/sleeper.h"
#include "core/clock.h"
#include "core/log_callback.h"
#include "store/database.h"

namespace zuvo {

struct ScheduleInfo {
    std::string current_time;
    std::string next_run_time;
    std::string next_run_time_display;
    double hours_until_next = 0;
    double minutes_until_next = 0;
    std::vector<std::string> all_scheduled_times;
};

struct LogGroup {
    LocalTime start, end;
    std::vector<SpeechLogRow> logs;
};

class AIProcessor {
public:

    static constexpr std::array<std::pair<int, int>, 8> scheduled_times = {
        {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {15, 0}, {18, 0}, {21, 0}}};
    static constexpr const char* kFallbackPrompt =
        "You are a helpful assistant that extracts structured task information from speech logs.";
    // The most of the reply text the log shows; a real reply is a fraction of it.
    static constexpr size_t kLoggedReplyCharacters = 65536;
    // The most "Created action" lines one reply writes to the log.
    static constexpr size_t kLoggedActions = 100;
    // The pause between two requests of the catch-up at start-up.
    static constexpr std::chrono::seconds kCatchUpPause{10};

    // The key and the service's base address come from the process-wide settings. The callback
    // (the file log when none is given) may be called from the scheduler and catch-up threads and
    // must stay callable until the processor is destroyed.
    explicit AIProcessor(std::shared_ptr<const Database> database, LogCallback callback = {});
    // Stops the scheduler, cuts short any wait and any request in flight, and joins the threads.
    ~AIProcessor();
    AIProcessor(const AIProcessor&) = delete;
    AIProcessor& operator=(const AIProcessor&) = delete;

    const std::string model;  // the ai_model setting

    bool is_available() const { return client_ != nullptr; }
    void _log(const std::string& message) const;

    // Service access and reply parsing.
    std::string _generate_prompt_for_group() const;
    // One chat-completions request; the first choice's text, absent when it has none. Throws on failure.
    std::optional<std::string> _request_completion(const std::string& system_prompt, const std::string& user_prompt);
    std::optional<std::vector<Json>> _parse_ai_response_group(const std::optional<std::string>& response_text) const;
    std::optional<Json> _parse_ai_response(const std::optional<std::string>& response_text) const;

    // Interval processing.
    int process_logs_for_scheduled_time(const std::string& scheduled_time_str);
    bool process_log_group(const std::vector<SpeechLogRow>& logs, LocalTime interval_start, LocalTime interval_end);
    LocalTime _get_previous_scheduled_time(const std::string& scheduled_time_str) const;  // throws
    std::vector<SpeechLogRow> _get_logs_in_interval(LocalTime start, LocalTime end) const;
    std::vector<LogGroup> _group_logs_by_intervals(const std::string& scheduled_time_str) const;

    // Schedule.
    LocalTime get_next_scheduled_time() const;
    void ensure_scheduled_run_exists(LocalTime scheduled) const;
    void start_scheduler();
    void stop_scheduler();
    bool scheduler_running() const { return scheduler_running_; }
    int check_and_process_missed_runs();
    ScheduleInfo get_schedule_info() const;
    void log_schedule_info() const;

    // Runs the catch-up on a background thread; a failure escaping it goes to `error_log`.
    void start_catch_up(LogCallback error_log);

    // Processes a scheduled time unless it is processed already, holding the lock that keeps the
    // scheduler and the catch-up from sending the same interval twice.
    int process_scheduled_run(const std::string& scheduled_time_str);

    // Injection points, to be set before any thread is started.
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    void set_sleeper(std::shared_ptr<Sleeper> sleeper) { sleeper_ = sleeper ? std::move(sleeper) : make_system_sleeper(); }
    void set_prompt_path(std::filesystem::path path) { prompt_path_ = std::move(path); }
    void set_request_timeouts(ChatTimeouts timeouts) { timeouts_ = timeouts; }

    // Waits until the scheduler thread (after stop_scheduler) or the catch-up thread has ended.
    void join_scheduler();
    void join_catch_up();

private:
    LocalTime now_local() const { return to_local(clock_()); }
    void scheduler_loop();
    std::optional<std::string> due_run(LocalTime now) const;

    std::shared_ptr<const Database> database_;
    LogCallback callback_;
    std::unique_ptr<ChatClient> client_;
    Clock clock_ = system_clock();
    std::shared_ptr<Sleeper> sleeper_ = make_system_sleeper();
    std::optional<std::filesystem::path> prompt_path_;
    ChatTimeouts timeouts_;

    std::atomic<bool> scheduler_running_{false};
    std::atomic<bool> shutting_down_{false};
    std::thread scheduler_thread_;
    std::thread catch_up_thread_;
    std::mutex run_mutex_;     // held while a scheduled time is processed
    std::mutex thread_mutex_;  // guards starting and joining the threads
};

// Creates the processor for the main window and reports whether AI processing is enabled.
// Absent when creating it failed (reported on standard output).
std::unique_ptr<AIProcessor> create_ai_processor(std::shared_ptr<const Database> database, LogCallback log);

// Starts the catch-up thread and the scheduler and writes the schedule overview, when the
// processor is available; otherwise does nothing.
void start_ai_processing(AIProcessor* processor, const LogCallback& log);

}  // namespace zuvo
