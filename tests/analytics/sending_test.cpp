// What goes over the wire to Mixpanel and GA4, how their answers are reported, which settings
// switch a service off, and which sends are waited for at exit.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <QtGlobal>

#include <functional>
#include <regex>
#include <thread>

#include "analytics/http.h"
#include "analytics_rig.h"
#include "hostile_server.h"

namespace zuvo::test {
namespace {

using json = nlohmann::ordered_json;

// The keys the Mixpanel side puts at the front of every event's properties. The wire test erases
// them before comparing with the GA4 parameters, and the catalogue test skips that many entries to
// find the time stamp, so a key added there must be added here too.
const std::vector<std::string> kLibraryKeys = {"token", "distinct_id", "time", "$insert_id", "mp_lib", "$lib_version"};

TEST(AnalyticsMixpanelWire, OneEventGoesAsAFormWithADataArray) {
    Rig rig;
    auto a = rig.start();
    a->track_dictation_button_clicked("start");
    settle(*a);

    ASSERT_EQ(rig.mixpanel->request_count(), 1u);
    RecordedRequest r = rig.mixpanel->requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/track");
    // rfind with position 0 can match only at the very start, so this is a prefix test: a charset
    // parameter after the media type is accepted.
    EXPECT_EQ(r.content_type.rfind("application/x-www-form-urlencoded", 0), 0u) << r.content_type;
    // find_form gives a pointer, null for a missing field. The ASSERT ends the test before the
    // next line dereferences it.
    ASSERT_NE(r.find_form("verbose"), nullptr);
    EXPECT_EQ(*r.find_form("verbose"), "1");
    ASSERT_NE(r.find_form("ip"), nullptr);
    EXPECT_EQ(*r.find_form("ip"), "0");

    json events = mixpanel_events(r);
    ASSERT_TRUE(events.is_array());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "dictation_button_clicked");
    const json& p = events[0]["properties"];
    EXPECT_EQ(p["token"], kToken);
    EXPECT_EQ(p["distinct_id"], a->client_id());
    // The same instant is sent twice in different precision: "time" holds whole seconds since the
    // epoch, while "timestamp" further down keeps the 123456 microseconds as text in local time.
    EXPECT_EQ(p["time"], std::chrono::system_clock::to_time_t(local_time(123456)));
    // The id differs from event to event, so only its form can be checked: exactly 32 lower-case
    // hex digits, with the anchors ruling out anything around them.
    EXPECT_TRUE(std::regex_match(p["$insert_id"].get<std::string>(), std::regex("^[0-9a-f]{32}$"))) << p["$insert_id"];
    EXPECT_EQ(p["mp_lib"], "cpp");
    EXPECT_EQ(p["$lib_version"], ZUVO_VERSION);
    EXPECT_EQ(p["state"], "start");
    EXPECT_EQ(p["timestamp"], "2026-03-04T05:06:07.123456");

