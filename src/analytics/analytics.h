#pragma once
// Usage analytics: a small fixed set of events, each stamped with the time and a few facts about
// the system and its rough location, sent to Mixpanel and to Google Analytics 4 on a thread of
// its own. Callers never wait for the network and never see a failure. A service whose id is
// empty or still the placeholder is off and gets no traffic at all.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/settings.h"
#include "store/database.h"

namespace zuvo {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

struct AnalyticsOptions {
    // Folder that may hold client_id.txt; the resource folder of this run when absent.
    std::optional<std::filesystem::path> resource_dir;
    // "Now" for event stamps.
    Clock clock = system_clock();
    // Screen size in pixels, read by the caller on the UI thread; left out of events when absent.
    std::optional<ScreenSize> screen_size;
    // Limits on the whole of one request.
    std::chrono::milliseconds geo_timeout{3000};
    std::chrono::milliseconds mixpanel_timeout{10000};
    std::chrono::milliseconds ga4_timeout{5000};
};

struct SendConfig;
class SendTracker;

class Analytics {
public:
    // Text or integer values by key, in insertion order.
    using Properties = nlohmann::ordered_json;

    // The client on a store handle and the settings it sends with; the composition root owns the
    // program's one (src/app/services.h). The building thread counts as the UI thread.
    Analytics(Database store, Settings settings, AnalyticsOptions options = {});
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // Stamps and enriches `properties` on the calling thread, then sends on a new thread.
    // Returns at once; never fails.
    void track_event(const std::string& event_name, Properties properties = Properties::object());

    // The event catalogue.
    void track_download_complete();                          // once per store
    void track_first_dictation_complete(int word_count);     // once per store
    void track_dictation_hotkey_pressed();
    void track_dictation_button_clicked(const std::string& state);  // "start" or "stop"
    void track_open_ai_notes_clicked();
    void track_writing_mode_toggled(const std::string& state);      // "enabled" or "disabled"

    // Start-up reads the screen once the toolkit is up and hands it in here; events tracked
    // before that carry no screen size.
    void set_screen_size(std::optional<ScreenSize> size);
    // Names the thread whose sends are waited for at exit (the building thread by default).
    void set_ui_thread(std::thread::id id);

    // Waits for the sends started on the UI thread, each bounded by its request limits. Sends
    // started on other threads go on unwaited. Called at process exit and by the destructor.
    void finish_ui_sends();
    // Waits until every send started so far, from any thread, has finished; false on time-out.
    bool wait_for_sends(std::chrono::milliseconds timeout);
    // At process exit: waits for the UI thread's sends, then for the sends of other threads as
    // long as one send may take, so that no sender is still inside the TLS library while the
    // process tears it down. False when some send outlasted that.
    bool finish_sends_at_exit();

    const std::string& client_id() const { return client_id_; }
    const std::string& user_id() const { return user_id_; }
    // The geolocation answer; an empty object when the lookup failed or was not made.
    const Properties& geo_info() const { return geo_info_; }
    // The keys merged into every event after the caller's own and the time stamp.
    Properties system_properties() const;
    bool mixpanel_enabled() const;
    bool ga4_enabled() const;

    // Spaces and "-" become "_", then lower case.
    static std::string normalize_ga4_event_name(const std::string& event_name);
    // Local time "YYYY-MM-DDTHH:MM:SS.ffffff"; no point and fraction when the fraction is zero.
    static std::string format_event_timestamp(TimePoint t);
    // The number of white-space separated words in a phrase.
    static int count_words(const std::string& text);

private:
    std::string get_or_create_client_id() const;
    Properties get_geo_info() const;
    void track_once(const std::string& flag_key, const std::string& event_name, Properties properties);
    void start_sender(std::string event_name, Properties properties, int64_t event_time);

    struct UiSender {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    const Database store_;
    const Settings settings_;
    const AnalyticsOptions options_;
    std::shared_ptr<SendTracker> tracker_;
    std::shared_ptr<const SendConfig> config_;
    std::string client_id_;
    std::string user_id_;
    Properties geo_info_ = Properties::object();
    Properties os_properties_ = Properties::object();   // "$os" ... runtime version
    Properties geo_properties_ = Properties::object();  // the location keys, empty without geo_info
    std::atomic<int64_t> screen_{-1};                   // width << 32 | height; -1 when absent
    std::atomic<std::thread::id> ui_thread_;
    std::mutex once_mutex_;
    std::mutex ui_senders_mutex_;
    std::vector<UiSender> ui_senders_;
};

}  // namespace zuvo
