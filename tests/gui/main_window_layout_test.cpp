// The main window's geometry and display decisions, without a display.
#include <gmock/gmock.h>

#include "gui/main_window_layout.h"

namespace zuvo {
namespace {

using ::testing::HasSubstr;

TEST(MainWindowLayout, RowsStackWithTheirSpacesAndThePanelsOnlyWhereTheyBelong) {
    struct Case {
        Tab tab;
        bool expanded;
        std::optional<int> log_y, usage_y;
        int height;
    };
    // tabs row 23 high: header 36+20, card 100+12, notes 36+16, tabs 23+12 = 255
    const Case cases[] = {
        {Tab::Logs, false, std::nullopt, std::nullopt, 255},
        {Tab::Logs, true, 255, std::nullopt, 255 + 212},
        {Tab::Usage, false, std::nullopt, 255, 255 + 86},
        {Tab::Usage, true, std::nullopt, 255, 255 + 86},  // folding state kept, panel hidden
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tab == Tab::Logs ? "logs" : "usage") << " expanded=" << c.expanded);
        FrameLayout l = frame_layout(23, c.tab, c.expanded);
        EXPECT_EQ(l.header_y, 0);
        EXPECT_EQ(l.status_card_y, 56);
        EXPECT_EQ(l.notes_row_y, 168);
        EXPECT_EQ(l.tabs_row_y, 220);
        EXPECT_EQ(l.log_panel_y, c.log_y);
        EXPECT_EQ(l.usage_panel_y, c.usage_y);
        EXPECT_EQ(l.height, c.height);
    }
}

TEST(MainWindowLayout, UnfoldingGrowsByThePanelAndItsSpaceAndFoldingGivesItBack) {
    for (int tabs : {19, 23, 30}) {
        int folded = required_window_height(frame_layout(tabs, Tab::Logs, false).height, 0, 36, 36);
        int unfolded = required_window_height(frame_layout(tabs, Tab::Logs, true).height, 0, 36, 36);
        EXPECT_EQ(unfolded - folded, 200 + 12) << tabs;
    }
}

TEST(MainWindowLayout, TabsRowHoldsTheIndicatorWhichSitsOnePixelLowerUnderUsage) {
    EXPECT_EQ(tab_indicator_y(Tab::Logs), 19);
    EXPECT_EQ(tab_indicator_y(Tab::Usage), 20);
    EXPECT_EQ(tabs_row_height(16), 23);
    EXPECT_EQ(tabs_row_height(30), 30);
}

TEST(MainWindowLayout, HeightFitsTheLargerOfCurrentAndRequestedNeverBelow200) {
    struct Case {
        int frame, frame_req, footer, footer_req, expected;
    };
    const Case cases[] = {
        {255, 0, 36, 36, 255 + 36 + 26},
        {1, 255, 1, 36, 255 + 36 + 26},    // not laid out yet: the requested sizes count
        {300, 255, 36, 20, 300 + 36 + 26},  // larger current height wins
        {100, 100, 36, 36, 200},            // 162 would be below the minimum
        {0, 0, 0, 0, 200},
        {138, 0, 36, 0, 200},                // exactly 200
        {139, 0, 36, 0, 201},
    };
    for (const auto& c : cases)
        EXPECT_EQ(required_window_height(c.frame, c.frame_req, c.footer, c.footer_req), c.expected)
            << c.frame << "/" << c.frame_req << " " << c.footer << "/" << c.footer_req;
    EXPECT_EQ(width_for_height_change(400), 400);
    EXPECT_EQ(width_for_height_change(1), 400);
    EXPECT_EQ(width_for_height_change(0), 400);
}

TEST(MainWindowLayout, OpensTwentyInAndCentredForTheOpeningHeight) {
    struct Case {
        int x, y, height;
        Point expected;
    };
    const Case cases[] = {
        {0, 0, 800, {20, 75}},
        {0, 0, 1081, {20, 215}},     // rounded down
        {1920, 0, 1080, {1940, 215}},  // a second screen to the right
        {0, 24, 1056, {20, 227}},    // below a panel at the top
        {0, 0, 650, {20, 0}},
        {0, 0, 600, {20, 0}},        // a low screen: the header stays on it
    };
    for (const auto& c : cases) EXPECT_EQ(initial_position(c.x, c.y, c.height), c.expected) << c.height;
}

TEST(MainWindowLayout, LongMessagesAreCutAtACharacterWithANote) {
    EXPECT_EQ(log_display_text("short", 10), "short");
    EXPECT_EQ(log_display_text("exactly10!", 10), "exactly10!");
    std::string cut = log_display_text("abcdefghijk", 10);
    EXPECT_THAT(cut, testing::StartsWith("abcdefghij ["));
    EXPECT_THAT(cut, HasSubstr("of 11 characters; the log file holds the whole message"));
    // "é" is two bytes: the cut falls between characters, never inside one.
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "é";
    std::string shown = log_display_text(accents, 5);
    EXPECT_EQ(shown.substr(0, 10), "ééééé");
    EXPECT_EQ(shown[10], ' ');
    std::string big(1 << 20, 'x');
    EXPECT_LT(log_display_text(big).size(), kLogDisplayLimit + 200);
}

}  // namespace
}  // namespace zuvo
