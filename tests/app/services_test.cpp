// The composition root on the scripted engine, the fakes of the OS services, a real store and
// loopback stand-ins for the analytics services.
#include <gmock/gmock.h>

// Before anything that may bring Qt: its "emit" keyword would clash with the scripted engine's emit().
#include "../dictation/recognizer_fixture.h"

#include "ai/ai_processor.h"
#include "analytics_servers.h"
#include "app/services.h"
#include "store_helpers.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class ServicesTest : public RecognizerTest {
protected:
    ServicesTest() {
        Settings s;
        s.MIXPANEL_TOKEN = "4f1e2d3c5b6a79808f7e6d5c4b3a2910";
        s.mixpanel_api_url = mixpanel.url();
        install_settings(s);  // GA4 and geolocation stay off: their ids are the placeholders
    }

    std::unique_ptr<Services> make_root(ServicesOptions::AnalyticsStart analytics) {
        ServicesOptions options;
        options.log = [this](const std::string& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
        };
        options.parts = parts();
        options.analytics = analytics;
        options.make_ai_processor = [this](std::shared_ptr<const Database> db, LogCallback log) {
            ai_models.push_back(settings().ai_model);
            return create_ai_processor(std::move(db), std::move(log));
        };
        return std::make_unique<Services>(std::move(options));
    }

    // A phrase from the engine, once the root's recognizer has handled it (stored phrases are
    // waited for apart).
    bool emit_to(Services& root, const std::string& text) {
        const bool delivered = engine->emit_recognized(text);
        root.recognizer().wait_until_handled();
        return delivered;
    }

    // The Mixpanel events received so far, by name, in arrival order.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& r : mixpanel.requests()) {
            const std::string* data = r.find_form("data");
            if (!data) continue;
            for (const auto& e : nlohmann::json::parse(*data)) names.push_back(e.at("event").get<std::string>());
        }
        return names;
    }

    MockServer mixpanel{mixpanel_service()};
    std::vector<std::string> ai_models;
};

TEST_F(ServicesTest, AnalyticsComesOnlyWhenAskedAndSendsWhatWasTrackedBeforeAndTheFirstPhraseOnce) {
    auto root = make_root(ServicesOptions::AnalyticsStart::WhenAsked);
    EXPECT_EQ(root->store(), database);
    root->track("dictation_button_clicked", "start");
    SpeechRecognizer& r = root->recognizer();
    r.start();
    ASSERT_TRUE(emit_to(*root, "before analytics"));
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    EXPECT_EQ(root->analytics(), nullptr);
    EXPECT_EQ(mixpanel.request_count(), 0u);

    root->start_analytics(ScreenSize{1920, 1080});
    ASSERT_NE(root->analytics(), nullptr);
    ASSERT_TRUE(emit_to(*root, "one two three"));
    ASSERT_TRUE(emit_to(*root, "and once more"));
    ASSERT_TRUE(r.wait_until_phrases_stored(10s));
    ASSERT_TRUE(root->analytics()->wait_for_sends(30s));
    // A phrase dictated before analytics was up does not count as the store's first.
    // Each event is sent on a thread of its own: they arrive in any order.
    EXPECT_THAT(events(), UnorderedElementsAre("download_complete", "dictation_button_clicked", "first_dictation_complete"));
}

TEST_F(ServicesTest, ZuvoDictateBuildsAnalyticsWithItsFirstPhraseAndNeverWhenOff) {
    auto root = make_root(ServicesOptions::AnalyticsStart::FirstPhrase);
    root->recognizer().start();
    EXPECT_EQ(root->analytics(), nullptr);
    ASSERT_TRUE(emit_to(*root, "one two three"));
    ASSERT_TRUE(root->recognizer().wait_until_phrases_stored(10s));
    ASSERT_NE(root->analytics(), nullptr);
    ASSERT_TRUE(root->analytics()->wait_for_sends(30s));
    EXPECT_THAT(events(), ElementsAre("first_dictation_complete"));
    root.reset();

    auto off = make_root(ServicesOptions::AnalyticsStart::Never);
    off->track("open_ai_notes_clicked", "");
    off->start_analytics(std::nullopt);
    off->recognizer().start();
    ASSERT_TRUE(emit_to(*off, "four five"));
    ASSERT_TRUE(off->recognizer().wait_until_phrases_stored(10s));
    EXPECT_EQ(off->analytics(), nullptr);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(ServicesTest, ASettingsChangeReachesTheRecognizerAndRebuildsTheAiProcessorOnlyForItsService) {
    Settings s = settings();
    s.ai_api_key = "test-key";
    s.ai_base_url = "http://127.0.0.1:9/v1";  // nothing listens: no request may be needed
    s.ai_model = "old-model";
    install_settings(s);
    auto root = make_root(ServicesOptions::AnalyticsStart::Never);
    Settings before = settings();
    Settings after = before;
    after.ai_model = "new-model";
    // Before the background work there is no processor, and a change makes none.
    root->change_settings(before, after);
    EXPECT_THAT(ai_models, IsEmpty());
    EXPECT_EQ(settings().ai_model, "new-model");

    root->start_background_work();
    ASSERT_NE(root->ai_processor(), nullptr);
    EXPECT_TRUE(root->ai_processor()->scheduler_running());
    before = settings();
    after = before;
    after.spoken_punctuation = "off";
    root->change_settings(before, after);
    EXPECT_THAT(ai_models, ElementsAre("new-model"));  // the AI service did not change

    // Spoken punctuation is taken at once: "comma" stays a word.
    root->recognizer().start();
    ASSERT_TRUE(emit_to(*root, "yes comma no"));
    ASSERT_TRUE(root->recognizer().wait_until_phrases_stored(10s));
    EXPECT_EQ(stored_phrases(*database).first.at(0).speech_text, "yes comma no");

    before = settings();
    after = before;
    after.ai_model = "newer-model";
    root->change_settings(before, after);
    EXPECT_THAT(ai_models, ElementsAre("new-model", "newer-model"));
    ASSERT_NE(root->ai_processor(), nullptr);
    EXPECT_EQ(root->ai_processor()->model, "newer-model");
    root->stop_scheduled_work();
    EXPECT_FALSE(root->ai_processor()->scheduler_running());
}

}  // namespace
}  // namespace zuvo::test
