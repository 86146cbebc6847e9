// The one geolocation lookup per run: which answers give location keys, and that a failing or
// hung service costs at most its limit and prints nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "analytics_rig.h"

namespace zuvo::test {
namespace {

using json = nlohmann::ordered_json;

const std::vector<std::string> kLocationKeys = {"$country_code", "$city", "$region", "$timezone", "isp", "ip"};

struct GeoCase {
    const char* name;
    int status;          // 0: nothing listens
    std::string body;
    json expected;       // the location keys expected in every event
};

class Geolocation : public ::testing::TestWithParam<GeoCase> {};

TEST_P(Geolocation, AnswerDecidesTheLocationKeysAndNothingIsPrinted) {
    const GeoCase& c = GetParam();
    Rig rig;
    rig.geo = std::make_unique<MockServer>(geo_service(c.status, c.body));
    rig.settings.geo_api_url = c.status ? rig.geo->url() : refused_url();
    ConsoleCapture console;
    auto a = rig.start();

    json location = json::object();
    json system = a->system_properties();
    for (const auto& k : kLocationKeys)
        if (system.contains(k)) location[k] = system[k];
    EXPECT_EQ(location, c.expected);

    if (c.status) {
        ASSERT_EQ(rig.geo->request_count(), 1u);
        EXPECT_EQ(rig.geo->requests()[0].method, "GET");
        EXPECT_EQ(rig.geo->requests()[0].path, "/json/");
    }
    EXPECT_EQ(console.text(), "[Analytics] Mixpanel initialized\n");

    // The location travels with the events.
    a->track_dictation_hotkey_pressed();
    settle(*a);
    json props = mixpanel_events(rig.mixpanel->requests().at(0))[0]["properties"];
    for (const auto& k : kLocationKeys) EXPECT_EQ(props.contains(k), c.expected.contains(k)) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Analytics, Geolocation,
    ::testing::Values(
        GeoCase{"Complete", 200, kGeoAnswer,
                {{"$country_code", "DE"}, {"$city", "Berlin"}, {"$region", "Land Berlin"}, {"$timezone", "Europe/Berlin"},
                 {"isp", "Example Carrier GmbH"}, {"ip", "203.0.113.7"}}},
        GeoCase{"NoCityNoQuery", 200, R"({"status":"success","countryCode":"FR","regionName":"Bretagne","timezone":"Europe/Paris","isp":"Ex"})",
                {{"$country_code", "FR"}, {"$city", "Unknown"}, {"$region", "Bretagne"}, {"$timezone", "Europe/Paris"},
                 {"isp", "Ex"}}},
        // What the service answers for a private address.
        GeoCase{"PrivateRange", 200, R"({"status":"fail","message":"private range","query":"10.0.0.8"})",
                {{"$country_code", "Unknown"}, {"$city", "Unknown"}, {"$region", "Unknown"}, {"$timezone", "Unknown"},
                 {"isp", "Unknown"}, {"ip", "10.0.0.8"}}},
        GeoCase{"RateLimited", 429, "", json::object()},
        GeoCase{"ServerError", 500, R"({"status":"fail"})", json::object()},
        GeoCase{"Garbage", 200, "<html><body>captive portal</body></html>", json::object()},
        GeoCase{"NotAnObject", 200, R"(["DE","Berlin"])", json::object()},
        // Nesting deep enough to overflow a recursive parser's stack.
        GeoCase{"DeeplyNested", 200, R"({"city":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
                json::object()},
        GeoCase{"Refused", 0, "", json::object()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsGeolocationLimit, AHungServiceCostsAtMostItsThreeSeconds) {
    Rig rig;
    rig.options.geo_timeout = AnalyticsOptions{}.geo_timeout;  // the real limit
    rig.geo->hold();
    ConsoleCapture console;
    auto started = std::chrono::steady_clock::now();
    auto a = rig.start();
    auto took = std::chrono::steady_clock::now() - started;
    rig.geo->release();

    EXPECT_LT(took, std::chrono::seconds(10));  // a loose bound that still catches a lookup ignoring its limit
    EXPECT_TRUE(a->geo_info().empty());
    EXPECT_EQ(rig.geo->request_count(), 1u);
    EXPECT_EQ(console.text(), "[Analytics] Mixpanel initialized\n");
    a->track_open_ai_notes_clicked();
    settle(*a);
    json props = mixpanel_events(rig.mixpanel->requests().at(0))[0]["properties"];
    for (const auto& k : kLocationKeys) EXPECT_FALSE(props.contains(k)) << k;
}

}  // namespace
}  // namespace zuvo::test