    // The kernel's release, version and machine depend on where the test runs, so the expected
    // values are read from uname here. The ASSERT matters because the zeroed struct would
    // otherwise supply empty strings as expectations.
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(p["$os"], "Linux");
    EXPECT_EQ(p["os_release"], u.release);
    EXPECT_EQ(p["os_version"], u.version);
    EXPECT_EQ(p["machine"], u.machine);
    EXPECT_TRUE(p["processor"].is_string());
    EXPECT_EQ(p["qt_version"], qVersion());
    EXPECT_EQ(p["$screen_width"], 1920);
    EXPECT_EQ(p["$screen_height"], 1080);
    EXPECT_EQ(p["$country_code"], "DE");
    EXPECT_EQ(p["$city"], "Berlin");
    EXPECT_EQ(p["$region"], "Land Berlin");
    EXPECT_EQ(p["$timezone"], "Europe/Berlin");
    EXPECT_EQ(p["isp"], "Example Carrier GmbH");
    EXPECT_EQ(p["ip"], "203.0.113.7");
}

// Mixpanel uses $insert_id to drop duplicates, so two equal ids would make it count two key
// presses as one. The same call is made twice so that a differing event name cannot be what sets
// the ids apart.
TEST(AnalyticsMixpanelWire, EveryEventGetsItsOwnInsertId) {
    Rig rig;
    auto a = rig.start();
    a->track_dictation_hotkey_pressed();
    a->track_dictation_hotkey_pressed();
    settle(*a);
    ASSERT_EQ(rig.mixpanel->request_count(), 2u);
    auto r = rig.mixpanel->requests();
    EXPECT_NE(mixpanel_events(r[0])[0]["properties"]["$insert_id"], mixpanel_events(r[1])[0]["properties"]["$insert_id"]);
}

TEST(AnalyticsGa4Wire, QueryKeysInOrderAndABodyWithOneEvent) {
    Rig rig;
    auto a = rig.start();
    a->track_writing_mode_toggled("enabled");
    settle(*a);

    ASSERT_EQ(rig.ga4->request_count(), 1u);
    RecordedRequest r = rig.ga4->requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/mp/collect");
    EXPECT_EQ(r.query, (KeyValues{{"measurement_id", kMeasurementId}, {"api_secret", kApiSecret}}));
    EXPECT_EQ(r.content_type.rfind("application/json", 0), 0u) << r.content_type;

    json body = ga4_body(r);
    ASSERT_TRUE(body.is_object()) << r.body;
    // ordered_json keeps the order in which the keys were written, so collecting them in a loop
    // checks their order in the body as well as that no further key is present.
    std::vector<std::string> keys;
    for (auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "user_id", "events"}));
    EXPECT_EQ(body["client_id"], a->client_id());
    EXPECT_EQ(body["user_id"], a->client_id());
    ASSERT_EQ(body["events"].size(), 1u);
    EXPECT_EQ(body["events"][0]["name"], "writing_mode_toggled");

    // The same properties as the Mixpanel event, less what the Mixpanel side adds.
    ASSERT_EQ(rig.mixpanel->request_count(), 1u);
    json mixpanel_props = mixpanel_events(rig.mixpanel->requests()[0])[0]["properties"];
    for (const auto& k : kLibraryKeys) mixpanel_props.erase(k);
    // The whole parameter object is compared, so a property that reaches just one of the services
    // fails here. Objects in ordered_json compare as sequences, which makes a difference in order
    // fail too; erasing the library keys leaves the order of the rest intact.
    EXPECT_EQ(body["events"][0]["params"], mixpanel_props);
    EXPECT_EQ(body["events"][0]["params"]["state"], "enabled");
}

TEST(AnalyticsGa4Wire, EventNamesAreNormalisedForGa4Only) {
    Rig rig;
    auto a = rig.start();
    a->track_event("Voice Command-Used");
    settle(*a);
    ASSERT_EQ(rig.mixpanel->request_count(), 1u);
    ASSERT_EQ(rig.ga4->request_count(), 1u);
    EXPECT_EQ(mixpanel_events(rig.mixpanel->requests()[0])[0]["event"], "Voice Command-Used");
    EXPECT_EQ(ga4_body(rig.ga4->requests()[0])["events"][0]["name"], "voice_command_used");

    // Letters become lower case, and each space or hyphen becomes one underscore, with no merging
    // or trimming: "--  x" has two hyphens and two spaces and so gives four underscores before the
    // x. An empty name stays empty.
    for (auto [given, expected] : std::vector<std::pair<std::string, std::string>>{
             {"download_complete", "download_complete"}, {"A B-C", "a_b_c"}, {"--  x", "____x"}, {"", ""}})
        EXPECT_EQ(Analytics::normalize_ga4_event_name(given), expected) << given;
}

