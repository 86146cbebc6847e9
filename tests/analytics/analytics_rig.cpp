/*
 * Sets up the fixture shared by the analytics tests and decodes what its loopback services
 * recorded. The constructor points the settings at the rig's own servers and freezes the clock;
 * start() passes on settings and options as they then stand, so a test changes them first.
 */
#include "analytics_rig.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zuvo::test {

TimePoint local_time(int micros) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 7;
    // Lets mktime decide whether daylight saving applies, so the hour stays 5 in local time.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

Rig::Rig() {
    std::filesystem::create_directories(resources);
    settings.MIXPANEL_TOKEN = kToken;
    settings.GA4_MEASUREMENT_ID = kMeasurementId;
    settings.GA4_API_SECRET = kApiSecret;
    settings.mixpanel_api_url = mixpanel->url();
    settings.ga4_endpoint = ga4->url();
    settings.geo_api_url = geo->url();
    options.resource_dir = resources;
    TimePoint fixed = local_time(123456);
    options.clock = [fixed] { return fixed; };
    options.screen_size = ScreenSize{1920, 1080};
}

std::unique_ptr<Analytics> Rig::start() const {
    return std::make_unique<Analytics>(Database(store_path), settings, options);
}

// ASSERT_TRUE leaves only this function; after a timeout the calling test runs on, marked as
// failed.
void settle(Analytics& a) { ASSERT_TRUE(a.wait_for_sends(std::chrono::seconds(30))) << "sends did not finish"; }

nlohmann::ordered_json mixpanel_events(const RecordedRequest& r) {
    const std::string* data = r.find_form("data");
    if (!data) return nullptr;
    // Malformed text gives a discarded value, not an exception.
    return nlohmann::ordered_json::parse(*data, nullptr, false);
}

nlohmann::ordered_json ga4_body(const RecordedRequest& r) { return nlohmann::ordered_json::parse(r.body, nullptr, false); }

}  // namespace zuvo::test
