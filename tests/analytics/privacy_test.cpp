// No setting value (token, secret, keys, addresses) reaches the console or the log file, whatever
// the services do: answer, reject, fail, refuse or hang. Failures are still reported.
#include <gtest/gtest.h>

#include "analytics_rig.h"

namespace zuvo::test {
namespace {

enum class Services { Answer, Reject, Fail, Refuse, Hang };

// The expected lines must turn up in both the console and the log. Without them, a run that
// reported nothing at all would pass the checks for absent values.
struct PrivacyCase {
    const char* name;
    Services services;
    std::vector<std::string> expected;  // lines that show the path was taken
};

class SettingValuesStayPrivate : public ::testing::TestWithParam<PrivacyCase> {};

TEST_P(SettingValuesStayPrivate, OnTheConsoleAndInTheLog) {
    const PrivacyCase& c = GetParam();
    Rig rig;
    init_test_logging(rig.dir.path());

    // Every setting gets a value of its own that can be recognised anywhere.
    for (const auto& key : Settings::keys()) rig.settings.set(key, "zq-" + key + "-Vx7Kp2");
    // The loop's values contain the setting's name, pieces of which could appear in the output for
    // other reasons. The eight-character check at the end needs secrets without such pieces, so
    // these replace them.
    rig.settings.speech_key = "SpK9fT3wQ1zL0mN8bV6cX4";
    rig.settings.ai_api_key = "sk-UaX1qN1yG2bU5cC5uW2oL2";
    rig.settings.MIXPANEL_TOKEN = kToken;
    rig.settings.GA4_MEASUREMENT_ID = kMeasurementId;
    rig.settings.GA4_API_SECRET = kApiSecret;

    // Holds both values in full. The Reject case expects them masked one by one: "token *** or
    // secret *** refused".
    const std::string echo = "token " + kToken + " or secret " + kApiSecret + " refused";
    // Only the first 10 characters of the token, which a search for the whole value would miss.
    // The Fail case therefore expects a general message in place of the service's text, and 10
    // characters are enough for the eight-character check to notice.
    const std::string partial_echo = "token starting " + kToken.substr(0, 10) + " refused";
    switch (c.services) {
        case Services::Answer:
            break;
        case Services::Reject:  // the services echo what they were sent
            rig.mixpanel = std::make_unique<MockServer>(mixpanel_service({echo, 0, ""}));
            rig.ga4 = std::make_unique<MockServer>(ga4_service(400));
            rig.geo = std::make_unique<MockServer>(geo_service(429, echo));
            break;
        case Services::Fail:
            rig.mixpanel = std::make_unique<MockServer>(
                mixpanel_service({"", 500, R"({"status":0,"error":")" + partial_echo + R"("})"}));
            rig.ga4 = std::make_unique<MockServer>(ga4_service(500));
            rig.geo = std::make_unique<MockServer>(geo_service(500, echo));
            break;
        case Services::Hang:
            // Held before start(), because the geolocation lookup already happens while the
            // instance is being built.
            rig.mixpanel->hold();
            rig.ga4->hold();
            rig.geo->hold();
            break;
        case Services::Refuse:
            break;
    }
    // Addresses are set after the switch because Reject and Fail replace the servers, and the
    // rig's constructor had stored the addresses of the old ones.
    if (c.services == Services::Refuse) {
        rig.settings.mixpanel_api_url = refused_url();
        rig.settings.ga4_endpoint = refused_url();
        rig.settings.geo_api_url = refused_url();
    } else {
        rig.settings.mixpanel_api_url = rig.mixpanel->url();
        rig.settings.ga4_endpoint = rig.ga4->url();
        rig.settings.geo_api_url = rig.geo->url();
    }
    // Short limits keep the Hang case quick, as it waits for the lookup and the sends to time out.
    rig.options.geo_timeout = rig.options.mixpanel_timeout = rig.options.ga4_timeout = std::chrono::milliseconds(300);

    ConsoleCapture console;
    {
        auto a = rig.start();
        a->track_download_complete();
        a->track_first_dictation_complete(3);
        a->track_dictation_button_clicked("start");
        settle(*a);
    }
    // Only after settle(): released earlier, the held requests could still be answered and the
    // Hang case would lack its "timed out" lines.
    rig.mixpanel->release();
    rig.ga4->release();
    rig.geo->release();

    const std::string out = console.text();
    const std::string log = read_file(rig.dir / "app_log.txt");
    for (const auto& line : c.expected) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }

    // Every setting's value, so that a setting added later is covered without touching this test.
    std::vector<std::string> values;
    // Read back from the settings, so the service addresses assigned above are included. A key
    // that is listed but cannot be read makes value() throw and fails the test.
    for (const auto& key : Settings::keys()) values.push_back(rig.settings.get(key).value());
    values.push_back("127.0.0.1");  // every service address is a loopback address here

    // find() reports an empty string at position 0, so a setting left empty would fail here; the
    // loop at the top fills them.
    for (const auto& v : values) {
        EXPECT_EQ(out.find(v), std::string::npos) << "console shows " << v << "\n" << out;
        EXPECT_EQ(log.find(v), std::string::npos) << "log shows " << v << "\n" << log;
    }
    // Not even in part.
    for (const std::string& secret : {kToken, kApiSecret, rig.settings.speech_key, rig.settings.ai_api_key}) {
        // Slides an eight-character window over the secret: the 32 characters of the token give 25
        // pieces. Adding to `i` instead of subtracting from the unsigned size keeps a shorter
        // secret from wrapping around.
        for (size_t i = 0; i + 8 <= secret.size(); ++i) {
            std::string piece = secret.substr(i, 8);
            EXPECT_EQ(out.find(piece), std::string::npos) << "console shows part of a secret: " << piece;
            EXPECT_EQ(log.find(piece), std::string::npos) << "log shows part of a secret: " << piece;
        }
    }
}

// The GA4 line still says "sent" under Reject and Fail, since an HTTP error status from GA4 is not
// reported as a failure; only a missing answer is.
INSTANTIATE_TEST_SUITE_P(
    Analytics, SettingValuesStayPrivate,
    ::testing::Values(
        PrivacyCase{"Answer", Services::Answer, {"Mixpanel event sent: download_complete", "GA4 event sent: download_complete"}},
        PrivacyCase{"Reject", Services::Reject, {"Mixpanel error: token *** or secret *** refused", "GA4 event sent"}},
        PrivacyCase{"Fail", Services::Fail, {"Mixpanel error: the event was rejected", "GA4 event sent"}},
        PrivacyCase{"Refuse", Services::Refuse, {"Mixpanel error: could not connect", "GA4 error: could not connect"}},
        PrivacyCase{"Hang", Services::Hang, {"Mixpanel error: timed out", "GA4 error: timed out"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuvo::test
