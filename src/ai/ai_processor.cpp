/*
 * Turns logged phrases into stored notes: the phrases of one interval go to an AI service as a
 * single request, and the reply's topics and action items are saved with the phrases' processed
 * marks. Two background threads lead into this path: the scheduler, which waits for the next daily
 * slot, and the catch-up, which works through runs and intervals left over from earlier. Both take
 * run_mutex_ before they process a run, so one request cycle ends before the other thread's
 * begins. Whether a run is done is kept in the database, not in memory, so a restart picks up
 * where the last session stopped. Quitting sets shutting_down_, wakes the shared sleeper and
 * aborts the client before the threads are joined.
 */
#include "ai/ai_processor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>


#include "ai/request.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"

namespace zuvo {

using namespace std::chrono;

namespace {

const std::string kBanner(60, '=');

// Negative once `to` has passed; the scheduler loop relies on that sign to stop waiting.
double seconds_between(LocalTime from, LocalTime to) { return duration<double>(to - from).count(); }

// Plain wall-clock arithmetic on a local date: no time zone is consulted, so 03:00 is the day's
// midnight plus three hours even on a day when the clocks change.
LocalTime at_time(local_days day, int hour, int minute) { return LocalTime{day} + hours{hour} + minutes{minute}; }

// The scheduled time that opens the three-hour interval holding `t`.
LocalTime interval_start_of(LocalTime t) { return at_time(date_of(t), hour_of(t) / 3 * 3, 0); }

// "2.5": one decimal with a point, whatever the locale of the process says.
std::string one_decimal(double value) {
    // to_chars writes no terminator, so the string is built from the range up to `end`. A value
    // whose fixed form needs more than 32 characters sets `ec`, and the whole-number form is used
    // instead.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(static_cast<long long>(value));
}

// The whole prompt file. Only a regular file is read: a FIFO would block the run (and quitting)
// until some writer appeared, and a folder would read as an empty prompt.
std::string read_prompt_file(const std::filesystem::path& path) {
    return RegularFile::open(path, RegularFile::Mode::read).read_all();
}

}  // namespace

// A missing key or a client that can't be built doesn't fail construction: client_ just stays
// null, and _request_completion throws if it is reached. The model and the key are taken from the
// settings here, once.
AIProcessor::AIProcessor(std::shared_ptr<const Database> database, LogCallback callback)
    : model(settings().ai_model), database_(std::move(database)), callback_(std::move(callback)) {
    // Must come before the first _log below, or the warnings about the key and the client would be
    // dropped when the caller passed no callback.
    if (!callback_) callback_ = [](const std::string& message) { zuvo::log(message, "INFO"); };
    const Settings& s = settings();
    if (s.ai_api_key.empty()) {
        _log("Warning: API_KEY not found in API. To turn AI notes on, set ai_api_key in settings.ini (or "
             "ZUVO_AI_API_KEY), or the Key under \"AI notes\" in the settings window.");
        return;
    }
    try {
        client_ = std::make_unique<ChatClient>(s.ai_base_url, s.ai_api_key);
    } catch (const std::exception& e) {
        // The exception's text may quote the key, so it is redacted before it reaches the log.
        _log(std::string("Error initializing OpenAI client: ") + redact_ai_key(e.what(), s.ai_api_key));
    }
}

// The order matters. The flags go first, so that a thread woken by the next lines sees them and
// leaves; wake() ends a sleep and abort() a request under way, without which the joins could wait
// for a long time. Both threads use this object's members, so they must have ended before the
// members are destroyed.
AIProcessor::~AIProcessor() {
    shutting_down_ = true;
    scheduler_running_ = false;
    sleeper_->wake();
    if (client_) client_->abort();
    join_scheduler();
    join_catch_up();
}

void AIProcessor::_log(const std::string& message) const {
    if (callback_) callback_(message);
}

// ---------------------------------------------------------------- service access

std::string AIProcessor::_generate_prompt_for_group() const {
    // prompt_path_, when set, replaces the prompt shipped in the resource folder.
    std::filesystem::path path = prompt_path_ ? *prompt_path_ : resource_dir() / "zuvo_prompt.txt";
    try {
        std::string text = read_prompt_file(path);
        // Thrown into the catch below, so a prompt in another encoding is handled like an
        // unreadable one: logged, then replaced by the fallback.
        if (!is_valid_utf8(text)) throw std::runtime_error("'" + path.string() + "' is not UTF-8 text");
        std::string out;
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // Both CR LF and a lone CR become one LF: "a\r\nb\rc" turns into "a\nb\nc". The extra
            // ++i skips the LF of a pair, which would otherwise add a blank line.
            if (text[i] == '\r') {
                out += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    } catch (const std::exception& e) {
        _log(std::string("Error reading prompt file: ") + e.what());
        // A bad prompt file doesn't stop the run; the phrases still go out with the built-in
        // prompt.
        return kFallbackPrompt;
    }
}

std::optional<std::string> AIProcessor::_request_completion(const std::string& system_prompt,
                                                            const std::string& user_prompt) {
    // Throwing, rather than returning nothing, sends this case to process_log_group's catch, which
    // leaves the phrases unprocessed for a later attempt.
    if (!client_) throw std::runtime_error("the AI service client is not available");
    return client_->create_completion(build_request_body(system_prompt, user_prompt, model), *sleeper_,
                                      timeouts_);
}

std::optional<std::vector<Json>> AIProcessor::_parse_ai_response_group(
    const std::optional<std::string>& response_text) const {
    return parse_reply_group(response_text, [this](const std::string& m) { _log(m); });
}

std::optional<Json> AIProcessor::_parse_ai_response(const std::optional<std::string>& response_text) const {
    return parse_reply_single(response_text, [this](const std::string& m) { _log(m); });
}

// ---------------------------------------------------------------- interval processing

LocalTime AIProcessor::_get_previous_scheduled_time(const std::string& scheduled_time_str) const {
    auto t = parse_seconds(scheduled_time_str);
    if (!t)
        throw std::invalid_argument("time data '" + scheduled_time_str +
                                    "' does not have the form YYYY-MM-DD HH:MM:SS");
    int h = hour_of(*t), m = minute_of(*t);
    auto day = date_of(*t);
    for (size_t i = 0; i < scheduled_times.size(); ++i) {
        // Matches on hour and minute and ignores the seconds. With slots every three hours from
        // midnight, 03:00 gives 00:00 of the same day, while 00:00 is the first slot and falls
        // through to 21:00 of the day before. A time that is no slot ends up there too, so callers
        // pass slot times. The list has to be in ascending order for the neighbour to be the
        // previous slot.
        if (scheduled_times[i].first == h && scheduled_times[i].second == m) {
            if (i == 0) break;
            return at_time(day, scheduled_times[i - 1].first, scheduled_times[i - 1].second);
        }
    }
    return at_time(day - days{1}, scheduled_times.back().first, scheduled_times.back().second);
}

std::vector<SpeechLogRow> AIProcessor::_get_logs_in_interval(LocalTime start, LocalTime end) const {
    return database_->get_logs_from_time_range(format_seconds(start), format_seconds(end), true);
}

// Gives one group, from the previous slot to this one, or an empty list when the interval holds no
// logs. A malformed time throws, which process_logs_for_scheduled_time turns into a logged error
// and 0.
std::vector<LogGroup> AIProcessor::_group_logs_by_intervals(const std::string& scheduled_time_str) const {
    auto end = parse_seconds(scheduled_time_str);
    if (!end)
        throw std::invalid_argument("time data '" + scheduled_time_str +
                                    "' does not have the form YYYY-MM-DD HH:MM:SS");
    LocalTime start = _get_previous_scheduled_time(scheduled_time_str);
    auto logs = _get_logs_in_interval(start, *end);
    if (logs.empty()) return {};
    return {LogGroup{start, *end, std::move(logs)}};
}

// Returns how many groups were stored. It doesn't lock or check whether the run was done before:
// callers hold run_mutex_ and decide that themselves.
int AIProcessor::process_logs_for_scheduled_time(const std::string& scheduled_time_str) {
    try {
        auto groups = _group_logs_by_intervals(scheduled_time_str);
        if (groups.empty()) {
            _log("No unprocessed logs found for scheduled run at " + scheduled_time_str);
            // A run without phrases is marked done as well; otherwise due_run would pick it again
            // on each pass of its window and the catch-up would list it as missed.
            database_->mark_scheduled_run_completed(scheduled_time_str, 0);
            return 0;
        }
        int count = 0;
        int64_t phrases = 0;
        for (const auto& g : groups) {
            _log("Processing " + std::to_string(g.logs.size()) + " logs from interval: " + format_seconds(g.start) +
                 " to " + format_seconds(g.end));
            if (process_log_group(g.logs, g.start, g.end)) ++count;
            phrases += static_cast<int64_t>(g.logs.size());
        }
        if (count == 0 && shutting_down_) {
            // Cut short by quitting: the next start's catch-up makes this run up.
            _log("Scheduled run at " + scheduled_time_str + " was interrupted by quitting and stays unprocessed");
            return 0;
        }
        // Reached even when the group failed for a reason other than quitting. The run then counts
        // as done while its phrases stay unprocessed, and the next catch-up finds them by their
        // hours instead of by the run. `phrases` therefore counts what was handled, not what was
        // stored.
        database_->mark_scheduled_run_completed(scheduled_time_str, phrases);
        if (count > 0)
            _log("Successfully processed " + std::to_string(count) + " interval(s) for scheduled run at " +
                 scheduled_time_str);
        else
            _log("No intervals processed for scheduled run at " + scheduled_time_str);
        return count;
    } catch (const std::exception& e) {
        // An exception before the mark above leaves the run unprocessed, so it can be picked up
        // again.
        _log("Error processing logs for scheduled time " + scheduled_time_str + ": " + e.what());
        // A service's failure is told in its sentence; a call stack only helps with our own.
        if (!dynamic_cast<const ChatError*>(&e)) _log(failure_report(e));
        return 0;
    }
}

// True only once the notes are committed. On false nothing was stored and the phrases keep their
// unprocessed state. Exceptions from the request, the parsing or the mapping end here and don't
// reach the caller.
bool AIProcessor::process_log_group(const std::vector<SpeechLogRow>& logs, LocalTime interval_start,
                                    LocalTime interval_end) {
    if (logs.empty()) return false;
    try {
        std::string system_prompt = _generate_prompt_for_group();
        std::string phrases_json = build_phrases_json(logs);
        std::string interval_text = format_interval_text(interval_start, interval_end);
        std::string user_prompt = build_user_prompt(phrases_json, interval_text);
        _log("Combined text: " + phrases_json);
        _log("Interval duration: " + interval_text);
        _log("System prompt: " + system_prompt);
        _log("User prompt: " + user_prompt);

        auto response_text = _request_completion(system_prompt, user_prompt);
        // A named empty string lets `reply` refer to either side without copying a long reply; a
        // missing reply is then logged as empty text.
        static const std::string no_text;
        const std::string& reply = response_text ? *response_text : no_text;
        std::string shown = first_characters(reply, kLoggedReplyCharacters);
        // The cut is made by characters but noticed by comparing bytes, so the note appears
        // exactly when something was left out.
        if (shown.size() < reply.size())
            shown += " ... (cut; the reply holds " + std::to_string(reply.size()) + " bytes)";
        _log("Response text: " + shown);

        auto topics = _parse_ai_response_group(response_text);
        // The group form is tried first. If it yields no topics, the reply is read as one single
        // object and, unless that is empty or otherwise falsy, becomes a list of one, so the code
        // below handles a single shape.
        if (!topics || topics->empty()) {
            auto single = _parse_ai_response(response_text);
            if (single && is_truthy(*single)) {
                topics = std::vector<Json>{std::move(*single)};
            } else {
                _log("Failed to parse AI response for log group");
                return false;
            }
        }

        // The whole reply is read before anything is stored: a reply that breaks its contract
        // halfway stores nothing, and the group goes out again whole.
        // Texts longer than the store keeps are cut; the log names the first few of them.
        constexpr size_t kLoggedCuts = 10;
        // Counts each record with a cut field, including those past the limit that log_cut doesn't
        // name, so that the closing line can give the rest: with 13 such records, ten are named
        // and "3 more" follows.
        size_t cuts = 0;
        const auto log_cut = [&](const std::vector<std::string>& fields, const std::string& what) {
            if (fields.empty() || ++cuts > kLoggedCuts) return;
            std::string names;
            for (const auto& f : fields) names += (names.empty() ? "\"" : ", \"") + f + "\"";
            _log("The reply's " + names + " of " + what + " held more than the store keeps (" +
                 std::to_string(kMaxStoredTextBytes / 1024) + " KiB for a summary, " +
                 std::to_string(kMaxStoredTitleBytes / 1024) +
                 " KiB for any other text) and is stored cut, ending in \"\u2026\"");
        };
        std::vector<NoteSummary> summaries;
        // Runs parallel to `summaries`: both get an entry under the same condition, because the
        // labels are later looked up by the position of the saved summary ids.
        std::vector<std::string> summary_labels;
        std::vector<NoteAction> actions;
        for (size_t t = 0; t < topics->size(); ++t) {
            if (shutting_down_) break;  // the save below gives up and says so
            const Json& topic = (*topics)[t];
            SummaryValues summary = map_topic(topic, t + 1);
            log_cut(summary.cut, "topic " + std::to_string(t + 1));
            // A topic without a title loses only its summary; its action items are still read
            // below.
            if (summary.title) {
                summaries.push_back(
                    {*summary.title, summary.description, summary.priority, summary.category, summary.due_date});
                summary_labels.push_back("topic '" + summary.category + "' (type: " + summary.activity_type +
                                         "): " + *summary.title);
            } else {
                _log("Topic " + std::to_string(t + 1) + " has no title: its summary is not stored");
            }
            auto items = action_items_of(topic, t + 1);
            for (size_t i = 0; i < items.size() && !shutting_down_; ++i) {
                ActionValues action = map_action_item(items[i], t + 1, i + 1);
                log_cut(action.cut, "action item " + std::to_string(i + 1) + " of topic " + std::to_string(t + 1));
                // An action item without a title is left out and the rest of the reply is kept.
                if (action.title.empty()) continue;
                actions.push_back({action.title, action.due_date});
            }
        }

        if (cuts > kLoggedCuts) _log("... and " + std::to_string(cuts - kLoggedCuts) + " more record(s) stored cut");

        // Summaries, action items and the phrases' processed mark go in one transaction: a save
        // that fails or is cut short by quitting leaves nothing behind, so the group can be sent
        // again without making a second copy of what was saved.
        std::vector<int64_t> ids;
        ids.reserve(logs.size());
        for (const auto& row : logs) ids.push_back(row.id);
        // Called even if both lists are empty, for example when no topic had a title: the phrases
        // are then marked as processed and aren't sent again. The stop flag is handed over so that
        // quitting can end the save midway. logs.front() is valid because an empty group returned
        // at the top.
        const SavedNotes saved = database_->save_interval_notes(logs.front().id, summaries, actions, ids, &shutting_down_);
        if (saved.failure) {
            const size_t records = summaries.size() + actions.size();
            if (shutting_down_)
                _log("Saving the notes of the log group was interrupted by quitting and rolled back; the group's " +
                     std::to_string(logs.size()) + " log(s) stay unprocessed");
            else
                _log("Error processing log group: the reply's " + std::to_string(records) +
                     " summary and action record(s) could not be saved (" + *saved.failure +
                     "); none is stored and the group's " + std::to_string(logs.size()) + " log(s) stay unprocessed");
            return false;
        }
        for (size_t i = 0; i < saved.summary_ids.size(); ++i)
            _log("Created task " + std::to_string(saved.summary_ids[i]) + " for " + summary_labels[i]);
        // A reply may hold thousands of action items: the log names the first ones.
        const size_t named = std::min(saved.action_ids.size(), kLoggedActions);
        for (size_t i = 0; i < named; ++i)
            _log("Created action " + std::to_string(saved.action_ids[i]) + ": " + actions[i].title);
        if (named < saved.action_ids.size())
            _log("... and " + std::to_string(saved.action_ids.size() - named) + " more action(s)");
        _log("Successfully processed group: " + std::to_string(saved.summary_ids.size()) + " task(s) and " +
             std::to_string(saved.action_ids.size()) + " action(s) created from " + std::to_string(logs.size()) +
             " log(s)");
        return true;
    } catch (const std::exception& e) {
        _log(std::string("Error processing log group: ") + e.what());
        // A service's failure is told in its sentence; a call stack only helps with our own.
        if (!dynamic_cast<const ChatError*>(&e)) _log(failure_report(e));
        return false;
    }
}

// ---------------------------------------------------------------- schedule

LocalTime AIProcessor::get_next_scheduled_time() const {
    // The comparison is strict, so at exactly 09:00:00 the answer is 12:00, not the slot that has
    // just begun. After the last slot, say at 21:30, it is the first one of tomorrow. This needs
    // scheduled_times in ascending order.
    LocalTime now = now_local();
    auto today = date_of(now);
    for (auto [h, m] : scheduled_times) {
        LocalTime t = at_time(today, h, m);
        if (t > now) return t;
    }
    return at_time(today + days{1}, scheduled_times.front().first, scheduled_times.front().second);
}

// The loop calls this before it waits, so that if the program isn't running when the time comes, a
// later start finds the run's row and treats it as missed.
void AIProcessor::ensure_scheduled_run_exists(LocalTime scheduled) const {
    database_->get_or_create_scheduled_run(format_seconds(scheduled));
}

int AIProcessor::process_scheduled_run(const std::string& scheduled_time_str) {
    // The scheduler and the catch-up can choose the same run: started at 09:02, both see 09:00 as
    // open. The processed check is made under the lock, so whichever comes second finds the first
    // one's mark and returns 0.
    std::lock_guard lock(run_mutex_);
    // Without its row a run could not be marked done, and the catch-up would send it again.
    database_->get_or_create_scheduled_run(scheduled_time_str);
    if (database_->is_scheduled_run_processed(scheduled_time_str)) {
        _log("Scheduled run at " + scheduled_time_str + " has been processed already");
        return 0;
    }
    return process_logs_for_scheduled_time(scheduled_time_str);
}

// Finds a slot that began at most five minutes ago and isn't done, for a start or a wake-up
// slightly late. Only whole minutes count: for 09:00, 09:05:59 still qualifies and 09:06:00
// doesn't. The text returned is the slot's own time, not the current one, since runs are looked up
// by it.
std::optional<std::string> AIProcessor::due_run(LocalTime now) const {
    int hour = hour_of(now), minute = minute_of(now);
    for (auto [h, m] : scheduled_times) {
        int late = minute - m;
        if (hour == h && late >= 0 && late <= 5) {
            std::string text = format_seconds(at_time(date_of(now), h, m));
            if (!database_->is_scheduled_run_processed(text)) return text;
        }
    }
    return std::nullopt;
}

// Each pass runs a slot that is due, registers the next one, waits for it in short steps and then
// runs it. Failures are logged and the loop goes on; only a cleared scheduler_running_ ends it.
void AIProcessor::scheduler_loop() {
    while (scheduler_running_) {
        try {
            if (auto picked = due_run(now_local())) {
                _log("Current time matches scheduled time: " + *picked);
                _log("Starting scheduled AI processing - processing ALL unprocessed logs...");
                process_scheduled_run(*picked);
            }

            // Computed after the run above, which may have taken minutes, so the wait is measured
            // from the present.
            LocalTime next = get_next_scheduled_time();
            ensure_scheduled_run_exists(next);
            double remaining = seconds_between(now_local(), next);
            if (remaining > 0) {
                std::string when = " (in ";
                // For the log only: 1800 s reads "30 minutes" and 9000 s reads "2.5 hours".
                if (remaining < 3600) {
                    when += std::to_string(static_cast<long long>(remaining / 60)) + " minutes)";
                } else {
                    when += one_decimal(remaining / 3600) + " hours)";
                }
                _log("Next AI processing scheduled for " + format_seconds(next) + when);

                // Steps shrink as the slot nears: 60 s, then 30 s within the hour, then 10 s in
                // the last five minutes. A final overshoot thus stays below ten seconds and wakes
                // within the slot's own minute, which the check after the wait requires. With only
                // 4 s left at the start, the step is 4 s.
                double step = remaining < 300 ? 10 : remaining < 3600 ? 30 : 60;
                step = std::min(step, remaining);
                while (remaining > 0 && scheduler_running_) {
                    sleeper_->sleep_for(duration<double>(step));
                    // Read from the clock again instead of subtracting the step, so a suspended
                    // machine, a changed clock or a sleep cut short is taken into account.
                    remaining = seconds_between(now_local(), next);
                    if (remaining < 300 && step > 10)
                        step = 10;
                    else if (remaining < 3600 && step > 30)
                        step = 30;
                }
            }
            // A stop also ends the wait early; without this check the loop could start a run after
            // being told to stop.
            if (!scheduler_running_) break;

            LocalTime now = now_local();
            for (auto [h, m] : scheduled_times) {
                // Only the exact minute counts here. If the wait ended later than that, due_run at
                // the top of the next pass still accepts the slot for its five minutes.
                if (hour_of(now) == h && minute_of(now) == m) {
                    std::string text = format_seconds(at_time(date_of(now), h, m));
                    if (!database_->is_scheduled_run_processed(text)) {
                        _log("Starting scheduled AI processing at " + text + " - processing ALL unprocessed logs...");
                        process_scheduled_run(text);
                    }
                    break;
                }
            }
        } catch (const std::exception& e) {
            // The callback itself may throw, and an exception that leaves a thread's function
            // terminates the process.
            try {
                _log(std::string("Error in scheduler loop: ") + e.what());
                _log(failure_report(e));
            } catch (...) {
            }
            // Keeps a lasting failure, such as a database that can't be read, from spinning and
            // flooding the log. stop_scheduler and the destructor wake this sleep too.
            sleeper_->sleep_for(seconds{30});
        }
    }
}

void AIProcessor::start_scheduler() {
    std::lock_guard lock(thread_mutex_);
    // A second start is ignored while the scheduler runs, and so is one that arrives during
    // quitting.
    if (scheduler_running_ || shutting_down_) return;
    // stop_scheduler doesn't join, so the old thread may still be finishing. It has to be gone
    // before the flag is raised again, or it would carry on beside the new one, and assigning to a
    // joinable std::thread terminates the process.
    if (scheduler_thread_.joinable()) scheduler_thread_.join();
    // The stop that ended the previous thread woke the sleeper for good; this thread must wait again.
    sleeper_->reset();
    // Set before the thread exists; a loop that found it false would return at once.
    scheduler_running_ = true;
    scheduler_thread_ = std::thread([this] { scheduler_loop(); });
    _log("AI processing scheduler started");
}

// Only asks the loop to end and returns without waiting: a run in progress goes on to its end. The
// exchange makes repeated or simultaneous calls wake and log once.
void AIProcessor::stop_scheduler() {
    if (scheduler_running_.exchange(false)) {
        sleeper_->wake();
        _log("AI processing scheduler stopped");
    }
}

// Waits with thread_mutex_ held. That works because the scheduler loop and the catch-up don't take
// this mutex themselves; code added to them must not call the start or join methods.
void AIProcessor::join_scheduler() {
    std::lock_guard lock(thread_mutex_);
    if (scheduler_thread_.joinable()) scheduler_thread_.join();
}

void AIProcessor::join_catch_up() {
    std::lock_guard lock(thread_mutex_);
    if (catch_up_thread_.joinable()) catch_up_thread_.join();
}

void AIProcessor::start_catch_up(LogCallback error_log) {
    std::lock_guard lock(thread_mutex_);
    // A finished thread stays joinable until it is joined, so this allows one catch-up until
    // join_catch_up has been called, not merely one at a time.
    if (catch_up_thread_.joinable() || shutting_down_) return;
    // The callback is moved into the thread because the thread outlives this call.
    catch_up_thread_ = std::thread([this, error_log = std::move(error_log)] {
        try {
            check_and_process_missed_runs();
        } catch (const std::exception& e) {
            if (error_log) error_log(std::string("Error checking missed runs: ") + e.what());
        }
    });
}

// Returns the number of work items that stored notes; runs that were empty or failed aren't
// counted. Quitting ends it early with the count so far.
int AIProcessor::check_and_process_missed_runs() {
    _log(kBanner);
    _log("Checking for missed scheduled AI processing runs...");
    _log(kBanner);

    const LocalTime now = now_local();
    const std::string now_text = format_seconds(now);
    // Gives each of today's slots that has already passed a row, so that the query below also
    // lists those for which the program wasn't running.
    for (auto [h, m] : scheduled_times) {
        LocalTime t = at_time(date_of(now), h, m);
        if (t <= now) database_->get_or_create_scheduled_run(format_seconds(t));
    }
    auto missed = database_->get_unprocessed_scheduled_runs(now_text);
    // Every phrase still unprocessed in an interval that has ended, however long ago: each such
    // interval goes out as it would have at its scheduled time. The interval under way is left to
    // its own run.
    const LocalTime current_start = interval_start_of(now);
    std::vector<std::string> interval_ends;
    for (const auto& hour : database_->get_unprocessed_hours(format_seconds(current_start))) {
        auto at = parse_seconds(hour + ":00:00");
        if (!at) continue;  // a time the store holds in another form is left alone
        // An hour is mapped to the end of its three-hour interval: 09, 10 and 11 all give 12:00,
        // and 22 gives 00:00 of the next day. These ends must coincide with scheduled_times,
        // because the start is later derived from the end through that list.
        std::string end = format_seconds(interval_start_of(*at) + hours{3});
        // Comparing with the last entry is enough to drop repeats as long as the hours come in
        // order.
        if (interval_ends.empty() || interval_ends.back() != end) interval_ends.push_back(end);
    }

    if (missed.empty() && interval_ends.empty()) {
        _log("No missed scheduled runs found and no unprocessed logs");
        _log(kBanner);
        return 0;
    }
    if (!missed.empty()) _log("Found " + std::to_string(missed.size()) + " missed scheduled run(s)");
    if (!interval_ends.empty()) {
        _log("Found unprocessed logs that need to be processed");
        _log("They lie in " + std::to_string(interval_ends.size()) +
             " interval(s); each is sent as one request, one at a time and oldest first, " +
             std::to_string(kCatchUpPause.count()) + " s apart");
    }
    _log("");

    // The missed runs and the intervals with phrases, oldest first, each once.
    std::vector<std::string> work;
    for (const auto& run : missed) work.push_back(run.first);
    work.insert(work.end(), interval_ends.begin(), interval_ends.end());
    // The texts have the form YYYY-MM-DD HH:MM:SS, so sorting them as strings is sorting by time.
    // An interval can be in both lists, as a missed run and as one with phrases, and unique()
    // keeps one of the two.
    std::sort(work.begin(), work.end());
    work.erase(std::unique(work.begin(), work.end()), work.end());
    auto is_missed = [&](const std::string& t) {
        return std::any_of(missed.begin(), missed.end(), [&](const auto& run) { return run.first == t; });
    };
    auto has_phrases = [&](const std::string& t) {
        return std::find(interval_ends.begin(), interval_ends.end(), t) != interval_ends.end();
    };

    int count = 0;
    bool sent = false;
    for (const auto& end_time : work) {
        if (shutting_down_) return count;
        // Only an interval with phrases leads to a request, so empty missed runs are marked off
        // without a pause and the first request goes out at once.
        if (has_phrases(end_time)) {
            // Paced: a long absence must not fire a request for every interval at once.
            if (sent) sleeper_->sleep_for(duration<double>(kCatchUpPause));
            // Checked again because the pause may have been ended by quitting.
            if (shutting_down_) return count;
            sent = true;
        }
        if (is_missed(end_time)) {
            _log("Processing missed run scheduled for " + end_time + "...");
            if (process_scheduled_run(end_time) > 0) ++count;
        } else {
            _log("Processing unprocessed logs of the interval ending " + end_time + "...");
            // This path skips process_scheduled_run on purpose: the run may already be marked done
            // although its phrases weren't stored, and the processed check there would turn it
            // away. The lock that method takes is therefore taken here.
            std::lock_guard lock(run_mutex_);
            database_->get_or_create_scheduled_run(end_time);
            if (process_logs_for_scheduled_time(end_time) > 0) ++count;
        }
    }

    _log("");
    _log("Completed processing " + std::to_string(count) + " missed scheduled run(s)");
    _log(kBanner);
    return count;
}

ScheduleInfo AIProcessor::get_schedule_info() const {
    LocalTime now = now_local();
    LocalTime next = get_next_scheduled_time();
    double secs = seconds_between(now, next);
    ScheduleInfo info;
    info.current_time = format_seconds(now);
    info.next_run_time = format_seconds(next);
    info.next_run_time_display = format_display(next);
    // Both fields hold the whole wait in their own unit, not hours plus leftover minutes: 5400 s
    // gives 1.5 and 90.
    info.hours_until_next = secs / 3600;
    info.minutes_until_next = secs / 60;
    // The date is a placeholder; only the time of day is shown.
    for (auto [h, m] : scheduled_times) info.all_scheduled_times.push_back(format_12h(at_time(local_days{}, h, m)));
    return info;
}

void AIProcessor::log_schedule_info() const {
    ScheduleInfo info = get_schedule_info();
    _log(kBanner);
    _log("AI Processing Schedule");
    _log(kBanner);
    _log("Current time: " + info.current_time);
    _log("");
    _log("Scheduled run times (daily):");
    for (size_t i = 0; i < info.all_scheduled_times.size(); ++i)
        _log("  " + std::to_string(i + 1) + ". " + info.all_scheduled_times[i]);
    _log("");
    _log("Next scheduled run: " + info.next_run_time_display);
    auto hours_whole = static_cast<long long>(info.hours_until_next);
    // The fraction of the hour becomes minutes, rounded down: 2.75 hours reads "2 hour(s) and 45
    // minute(s)".
    auto minutes_whole = static_cast<long long>((info.hours_until_next - static_cast<double>(hours_whole)) * 60);
    if (hours_whole > 0)
        _log("Time until next run: " + std::to_string(hours_whole) + " hour(s) and " + std::to_string(minutes_whole) +
             " minute(s)");
    else
        _log("Time until next run: " + std::to_string(minutes_whole) + " minute(s)");
    _log(kBanner);
}

// ---------------------------------------------------------------- start-up

std::unique_ptr<AIProcessor> create_ai_processor(std::shared_ptr<const Database> database, LogCallback log) {
    try {
        // `log` is copied, not moved, because it is used again below; it may be empty, hence the
        // test.
        auto processor = std::make_unique<AIProcessor>(std::move(database), log);
        if (log)
            log(processor->is_available() ? "AI processing enabled"
                                          : "AI processing not available (check API for API_KEY)");
        return processor;
    } catch (const std::exception& e) {
        std::cout << "Warning: Could not initialize AI processor: " << e.what() << std::endl;
        // Callers get null instead of an exception, and start_ai_processing accepts null, so the
        // program can go on without AI notes.
        return nullptr;
    }
}

void start_ai_processing(AIProcessor* processor, const LogCallback& log) {
    // Without a usable service no thread is started, and the phrases stay unprocessed for a later
    // start.
    if (!processor || !processor->is_available()) return;
    processor->start_catch_up(log);
    processor->start_scheduler();
    processor->log_schedule_info();
    // The times are written out by hand here; a change to scheduled_times has to be repeated in
    // this text.
    if (log) log("AI processing runs every 3 hours at: 12 AM, 3 AM, 6 AM, 9 AM, 12 PM, 3 PM, 6 PM, 9 PM");
}

}  // namespace zuvo
