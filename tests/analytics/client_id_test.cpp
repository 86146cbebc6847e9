// The installation's anonymous id and the once-per-store events.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "analytics_rig.h"

namespace zuvo::test {
namespace {

// Version 4 in the third group, variant 8, 9, a or b at the start of the fourth, and lower-case
// digits only.
const std::regex kUuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// An absent `stored` or `file_text` skips that part of the setup. That differs from an empty
// string, which is really written to the store.
struct IdCase {
    const char* name;
    std::optional<std::string> stored;     // "analytics_client_id" before the start
    std::optional<std::string> file_text;  // client_id.txt in the resource folder
    std::optional<std::string> expected;   // absent: a new UUID
};

class ClientId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ClientId, ComesFromStoreThenFileThenNewUuidAndStaysAcrossRuns) {
    const IdCase& c = GetParam();
    Rig rig;
    // The id does not depend on the services; leave them off so nothing else happens.
    rig.settings.MIXPANEL_TOKEN.clear();
    rig.settings.GA4_MEASUREMENT_ID.clear();
    // The temporary Database is gone at the end of this statement, before start() opens the same
    // path.
    if (c.stored) Database(rig.store_path).set_config("analytics_client_id", *c.stored);
    if (c.file_text) write_file(rig.resources / "client_id.txt", *c.file_text);

    // The instance is a temporary that ends with this statement, so the id is copied out and the
    // checks below look at what the finished run left behind.
    std::string first = rig.start()->client_id();
    if (c.expected)
        EXPECT_EQ(first, *c.expected);
    else
        EXPECT_TRUE(std::regex_match(first, kUuid4)) << first;
    // Whichever source gave the id, the first run must have stored it; the second run depends on
    // that.
    EXPECT_EQ(Database(rig.store_path).get_config("analytics_client_id"), first);