TEST(AnalyticsEventCatalogue, EachOperationSendsItsNameAndProperties) {
    struct Case {
        std::function<void(Analytics&)> call;
        std::string name;
        json own;  // the caller's own properties
    };
    const std::vector<Case> cases = {
        {[](Analytics& a) { a.track_dictation_hotkey_pressed(); }, "dictation_hotkey_pressed", json::object()},
        {[](Analytics& a) { a.track_dictation_button_clicked("start"); }, "dictation_button_clicked", {{"state", "start"}}},
        {[](Analytics& a) { a.track_dictation_button_clicked("stop"); }, "dictation_button_clicked", {{"state", "stop"}}},
        {[](Analytics& a) { a.track_open_ai_notes_clicked(); }, "open_ai_notes_clicked", json::object()},
        {[](Analytics& a) { a.track_open_ai_notes_clicked(); }, "open_ai_notes_clicked", json::object()},
        {[](Analytics& a) { a.track_writing_mode_toggled("enabled"); }, "writing_mode_toggled", {{"state", "enabled"}}},
        {[](Analytics& a) { a.track_writing_mode_toggled("disabled"); }, "writing_mode_toggled", {{"state", "disabled"}}},
    };
    // One rig serves all the cases, and each is settled before the next begins. Request number i
    // at either server therefore belongs to case i, and the count after it must be i + 1.
    Rig rig;
    auto a = rig.start();
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].call(*a);
        settle(*a);
        ASSERT_EQ(rig.mixpanel->request_count(), i + 1);
        ASSERT_EQ(rig.ga4->request_count(), i + 1);
        json event = mixpanel_events(rig.mixpanel->requests()[i])[0];
        json params = ga4_body(rig.ga4->requests()[i])["events"][0]["params"];
        EXPECT_EQ(event["event"], cases[i].name);
        // Both services must carry the caller's properties. Reading a missing key with [] on these
        // non-const objects yields null, which differs from the expected string, so an absent
        // property fails the comparison instead of throwing.
        for (auto& [k, v] : cases[i].own.items()) {
            EXPECT_EQ(event["properties"][k], v) << cases[i].name;
            EXPECT_EQ(params[k], v) << cases[i].name;
        }
        // Own properties first, then the time stamp, then the system properties.
        auto it = event["properties"].begin();
        // Steps over the six library keys and the caller's own ones. With {"state": "start"} that
        // is 6 + 1 = 7 steps, landing on the eighth key; with no own properties it is 6 steps,
        // landing on the seventh.
        for (size_t skip = 0; skip < kLibraryKeys.size() + cases[i].own.size(); ++skip) ++it;
        EXPECT_EQ(it.key(), "timestamp") << cases[i].name;
    }
}

TEST(AnalyticsEventProperties, SystemPropertiesWinAndTheScreenSizeIsLeftOutWhenAbsent) {
    Rig rig;
    // The options are read when the instance starts, so the size must be cleared before start(). A
    // size that becomes known later goes in through set_screen_size, as the end of this test does.
    rig.options.screen_size.reset();
    auto a = rig.start();
    // Two of the three keys clash with ones the instance fills in itself. The caller's "$os" and
    // "timestamp" must lose to the real values, while "note", which clashes with nothing, must
    // come through unchanged.
    a->track_event("custom", {{"$os", "Plan 9"}, {"timestamp", "yesterday"}, {"note", "kept"}});
    settle(*a);
    json p = mixpanel_events(rig.mixpanel->requests()[0])[0]["properties"];
    EXPECT_EQ(p["$os"], "Linux");
    EXPECT_EQ(p["timestamp"], "2026-03-04T05:06:07.123456");
    EXPECT_EQ(p["note"], "kept");
    EXPECT_FALSE(p.contains("$screen_width"));
    EXPECT_FALSE(p.contains("$screen_height"));

    a->set_screen_size(ScreenSize{2560, 1440});
    json later = a->system_properties();
    EXPECT_EQ(later["$screen_width"], 2560);
    EXPECT_EQ(later["$screen_height"], 1440);
}

// The fraction is either absent or six digits wide, padded with zeros on the left: 1 microsecond
// gives ".000001", not ".1".
TEST(AnalyticsEventProperties, TimestampLeavesOutAZeroFraction) {
    EXPECT_EQ(Analytics::format_event_timestamp(local_time(0)), "2026-03-04T05:06:07");
    EXPECT_EQ(Analytics::format_event_timestamp(local_time(1)), "2026-03-04T05:06:07.000001");
    EXPECT_EQ(Analytics::format_event_timestamp(local_time(999999)), "2026-03-04T05:06:07.999999");
}

