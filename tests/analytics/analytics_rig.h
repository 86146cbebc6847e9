#pragma once
// A store, a resource folder and loopback services for one Analytics instance per test.
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "analytics/analytics.h"
#include "analytics_servers.h"
#include "test_util.h"

namespace zuvo::test {

inline const std::string kToken = "4f1e2d3c5b6a79808f7e6d5c4b3a2910";
inline const std::string kMeasurementId = "G-Q7WZ3KX9PL";
inline const std::string kApiSecret = "Zx9-SecrEtVaLuE-qWeRtY";

// What ip-api.com answers for a public address.
inline const std::string kGeoAnswer = R"({"status":"success","country":"Germany","countryCode":"DE","region":"BE",)"
                                      R"("regionName":"Land Berlin","city":"Berlin","zip":"10115","lat":52.52,)"
                                      R"("lon":13.405,"timezone":"Europe/Berlin","isp":"Example Carrier GmbH",)"
                                      R"("org":"Example","as":"AS64500 Example","query":"203.0.113.7"})";

// 2026-03-04 05:06:07 local time plus `micros`.
TimePoint local_time(int micros = 0);

struct Rig {
    TempDir dir;
    std::filesystem::path store_path = dir / "zuvo.db";
    std::filesystem::path resources = dir / "resources";
    std::unique_ptr<MockServer> mixpanel = std::make_unique<MockServer>(mixpanel_service());
    std::unique_ptr<MockServer> ga4 = std::make_unique<MockServer>(ga4_service());
    std::unique_ptr<MockServer> geo = std::make_unique<MockServer>(geo_service(200, kGeoAnswer));
    Settings settings;
    AnalyticsOptions options;

    Rig();
    // A new instance on this rig's store, as at a program start.
    std::unique_ptr<Analytics> start() const;
};

// Finishes every send of `a` (fails the test when that takes unreasonably long).
void settle(Analytics& a);

// The "data" array of a recorded Mixpanel request.
nlohmann::ordered_json mixpanel_events(const RecordedRequest& r);
// The body of a recorded GA4 request.
nlohmann::ordered_json ga4_body(const RecordedRequest& r);

}  // namespace zuvo::test