    // The next run uses the stored id, even when the file changes or goes away.
    std::filesystem::remove(rig.resources / "client_id.txt");
    // A run that read the file again would now return "another-id" and fail the comparison with
    // `first`.
    write_file(rig.resources / "client_id.txt", "another-id");
    auto second = rig.start();
    EXPECT_EQ(second->client_id(), first);
    EXPECT_EQ(second->user_id(), first);
}

// Blanks are trimmed at both ends before the file text is judged: " \t id-7 \r\n" becomes "id-7",
// while " \n\n" becomes nothing and a new UUID is made. An empty stored id does not block the file
// either.
INSTANTIATE_TEST_SUITE_P(
    Analytics, ClientId,
    ::testing::Values(IdCase{"NewStoreNoFile", std::nullopt, std::nullopt, std::nullopt},
                      IdCase{"FileWithLineBreak", std::nullopt, "3f2a9c1e-install-id\n", "3f2a9c1e-install-id"},
                      IdCase{"FileWithSurroundingBlanks", std::nullopt, " \t id-7 \r\n", "id-7"},
                      IdCase{"BlankFile", std::nullopt, " \n\n", std::nullopt},
                      IdCase{"StoredWinsOverFile", "stored-id", "file-id\n", "stored-id"},
                      IdCase{"EmptyStoredCountsAsAbsent", "", "file-id\n", "file-id"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsClientIdRandomness, FreshStoresGetDifferentIds) {
    Rig a, b;
    a.settings.MIXPANEL_TOKEN.clear();
    b.settings.MIXPANEL_TOKEN.clear();
    a.settings.GA4_MEASUREMENT_ID.clear();
    b.settings.GA4_MEASUREMENT_ID.clear();
    EXPECT_NE(a.start()->client_id(), b.start()->client_id());
}

TEST(AnalyticsOnceOnlyEvents, DownloadCompleteGoesOutOnTheFirstRunOnly) {
    Rig rig;
    std::string id;
    {
        auto first = rig.start();
        id = first->client_id();
        first->track_download_complete();
        first->track_download_complete();  // same run: already flagged
        // Sends finish in the background, so the request counts mean nothing until they are
        // settled.
        settle(*first);
    }
    // ASSERT rather than EXPECT, because the lines below index the first request.
    ASSERT_EQ(rig.mixpanel->request_count(), 1u);
    ASSERT_EQ(rig.ga4->request_count(), 1u);
    auto event = mixpanel_events(rig.mixpanel->requests()[0])[0];
    EXPECT_EQ(event["event"], "download_complete");
    EXPECT_EQ(event["properties"]["distinct_id"], id);
    EXPECT_EQ(ga4_body(rig.ga4->requests()[0])["client_id"], id);
    EXPECT_EQ(Database(rig.store_path).get_config("event_download_complete"), "true");

    auto second = rig.start();
    EXPECT_EQ(second->client_id(), id);
    // This instance has sent nothing itself, so only the flag in the store can hold the event
    // back. The counts below stay at 1.
    second->track_download_complete();
    settle(*second);
    EXPECT_EQ(rig.mixpanel->request_count(), 1u);
    EXPECT_EQ(rig.ga4->request_count(), 1u);
}

TEST(AnalyticsOnceOnlyEvents, FirstDictationSendsItsWordCountOncePerStoreAlsoAcrossRestarts) {
    Rig rig;
    {
        auto first = rig.start();
        // The three words counted here are the value expected on the wire. The later calls pass 7
        // and 2, so a repeated send would show both in the request count and in the number.
        first->track_first_dictation_complete(Analytics::count_words("hello there world"));
        first->track_first_dictation_complete(7);
        settle(*first);
    }
    {
        auto restarted = rig.start();
        restarted->track_first_dictation_complete(2);
        settle(*restarted);
    }
    ASSERT_EQ(rig.mixpanel->request_count(), 1u);
    auto event = mixpanel_events(rig.mixpanel->requests()[0])[0];
    EXPECT_EQ(event["event"], "first_dictation_complete");
    EXPECT_EQ(event["properties"]["word_count"], 3);
    // The JSON library treats 3 and 3.0 as equal, so the comparison above would also accept a
    // floating-point number.
    EXPECT_TRUE(event["properties"]["word_count"].is_number_integer());

    ASSERT_EQ(rig.ga4->request_count(), 1u);
    auto ga = ga4_body(rig.ga4->requests()[0]);
    EXPECT_EQ(ga["events"][0]["name"], "first_dictation_complete");
    EXPECT_EQ(ga["events"][0]["params"]["word_count"], 3);
    EXPECT_EQ(Database(rig.store_path).get_config("event_first_dictation_complete"), "true");
}

TEST(AnalyticsOnceOnlyEvents, FlagIsSetEvenWhenTheSendFails) {
    Rig rig;
    rig.settings.mixpanel_api_url = refused_url();
    rig.settings.ga4_endpoint = refused_url();
    auto a = rig.start();
    a->track_first_dictation_complete(1);
    settle(*a);
    // The flag records the attempt, not its success, so a failed first send is not repeated by a
    // later run.
    EXPECT_EQ(Database(rig.store_path).get_config("event_first_dictation_complete"), "true");
}

TEST(AnalyticsOnceOnlyEvents, AnUnreadableStoreStillLetsEventsOut) {
    Rig rig;
    init_test_logging(rig.dir.path());
    // Opened while the path is still usable. Overwriting the file first would test a failing open
    // instead of failing reads and writes on an open store.
    Database store(rig.store_path);
    write_file(rig.store_path, std::string(4096, 'x'));  // no longer a database
    std::unique_ptr<Analytics> a;
    // Not rig.start(), which would open a new Database on the overwritten file; this passes on the
    // one already open.
    ASSERT_NO_THROW(a = std::make_unique<Analytics>(store, rig.settings, rig.options));
    EXPECT_TRUE(std::regex_match(a->client_id(), kUuid4)) << a->client_id();
    // The flag cannot be read here, and that must count as not yet sent: one request is expected.
    a->track_download_complete();
    settle(*a);
    ASSERT_EQ(rig.mixpanel->request_count(), 1u);
    EXPECT_EQ(mixpanel_events(rig.mixpanel->requests()[0])[0]["properties"]["distinct_id"], a->client_id());
    // The store reported its own failures.
    EXPECT_NE(read_file(rig.dir / "app_log.txt").find("ERROR"), std::string::npos);
}

TEST(AnalyticsWordCount, CountsWhiteSpaceSeparatedWords) {
    struct Case {
        const char* text;
        int words;
    };
    // Runs of blanks, tabs and line breaks separate words without making empty ones, so the second
    // text has 3 words, not more. The last one shows that letters outside ASCII do not split a
    // word.
    for (const Case& c : {Case{"one two three", 3}, Case{"  spaced\tout\nwords  ", 3}, Case{"", 0},
                          Case{"   ", 0}, Case{"über straße", 2}})
        EXPECT_EQ(Analytics::count_words(c.text), c.words) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zuvo::test