// ---------------------------------------------------------------- answers and failures

struct AnswerCase {
    const char* name;
    MixpanelBehaviour mixpanel;
    bool mixpanel_hangs;
    bool ga4_refused;
    int ga4_status;
    // Complete line endings without the newline. Each must occur exactly once on the console, and
    // once in the log file behind " - INFO - ".
    std::vector<std::string> expected_lines;
    // Fragments that may not appear anywhere on the console; the log file is not searched for
    // them.
    std::vector<std::string> unexpected;
};

class ServiceAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ServiceAnswers, AreReportedOnTheConsoleAndInTheLog) {
    const AnswerCase& c = GetParam();
    Rig rig;
    // Logging is pointed at the rig's own folder before anything starts, so that app_log.txt holds
    // the lines of this case alone.
    init_test_logging(rig.dir.path());
    rig.mixpanel = std::make_unique<MockServer>(mixpanel_service(c.mixpanel));
    rig.ga4 = std::make_unique<MockServer>(ga4_service(c.ga4_status));
    // The servers were just replaced, and the settings still point at the earlier ones. The
    // addresses must be taken again after the replacement and before start().
    rig.settings.mixpanel_api_url = rig.mixpanel->url();
    rig.settings.ga4_endpoint = c.ga4_refused ? refused_url() : rig.ga4->url();
    // Keeps the hanging case short: its held request is given up after 0.3 seconds and reported as
    // "timed out".
    rig.options.mixpanel_timeout = std::chrono::milliseconds(300);
    if (c.mixpanel_hangs) rig.mixpanel->hold();

    ConsoleCapture console;
    {
        auto a = rig.start();
        a->track_open_ai_notes_clicked();
        settle(*a);
    }
    // Releasing the server comes after the sends have settled. Done earlier, the hanging case
    // could receive its answer in time and would no longer show a timeout.
    rig.mixpanel->release();
    std::string out = console.text();
    std::string log = read_file(rig.dir / "app_log.txt");
    for (const auto& line : c.expected_lines) {
        EXPECT_EQ(count_occurrences(out, line + "\n"), 1u) << "console lacks: " << line << "\n" << out;
        EXPECT_EQ(count_occurrences(log, " - INFO - " + line + "\n"), 1u) << "log lacks: " << line << "\n" << log;
    }
    for (const auto& text : c.unexpected) EXPECT_EQ(out.find(text), std::string::npos) << text;
}

