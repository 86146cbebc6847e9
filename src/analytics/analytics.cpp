/*
 * Turns a tracked event into one HTTP post per enabled service. The constructor does the slow work
 * once: it checks the settings, finds the client id, looks up the location and freezes what
 * senders need in a shared read-only config. After that, track_event stamps and enriches the
 * properties on the calling thread and hands them to a new thread that runs send_event. A shared
 * tracker counts running requests, and senders started on the UI thread are also kept for joining,
 * so that exit can wait for both. Network failures end as console lines and do not reach whoever
 * tracked the event.
 */
#include "analytics/analytics.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "analytics/http.h"
#include "analytics/system_info.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/web_text.h"
#include "platform/files.h"

namespace zuvo {

// Everything a sender thread needs, fixed when the instance is built and shared read-only.
struct SendConfig {
    bool mixpanel_on = false;
    BaseUrl mixpanel_base;
    std::string mixpanel_token;
    std::chrono::milliseconds mixpanel_timeout{};

    bool ga4_on = false;
    // Absent when the address could not be parsed. GA4 still counts as on then, and each send
    // prints an error instead of making a request.
    std::optional<BaseUrl> ga4_base;
    std::string ga4_measurement_id;
    std::string ga4_api_secret;
    std::chrono::milliseconds ga4_timeout{};

    std::string client_id;
    std::string user_id;

    // Setting values that must never be echoed, longest first.
    std::vector<std::string> never_print;
    // Keys and secrets: not even a part of them may be echoed.
    std::vector<std::string> secrets;
};

// Counts sends (and their request workers) still running, so that callers can wait for them.
class SendTracker : public std::enable_shared_from_this<SendTracker> {
public:
    // Raises the count and returns a token that lowers it again when its last copy is gone.
    // Whoever holds a copy therefore keeps the send counted, even after the thread that started it
    // has moved on.
    InFlightToken begin() {
        {
            std::lock_guard lock(m_);
            ++in_flight_;
        }
        struct Guard {
            std::shared_ptr<SendTracker> t;
            ~Guard() { t->end(); }
        };
        // The guard owns a reference to the tracker, so a detached sender can still report its end
        // after the Analytics object is destroyed. This requires the tracker itself to be held by
        // a shared_ptr.
        return std::shared_ptr<Guard>(new Guard{shared_from_this()});
    }