// The Mixpanel cases fix which text is reported. An error named in a JSON answer wins over the
// status, so a 401 with such a body reads "Unauthorized"; a 503 without JSON reads "HTTP 503" and
// its body stays off the console; a 200 that is not JSON is still an error. The rejecting and
// hanging cases also show that trouble at Mixpanel leaves the GA4 send alone.
INSTANTIATE_TEST_SUITE_P(
    Analytics, ServiceAnswers,
    ::testing::Values(
        AnswerCase{"Accepted", {}, false, false, 0,
                   {"[Analytics] Mixpanel initialized", "[Analytics] Mixpanel event sent: open_ai_notes_clicked",
                    "[Analytics] GA4 event sent: open_ai_notes_clicked"},
                   {"error"}},
        AnswerCase{"MixpanelRejects", {"Invalid project token", 0, ""}, false, false, 0,
                   {"Mixpanel error: Invalid project token", "[Analytics] GA4 event sent: open_ai_notes_clicked"},
                   {"Mixpanel event sent"}},
        AnswerCase{"MixpanelServerError", {"", 503, "Service Unavailable"}, false, false, 0,
                   {"Mixpanel error: HTTP 503"}, {"Mixpanel event sent", "Service Unavailable"}},
        AnswerCase{"MixpanelUnauthorizedWithJson", {"", 401, R"({"error":"Unauthorized","status":0})"}, false, false, 0,
                   {"Mixpanel error: Unauthorized"}, {"Mixpanel event sent"}},
        AnswerCase{"MixpanelGarbage", {"", 200, "<html>maintenance</html>"}, false, false, 0,
                   {"Mixpanel error: the answer could not be read"}, {"Mixpanel event sent"}},
        AnswerCase{"MixpanelHangs", {}, true, false, 0,
                   {"Mixpanel error: timed out", "[Analytics] GA4 event sent: open_ai_notes_clicked"},
                   {"Mixpanel event sent"}},
        // GA4 does not read the answer: any HTTP answer counts as sent.
        AnswerCase{"Ga4ServerError", {}, false, false, 500, {"[Analytics] GA4 event sent: open_ai_notes_clicked"},
                   {"GA4 error"}},
        AnswerCase{"Ga4Refused", {}, false, true, 0, {"GA4 error: could not connect"}, {"GA4 event sent"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Services that would take all memory with their answer (headers without end, a huge body):
// each send fails at the answer's bound, with its kind of failure, long before its time limit.
TEST(AnalyticsAnswers, AnswersWithoutBoundFailAtTheirBound) {
    struct Case {
        const char* name;
        HostileServer::Behaviour behaviour;
        std::string failure;
    };
    // The second answer is 24 MiB of spaces, which is 25,165,824 bytes. It must be refused for its
    // size, with a message of its own, and not as an answer that could not be read.
    const std::vector<Case> cases = {
        {"headers without end", HostileServer::endless_headers(), "answer headers too large"},
        {"a huge body",
         HostileServer::fixed(HostileServer::answer(200, "application/json", std::string(24 * 1024 * 1024, ' '))),
         "answer too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh servers for each case, so that the first served connection checked at the end
        // belongs to this case.
        HostileServer mixpanel(c.behaviour);
        HostileServer ga4(c.behaviour);
        Rig rig;
        rig.settings.mixpanel_api_url = mixpanel.origin();
        rig.settings.ga4_endpoint = ga4.origin();
        // The limits are far longer than either send should need. If the size bound did not act,
        // the send would run on to its time limit and end with a different message, so the text
        // checks below tell the two apart.
        rig.options.mixpanel_timeout = std::chrono::seconds(60);
        rig.options.ga4_timeout = std::chrono::seconds(60);
        ConsoleCapture console;
        {
            auto a = rig.start();
            a->track_open_ai_notes_clicked();
            settle(*a);
        }
        const std::string out = console.text();
        EXPECT_EQ(count_occurrences(out, "Mixpanel error: " + c.failure + "\n"), 1u) << out;
        EXPECT_EQ(count_occurrences(out, "GA4 error: " + c.failure + "\n"), 1u) << out;
        // The server may note the end of a connection later than the client reports its failure,
        // so the test waits for that record before it indexes into the list.
        ASSERT_TRUE(mixpanel.wait_served(1));
        EXPECT_TRUE(mixpanel.served()[0].hung_up);
    }
}

// ---------------------------------------------------------------- switches

struct SwitchCase {
    const char* name;
    std::string token;
    std::string measurement_id;
    // These two flags are expectations, not inputs: whether each service should be on with the
    // given token and id.
    bool mixpanel;
    bool ga4;
};

class ServiceSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ServiceSwitches, PlaceholdersAndEmptyIdsMeanNoTraffic) {
    const SwitchCase& c = GetParam();
    Rig rig;
    rig.settings.MIXPANEL_TOKEN = c.token;
    rig.settings.GA4_MEASUREMENT_ID = c.measurement_id;
    // The capture has to exist before start(), because the "initialized" line is printed there.
    ConsoleCapture console;
    auto a = rig.start();
    EXPECT_EQ(a->mixpanel_enabled(), c.mixpanel);
    EXPECT_EQ(a->ga4_enabled(), c.ga4);
    a->track_download_complete();
    a->track_dictation_hotkey_pressed();
    settle(*a);

    // Two events are tracked, so a service that is on receives two requests. The location lookup
    // below stays at one however many events follow, as it is done once per run.
    EXPECT_EQ(rig.mixpanel->request_count(), c.mixpanel ? 2u : 0u);
    EXPECT_EQ(rig.ga4->request_count(), c.ga4 ? 2u : 0u);
    // The location is only looked up when some service can carry it.
    EXPECT_EQ(rig.geo->request_count(), (c.mixpanel || c.ga4) ? 1u : 0u);
    EXPECT_EQ(console.text().find("[Analytics] Mixpanel initialized") != std::string::npos, c.mixpanel);
}

INSTANTIATE_TEST_SUITE_P(Analytics, ServiceSwitches,
                         ::testing::Values(SwitchCase{"BothOn", kToken, kMeasurementId, true, true},
                                           SwitchCase{"MixpanelPlaceholder", "YOUR_MIXPANEL_TOKEN", kMeasurementId, false, true},
                                           SwitchCase{"MixpanelEmpty", "", kMeasurementId, false, true},
                                           SwitchCase{"Ga4Placeholder", kToken, "G-XXXXXXXXXX", true, false},
                                           SwitchCase{"Ga4Empty", kToken, "", true, false},
                                           SwitchCase{"BothPlaceholders", "YOUR_MIXPANEL_TOKEN", "G-XXXXXXXXXX", false, false},
                                           SwitchCase{"BothEmpty", "", "", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A token with a line break would change the request it rides in: that service sends nothing
// and the console names the setting, never the value.
TEST(AnalyticsServiceSwitches, TokensWithControlCharactersTurnTheirServiceOff) {
    struct Case {
        const char* setting;
        // A pointer to member lets one loop spoil a different setting in each case through
        // rig.settings.*c.field. The flags after it are the expected outcome: either GA4 setting
        // turns off GA4 alone, and the token turns off Mixpanel alone.
        std::string Settings::*field;
        bool mixpanel, ga4;
    } cases[] = {
        {"MIXPANEL_TOKEN", &Settings::MIXPANEL_TOKEN, false, true},
        {"GA4_MEASUREMENT_ID", &Settings::GA4_MEASUREMENT_ID, true, false},
        {"GA4_API_SECRET", &Settings::GA4_API_SECRET, true, false},
    };
    for (const auto& c : cases) {
        // Covers a line break, a tab and the DEL character, which lies above the printable range
        // instead of below it. In "del\x7fx" the hex escape ends at the x, since x is not a hex
        // digit.
        for (const auto& bad : {std::string("abc\r\nX-Injected: yes"), std::string("tab\there"), std::string("del\x7fx")}) {
            SCOPED_TRACE(std::string(c.setting) + " " + bad);
            Rig rig;
            rig.settings.*c.field = bad;
            ConsoleCapture console;
            auto a = rig.start();
            a->track_dictation_hotkey_pressed();
            settle(*a);
            EXPECT_EQ(rig.mixpanel->request_count(), c.mixpanel ? 1u : 0u);
            EXPECT_EQ(rig.ga4->request_count(), c.ga4 ? 1u : 0u);
            const std::string out = console.text();
            EXPECT_NE(out.find(std::string(c.setting) + " holds control characters"), std::string::npos) << out;
            EXPECT_EQ(out.find("Injected"), std::string::npos) << out;
        }
    }
}

// A trailing slash may not double up and a base path may not be lost: the address plus "/" still
// gives "/track", and "/proxy/" gives "/proxy/mp/collect".
TEST(AnalyticsServiceAddresses, BasePathsAndTrailingSlashesAreKept) {
    Rig rig;
    rig.settings.mixpanel_api_url = rig.mixpanel->url() + "/";
    rig.settings.ga4_endpoint = rig.ga4->url() + "/proxy/";
    auto a = rig.start();
    a->track_dictation_hotkey_pressed();
    settle(*a);
    ASSERT_EQ(rig.mixpanel->request_count(), 1u);
    EXPECT_EQ(rig.mixpanel->requests()[0].path, "/track");
    ASSERT_EQ(rig.ga4->request_count(), 1u);
    EXPECT_EQ(rig.ga4->requests()[0].path, "/proxy/mp/collect");  // the stand-in answers 404 here: still "sent"
}

TEST(AnalyticsServiceAddresses, AMixpanelAddressThatIsNotHttpTurnsMixpanelOff) {
    Rig rig;
    rig.settings.mixpanel_api_url = "ftp://" + rig.mixpanel->url().substr(7);
    ConsoleCapture console;
    auto a = rig.start();
    EXPECT_FALSE(a->mixpanel_enabled());
    a->track_dictation_hotkey_pressed();
    settle(*a);
    EXPECT_EQ(rig.mixpanel->request_count(), 0u);
    EXPECT_EQ(rig.ga4->request_count(), 1u);
    std::string out = console.text();
    EXPECT_NE(out.find("Failed to initialize Mixpanel: "), std::string::npos) << out;
    // The failure message may not repeat the configured address, so the loopback host must be
    // absent from the console.
    EXPECT_EQ(out.find("127.0.0.1"), std::string::npos) << out;
}

// The analytics services take a plain host name or an IPv6 literal; the path is the server's
// concern.
TEST(AnalyticsServiceAddresses, AcceptedAndRefusedForms) {
    struct Case {
        std::string url, scheme_host_port, prefix;
    };
    // The scheme comes back in lower case, a lone "/" counts as no prefix, and a trailing slash is
    // dropped, so "/proxy/" becomes "/proxy". A space in the path is passed through as it is.
    const std::vector<Case> good = {
        {"https://api.mixpanel.com", "https://api.mixpanel.com", ""},
        {"HTTP://127.0.0.1:8080/", "http://127.0.0.1:8080", ""},
        {"http://[::1]:8080/proxy/", "http://[::1]:8080", "/proxy"},
        {"https://host.example/a b", "https://host.example", "/a b"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.url);
        const auto b = parse_analytics_base_url(c.url);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->scheme_host_port, c.scheme_host_port);
        EXPECT_EQ(b->path_prefix, c.prefix);
    }
    // In order: an empty address, a foreign scheme, an underscore in the host name, user
    // information, port 0, a query, and an address with no scheme.
    for (const std::string bad : {"", "ftp://host", "https://my_proxy", "https://user@host", "https://host:0",
                                  "https://host/?token=x", "host.example"})
        EXPECT_FALSE(parse_analytics_base_url(bad)) << bad;
}

TEST(AnalyticsTls, ServersWhoseCertificateIsNotTrustedGetNoEvent) {
    Rig rig;
    rig.mixpanel = std::make_unique<MockServer>(mixpanel_service(), MockServer::SelfSignedTls{});
    rig.ga4 = std::make_unique<MockServer>(ga4_service(), MockServer::SelfSignedTls{});
    rig.settings.mixpanel_api_url = rig.mixpanel->url();
    rig.settings.ga4_endpoint = rig.ga4->url();
    ConsoleCapture console;
    auto a = rig.start();
    a->track_dictation_hotkey_pressed();
    settle(*a);
    // The handshake fails before any HTTP is sent, so the servers must not have recorded a request
    // at all, not merely one whose answer was rejected.
    EXPECT_EQ(rig.mixpanel->request_count(), 0u);
    EXPECT_EQ(rig.ga4->request_count(), 0u);
    std::string out = console.text();
    EXPECT_NE(out.find("Mixpanel error: server certificate not trusted\n"), std::string::npos) << out;
    EXPECT_NE(out.find("GA4 error: server certificate not trusted\n"), std::string::npos) << out;
}

// ---------------------------------------------------------------- exit

TEST(AnalyticsExit, SendsFromTheUiThreadAreWaitedFor) {
    Rig rig;
    ConsoleCapture console;
    auto a = rig.start();  // built here: this is the UI thread
    rig.mixpanel->hold();
    a->track_dictation_hotkey_pressed();  // returns although Mixpanel does not answer yet
    // finish_ui_sends blocks this thread, so the answer has to be let go from another one. That
    // thread first waits for the request to arrive, which makes sure a send really is pending when
    // the server is released.
    std::thread service([&] {
        rig.mixpanel->wait_for_requests(1);
        rig.mixpanel->release();
    });
    a->finish_ui_sends();
    // The console is read straight after the wait and before the helper is joined: the result
    // lines must already be there when finish_ui_sends returns.
    std::string out = console.text();
    service.join();
    EXPECT_NE(out.find("[Analytics] Mixpanel event sent: dictation_hotkey_pressed"), std::string::npos) << out;
    EXPECT_NE(out.find("[Analytics] GA4 event sent: dictation_hotkey_pressed"), std::string::npos) << out;
}

TEST(AnalyticsExit, SendsFromOtherThreadsAreNotWaitedFor) {
    Rig rig;
    ConsoleCapture console;
    auto a = rig.start();
    rig.mixpanel->hold();
    std::thread speech([&] { a->track_first_dictation_complete(3); });
    // The join covers just the tracking call. The send it began goes on in the background, held up
    // by the server, and belongs to a thread other than the one that built the instance.
    speech.join();
    // Makes sure the request is truly under way. Without this, the missing console lines below
    // could simply mean that the send had not begun.
    ASSERT_TRUE(rig.mixpanel->wait_for_requests(1));
    a->finish_ui_sends();  // must not wait for the held request (up to its 10-second limit)
    std::string at_exit = console.text();
    EXPECT_EQ(at_exit.find("Mixpanel event sent"), std::string::npos) << at_exit;
    EXPECT_EQ(at_exit.find("Mixpanel error"), std::string::npos) << at_exit;

    rig.mixpanel->release();
    // Once released, the send still completes and reports itself, so skipping the wait did not
    // cancel it.
    settle(*a);
    EXPECT_NE(console.text().find("[Analytics] Mixpanel event sent: first_dictation_complete"), std::string::npos);
}

TEST(AnalyticsExit, AtExitSendsFromOtherThreadsAreWaitedForToo) {
    // An event sent from the speech thread just before quitting: its sender must not be left
    // inside the TLS library while the process ends.
    Rig rig;
    ConsoleCapture console;
    auto a = rig.start();
    rig.mixpanel->hold();
    std::thread speech([&] { a->track_first_dictation_complete(3); });
    speech.join();
    std::thread service([&] {
        rig.mixpanel->wait_for_requests(1);
        rig.mixpanel->release();
    });
    EXPECT_TRUE(a->finish_sends_at_exit());
    // A limit of zero does not wait; it asks whether any send is still running at this moment.
    EXPECT_TRUE(a->wait_for_sends(std::chrono::milliseconds(0)));  // nothing left running
    std::string out = console.text();
    service.join();
    EXPECT_NE(out.find("[Analytics] Mixpanel event sent: first_dictation_complete"), std::string::npos) << out;
    EXPECT_NE(out.find("[Analytics] GA4 event sent: first_dictation_complete"), std::string::npos) << out;
}

TEST(AnalyticsExit, AnotherThreadCanBeNamedTheUiThread) {
    Rig rig;
    ConsoleCapture console;
    auto a = rig.start();
    rig.mixpanel->hold();
    std::thread ui([&] {
        // The thread names itself before it tracks, since the send must count as a UI send from
        // the start. The later finish_ui_sends runs on the thread that built the instance, and
        // still has to wait for a send begun by the newly named one.
        a->set_ui_thread(std::this_thread::get_id());
        a->track_dictation_hotkey_pressed();
    });
    ui.join();
    std::thread service([&] {
        rig.mixpanel->wait_for_requests(1);
        rig.mixpanel->release();
    });
    a->finish_ui_sends();
    std::string out = console.text();
    service.join();
    EXPECT_NE(out.find("[Analytics] GA4 event sent: dictation_hotkey_pressed"), std::string::npos) << out;
}

}  // namespace
}  // namespace zuvo::test