    bool wait_idle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        // The count must reach zero for this to return true, so sends that begin during the wait
        // prolong it too.
        return cv_.wait_for(lock, timeout, [&] { return in_flight_ == 0; });
    }

private:
    void end() {
        {
            std::lock_guard lock(m_);
            --in_flight_;
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once. The
        // guard's reference keeps the tracker alive until this call returns.
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    int in_flight_ = 0;
};

using json = nlohmann::ordered_json;

namespace {
// The largest geolocation or Mixpanel answer worth reading.
constexpr size_t kMaxSmallAnswer = 16 * 1024;
}  // namespace

namespace {

const char* const kMixpanelPlaceholder = "YOUR_MIXPANEL_TOKEN";
const char* const kGa4Placeholder = "G-XXXXXXXXXX";
const char* const kClientIdKey = "analytics_client_id";

// Set once the process is past waiting for the UI thread's sends at exit: sends still running
// then stay quiet, since the console may already be going away.
std::atomic<bool> g_process_exiting{false};

// One console line in one piece, so that the console copy records it as one log line.
void say(const std::string& line) {
    if (g_process_exiting.load()) return;
    try {
        std::cout << (line + "\n") << std::flush;
    } catch (...) {
    }
}


// Gives two hex digits per byte. Each draw of the random device supplies up to four bytes, lowest
// first; for 6 bytes the second draw is used for two of them.
std::string random_hex(size_t bytes) {
    static const char* hex = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    out.reserve(bytes * 2);
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t v = rd();
        for (size_t k = 0; k < 4 && i + k < bytes; ++k) {
            unsigned b = (v >> (8 * k)) & 0xFF;
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

// A random (version 4) UUID in its lower-case 36-character text form.
std::string new_uuid4() {
    // Sixteen bytes make 32 digits. Digit 12 opens the third group and holds the version; digit 16
    // opens the fourth and must be 8, 9, a or b, so its two low bits pick one: e is 14, 14 & 3 is
    // 2, giving a.
    std::string h = random_hex(16);
    h[12] = '4';
    static const char* variant = "89ab";
    h[16] = variant[std::stoi(h.substr(16, 1), nullptr, 16) & 0x3];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

// Compact JSON with UTF-8 left as it is. Invalid bytes are replaced, since the library's default
// would throw and lose the whole event over one bad character.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A server's own error text, made safe to print: no setting values, no control characters,
// bounded length.
std::string printable_reason(std::string text, const SendConfig& cfg) {
    // The longest-first order matters when one value contains another: replacing the shorter one
    // first would break up the longer one and leave its remainder in the text.
    for (const auto& value : cfg.never_print) text = replace_secret(text, value, "***");
    // A text that still holds a piece of a secret is not shown at all; a secret shorter than a
    // piece is only taken out whole, above.
    const size_t piece = 8;
    for (const auto& secret : cfg.secrets)
        if (secret.size() >= piece && holds_part_of(text, secret, piece)) return "the event was rejected";
    for (auto& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const size_t max_len = 200;
    // Cutting comes after the checks above. If the text were cut first, a value straddling the
    // limit would no longer match as a whole.
    if (text.size() > max_len) text = text.substr(0, max_len) + "...";
    return text;
}

// Why a Mixpanel answer is not a success; absent when it is one.
std::optional<std::string> mixpanel_failure(const HttpAnswer& a, const SendConfig& cfg) {
    if (!a.reached) return a.failure;
    // An oversized answer becomes a JSON null and is then handled like one that is no object. The
    // last argument of parse makes malformed text yield a discarded value instead of an exception.
    json body = a.body.size() > kMaxSmallAnswer ? json(nullptr) : json::parse(a.body, nullptr, false);
    bool parsed = !body.is_discarded() && body.is_object();
    bool ok_status = a.status >= 200 && a.status < 300;
    // Success takes all three: a 2xx status, a JSON object and a status field of 1. Otherwise the
    // most specific reason wins: the server's error text, then the HTTP status, then a general
    // phrase. A 500 with an HTML page gives "HTTP 500"; a 200 with status 0 and an empty error
    // gives "the event was rejected".
    if (parsed && ok_status && body.contains("status") && body["status"] == 1) return std::nullopt;
    if (parsed && body.contains("error") && body["error"].is_string() && !body["error"].get<std::string>().empty())
        return printable_reason(body["error"].get<std::string>(), cfg);
    if (!ok_status) return "HTTP " + std::to_string(a.status);
    if (!parsed) return "the answer could not be read";
    return "the event was rejected";
}

void send_to_mixpanel(const SendConfig& cfg, const std::string& event_name, const json& properties,
                      int64_t event_time, const InFlightToken& token) {
    json props = json::object();
    props["token"] = cfg.mixpanel_token;
    props["distinct_id"] = cfg.user_id;
    props["time"] = event_time;
    // Mixpanel uses this id to drop duplicates, so each event needs a fresh one.
    props["$insert_id"] = random_hex(16);
    props["mp_lib"] = "cpp";
    props["$lib_version"] = ZUVO_VERSION;
    // The fields set above win: a caller's property named "token" or "time" is left out instead of
    // redirecting or redating the event.
    for (const auto& [key, value] : properties.items())
        if (!props.contains(key)) props[key] = value;
    json data = json::array({json{{"event", event_name}, {"properties", std::move(props)}}});

    // With verbose=1 Mixpanel answers with a JSON object holding status and error, which
    // mixpanel_failure relies on. With ip=0 it does not derive a location from the request's
    // address. The JSON is percent-encoded because it travels as a form field.
    std::string form = "data=" + percent_encode(dump(data)) + "&verbose=1&ip=0";
    std::string path = cfg.mixpanel_base.path_prefix + "/track";
    HttpAnswer a = bounded_request(
        cfg.mixpanel_base, cfg.mixpanel_timeout,
        [&path, form](httplib::ClientImpl& c) { return c.Post(path, form, "application/x-www-form-urlencoded"); },
        token);
    if (auto reason = mixpanel_failure(a, cfg))
        say("Mixpanel error: " + *reason);
    else
        say("[Analytics] Mixpanel event sent: " + event_name);
}

void send_to_ga4(const SendConfig& cfg, const std::string& event_name, const json& properties,
                 const InFlightToken& token) {
    if (!cfg.ga4_base) {
        say("GA4 error: the endpoint address is not an http or https address");
        return;
    }
    json body = json::object();
    body["client_id"] = cfg.client_id;
    body["user_id"] = cfg.user_id;
    body["events"] = json::array({json{{"name", Analytics::normalize_ga4_event_name(event_name)}, {"params", properties}}});

    // Both values go into the query string, so characters such as & or = must be encoded or they
    // would split the parameters.
    std::string path = cfg.ga4_base->path_prefix + "/mp/collect?measurement_id=" + percent_encode(cfg.ga4_measurement_id) +
                       "&api_secret=" + percent_encode(cfg.ga4_api_secret);
    std::string text = dump(body);
    HttpAnswer a = bounded_request(
        *cfg.ga4_base, cfg.ga4_timeout,
        [&path, text](httplib::ClientImpl& c) { return c.Post(path, text, "application/json"); }, token);
    // Being reached is what counts here, and the status is not examined: this endpoint does not
    // report invalid events in its answer.
    if (a.reached)
        say("[Analytics] GA4 event sent: " + event_name);
    else
        say("GA4 error: " + a.failure);
}

// One event's sending, Mixpanel first and then GA4. Nothing is retried or queued.
void send_event(const SendConfig& cfg, const std::string& event_name, const json& properties, int64_t event_time,
                const InFlightToken& token) {
    // Each service has its own try block, so an exception while sending to Mixpanel does not keep
    // the event from GA4. An exception leaving the sender thread would end the process.
    try {
        if (cfg.mixpanel_on) send_to_mixpanel(cfg, event_name, properties, event_time, token);
    } catch (const std::exception&) {
        say("Mixpanel error: the event could not be sent");
    }
    try {
        if (cfg.ga4_on) send_to_ga4(cfg, event_name, properties, token);
    } catch (const std::exception&) {
        say("GA4 error: the event could not be sent");
    }
}

}  // namespace

// ---------------------------------------------------------------- building

Analytics::Analytics(Database store, Settings settings, AnalyticsOptions options)
    : store_(std::move(store)),
      settings_(std::move(settings)),
      options_(std::move(options)),
      tracker_(std::make_shared<SendTracker>()),
      ui_thread_(std::this_thread::get_id()) {
    // Filled while this thread alone can see it, then published as a pointer to const, which is
    // why sender threads read it without a lock.
    auto cfg = std::make_shared<SendConfig>();
    cfg->mixpanel_timeout = options_.mixpanel_timeout;
    cfg->ga4_timeout = options_.ga4_timeout;
    // Values shorter than four characters are left out, because replacing such short strings would
    // also mangle ordinary words in an error text.
    for (const std::string* v : {&settings_.MIXPANEL_TOKEN, &settings_.GA4_MEASUREMENT_ID, &settings_.GA4_API_SECRET,
                                 &settings_.speech_key, &settings_.ai_api_key, &settings_.mixpanel_api_url,
                                 &settings_.ga4_endpoint, &settings_.geo_api_url})
        if (v->size() >= 4) cfg->never_print.push_back(*v);
    for (const std::string* v : {&settings_.MIXPANEL_TOKEN, &settings_.GA4_API_SECRET, &settings_.speech_key,
                                 &settings_.ai_api_key})
        if (!v->empty()) cfg->secrets.push_back(*v);
    std::sort(cfg->never_print.begin(), cfg->never_print.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    // A token that cannot travel as it is would change the request it goes into: that service
    // stays off and the message names the setting, never the value.
    auto sendable = [](const std::string& value, const char* setting, const char* service) {
        if (is_sendable_key(value)) return true;
        say(std::string("Failed to initialize ") + service + ": " + setting +
            " holds control characters, blanks or other characters that cannot be sent in a request");
        return false;
    };
    const std::string& token = settings_.MIXPANEL_TOKEN;
    // sendable comes last because it prints a message: an empty or placeholder token means the
    // service is simply not set up and should cause no complaint.
    if (!token.empty() && token != kMixpanelPlaceholder && sendable(token, "MIXPANEL_TOKEN", "Mixpanel")) {
        if (auto base = parse_analytics_base_url(settings_.mixpanel_api_url)) {
            cfg->mixpanel_on = true;
            cfg->mixpanel_base = *base;
            cfg->mixpanel_token = token;
            say("[Analytics] Mixpanel initialized");
        } else {
            say("Failed to initialize Mixpanel: the Mixpanel address is not an http or https address");
        }
    }
    const std::string& mid = settings_.GA4_MEASUREMENT_ID;
    if (!mid.empty() && mid != kGa4Placeholder && sendable(mid, "GA4_MEASUREMENT_ID", "GA4") &&
        sendable(settings_.GA4_API_SECRET, "GA4_API_SECRET", "GA4")) {
        cfg->ga4_on = true;
        cfg->ga4_base = parse_analytics_base_url(settings_.ga4_endpoint);
        cfg->ga4_measurement_id = mid;
        cfg->ga4_api_secret = settings_.GA4_API_SECRET;
    }

    // Must come before the config is published, since senders take the ids from the config. The
    // user id is the same value as the client id.
    client_id_ = get_or_create_client_id();
    user_id_ = client_id_;
    cfg->client_id = client_id_;
    cfg->user_id = user_id_;

    // The location only ever goes out inside an event: with both services off, nobody is asked.
    if (cfg->mixpanel_on || cfg->ga4_on) geo_info_ = get_geo_info();
    if (!geo_info_.empty()) {
        // A key that is missing or null in the answer is sent as "Unknown", so an answer without a
        // city still gives a $city property. The "ip" property is treated differently and is left
        // out when absent.
        auto field = [&](const char* name) -> json {
            auto it = geo_info_.find(name);
            if (it == geo_info_.end() || it->is_null()) return "Unknown";
            return *it;
        };
        geo_properties_["$country_code"] = field("countryCode");
        geo_properties_["$city"] = field("city");
        geo_properties_["$region"] = field("regionName");
        geo_properties_["$timezone"] = field("timezone");
        geo_properties_["isp"] = field("isp");
        if (auto it = geo_info_.find("query"); it != geo_info_.end() && !it->is_null()) geo_properties_["ip"] = *it;
    }

    SystemInfo sys = read_system_info();
    os_properties_["$os"] = sys.system;
    os_properties_["os_release"] = sys.release;
    os_properties_["os_version"] = sys.version;
    os_properties_["machine"] = sys.machine;
    os_properties_["processor"] = sys.processor;
    os_properties_["qt_version"] = sys.qt_version;

    set_screen_size(options_.screen_size);
    // The last step of construction. track_event and the enabled checks dereference config_, so
    // nothing earlier in the constructor may call them.
    config_ = std::move(cfg);
}

// The senders must be joined before the members go, because destroying a std::thread that is still
// joinable terminates the process.
Analytics::~Analytics() { finish_ui_sends(); }

// Looks in the store first, then in client_id.txt, and makes up a new id as a last resort.
// Whatever was found outside the store is written to it, so later runs keep the same id and no
// longer consult the file.
std::string Analytics::get_or_create_client_id() const {
    if (auto stored = store_.get_config(kClientIdKey); stored && !stored->empty()) return *stored;

    std::string id;
    try {
        std::filesystem::path file = options_.resource_dir.value_or(resource_dir()) / "client_id.txt";
        if (auto opened = RegularFile::open_if_exists(file, RegularFile::Mode::read))
            id = trim(opened->read_all(4096));
    } catch (...) {
        id.clear();  // an unreadable file counts as no file
    }
    if (id.empty()) id = new_uuid4();
    store_.set_config(kClientIdKey, id);
    return id;
}

// Runs on the constructing thread, so start-up waits for the answer within geo_timeout. A bad
// address, a failed request, a status other than 200 and an unusable body all give an empty
// object.
Analytics::Properties Analytics::get_geo_info() const {
    try {
        auto base = parse_analytics_base_url(settings_.geo_api_url);
        if (!base) return json::object();
        std::string path = base->path_prefix + "/json/";
        HttpAnswer a = bounded_request(
            *base, options_.geo_timeout, [path](httplib::ClientImpl& c) { return c.Get(path); }, tracker_->begin());
        if (!a.reached || a.status != 200) return json::object();
        // A real answer is a few hundred bytes; a huge or deeply nested one is refused before
        // parsing, since the parser recurses per nesting level.
        if (a.body.size() > kMaxSmallAnswer) return json::object();
        json body = json::parse(a.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return json::object();
        return body;
    } catch (...) {
        return json::object();
    }
}

// ---------------------------------------------------------------- tracking

Analytics::Properties Analytics::system_properties() const {
    json props = os_properties_;
    // Loaded once, so width and height come from the same call of set_screen_size even if another
    // thread changes the size meanwhile.
    int64_t screen = screen_.load();
    if (screen >= 0) {
        props["$screen_width"] = static_cast<int>(screen >> 32);
        props["$screen_height"] = static_cast<int>(screen & 0xFFFFFFFF);
    }
    for (const auto& [key, value] : geo_properties_.items()) props[key] = value;
    return props;
}

bool Analytics::mixpanel_enabled() const { return config_->mixpanel_on; }
bool Analytics::ga4_enabled() const { return config_->ga4_on; }

void Analytics::track_event(const std::string& event_name, Properties properties) {
    try {
        // Anything but an object, a list for instance, is replaced, because the assignments by key
        // below would throw on it.
        if (!properties.is_object()) properties = json::object();
        // One clock reading serves both the timestamp property and Mixpanel's time, so the two
        // cannot disagree.
        TimePoint now = options_.clock();
        properties["timestamp"] = format_event_timestamp(now);
        // Kept in a named variable because items() refers to the object it walks; a temporary
        // would be destroyed before the loop body runs. System values overwrite caller properties
        // of the same name.
        const json system = system_properties();
        for (const auto& [key, value] : system.items()) properties[key] = value;
        if (!config_->mixpanel_on && !config_->ga4_on) return;  // stamped and dropped
        int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        start_sender(event_name, std::move(properties), seconds);
    } catch (const std::exception& e) {
        say("Error tracking event " + event_name + ": " + e.what());
    } catch (...) {
    }
}

void Analytics::start_sender(std::string event_name, Properties properties, int64_t event_time) {
    // Taken before the thread exists. If the thread took it itself, a waiter could see a count of
    // zero between the start and the first step of the send.
    InFlightToken token = tracker_->begin();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lambda owns copies or shared references of everything it uses and does not capture this,
    // so a detached sender may outlive the Analytics object.
    std::thread sender([cfg = config_, name = std::move(event_name), props = std::move(properties), event_time, token,
                        done] {
        send_event(*cfg, name, props, event_time, token);
        done->store(true);
    });
    if (std::this_thread::get_id() != ui_thread_.load()) {
        sender.detach();
        return;
    }
    std::lock_guard lock(ui_senders_mutex_);
    // Finished senders are joined as we go, so a long session does not pile them up.
    std::erase_if(ui_senders_, [](UiSender& s) {
        // The flag is set as the sender's final step, so the join waits merely for the thread to
        // wind down, not for a network request. Threads still sending stay in the list.
        if (!s.done->load()) return false;
        s.thread.join();
        return true;
    });
    ui_senders_.push_back(UiSender{std::move(sender), std::move(done)});
}

void Analytics::finish_ui_sends() {
    std::vector<UiSender> senders;
    {
        std::lock_guard lock(ui_senders_mutex_);
        // The list is taken out under the lock and joined outside it, so a caller starting another
        // send is not held up for the length of a request.
        senders.swap(ui_senders_);
    }
    for (auto& s : senders)
        if (s.thread.joinable()) s.thread.join();
}

bool Analytics::wait_for_sends(std::chrono::milliseconds timeout) { return tracker_->wait_idle(timeout); }

bool Analytics::finish_sends_at_exit() {
    // These joins have no time limit of their own; they rely on the limits of the requests. The
    // wait that follows lasts up to 16 seconds with the default options: 10 for Mixpanel, 5 for
    // GA4 and 1 to spare.
    finish_ui_sends();
    // Each service's request is bounded by its limit; a send makes one request to each.
    const bool done = wait_for_sends(options_.mixpanel_timeout + options_.ga4_timeout + std::chrono::seconds(1));
    // What is still sending after that finds the console going away: it stays quiet.
    if (!done) g_process_exiting.store(true);
    return done;
}

void Analytics::set_screen_size(std::optional<ScreenSize> size) {
    // Both numbers are packed into one atomic: 1920 by 1080 is stored as 1920 * 2^32 + 1080.
    // Negative sizes are refused, which keeps packed values at zero or above and leaves -1 free to
    // mean no size.
    if (size && size->width >= 0 && size->height >= 0)
        screen_.store((static_cast<int64_t>(size->width) << 32) | static_cast<uint32_t>(size->height));
    else
        screen_.store(-1);
}

// Affects sends started from now on; senders already kept for joining stay in the list.
void Analytics::set_ui_thread(std::thread::id id) { ui_thread_.store(id); }

void Analytics::track_once(const std::string& flag_key, const std::string& event_name, Properties properties) {
    try {
        // Held from reading the flag to writing it, so two threads reporting the same milestone
        // cannot both find it unset and send it twice.
        std::lock_guard lock(once_mutex_);
        auto flag = store_.get_config(flag_key);
        if (flag && !flag->empty()) return;
        track_event(event_name, std::move(properties));
        // Records that the event was handed to track_event, not that it arrived: a send that fails
        // later is not repeated on the next call.
        store_.set_config(flag_key, "true");
    } catch (...) {
    }
}

void Analytics::track_download_complete() { track_once("event_download_complete", "download_complete", json::object()); }

void Analytics::track_first_dictation_complete(int word_count) {
    track_once("event_first_dictation_complete", "first_dictation_complete", json{{"word_count", word_count}});
}

void Analytics::track_dictation_hotkey_pressed() { track_event("dictation_hotkey_pressed"); }

void Analytics::track_dictation_button_clicked(const std::string& state) {
    track_event("dictation_button_clicked", json{{"state", state}});
}

void Analytics::track_open_ai_notes_clicked() { track_event("open_ai_notes_clicked"); }

void Analytics::track_writing_mode_toggled(const std::string& state) {
    track_event("writing_mode_toggled", json{{"state", state}});
}

// ---------------------------------------------------------------- helpers

std::string Analytics::normalize_ga4_event_name(const std::string& event_name) {
    // For example, "Open AI-Notes" becomes "open_ai_notes". The cast before tolower is required,
    // as a negative char value would be undefined behaviour there.
    std::string out = event_name;
    for (auto& c : out) {
        if (c == ' ' || c == '-') c = '_';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string Analytics::format_event_timestamp(TimePoint t) {
    return format_local_with_micros(t, "%Y-%m-%dT%H:%M:%S");
}

int Analytics::count_words(const std::string& text) {
    // Stream extraction skips leading and repeated white space, so "  hello,  big world " counts 3
    // and an empty text 0. Punctuation stays with its word, and a lone dash between blanks counts
    // as one.
    std::istringstream in(text);
    std::string word;
    int n = 0;
    while (in >> word) ++n;
    return n;
}

}  // namespace zuvo
