// The main window's geometry and display decisions, and the tray's and start-at-login's, without a display.
#include <gmock/gmock.h>

#include <fstream>

#include "gui/autostart.h"
#include "gui/main_window_layout.h"
#include "gui/tray.h"
#include "test_util.h"

namespace zuvo {
namespace {

using ::testing::HasSubstr;

TEST(MainWindowLayout, RowsStackWithTheirSpacesAndThePanelsOnlyWhereTheyBelong) {
    struct Case {
        Tab tab;
        bool expanded;
        // Empty means the panel is not shown under that tab and folding state.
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
        // The positions checked below add up row by row: the card at 36+20 = 56, the notes at
        // 56+100+12 = 168, the tabs at 168+36+16 = 220, and a panel, where there is one, at
        // 220+23+12 = 255.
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
    // The difference must not depend on the height of the tabs row. With 23 the frame is 255
    // folded and 467 unfolded, which gives windows of 317 and 529. Both lie above the minimum of
    // 200, which would otherwise swallow part of the 212.
    for (int tabs : {19, 23, 30}) {
        int folded = required_window_height(frame_layout(tabs, Tab::Logs, false).height, 0, 36, 36);
        int unfolded = required_window_height(frame_layout(tabs, Tab::Logs, true).height, 0, 36, 36);
        EXPECT_EQ(unfolded - folded, 200 + 12) << tabs;
    }
}

TEST(MainWindowLayout, TabsRowHoldsTheIndicatorWhichSitsOnePixelLowerUnderUsage) {
    EXPECT_EQ(tab_indicator_y(Tab::Logs), 19);
    EXPECT_EQ(tab_indicator_y(Tab::Usage), 20);
    // The row never gets lower than 23 for a small argument, while a larger one such as 30 sets
    // the height itself.
    EXPECT_EQ(tabs_row_height(16), 23);
    EXPECT_EQ(tabs_row_height(30), 30);
}

TEST(MainWindowLayout, HeightFitsTheLargerOfCurrentAndRequestedNeverBelow200) {
    struct Case {
        int frame, frame_req, footer, footer_req, expected;
    };
    // The expected height is the larger frame value plus the larger footer value plus 26, raised
    // to 200 if it falls short. The pairs are compared independently: in the third row the current
    // height wins for both, in the second the requested one does.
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
    // The width stays 400 whatever is passed, even 0 or 1 from a window that has no real size yet.
    EXPECT_EQ(width_for_height_change(400), 400);
    EXPECT_EQ(width_for_height_change(1), 400);
    EXPECT_EQ(width_for_height_change(0), 400);
}

TEST(MainWindowLayout, OpensTwentyInAndCentredForTheOpeningHeight) {
    struct Case {
        int x, y, height;
        Point expected;
    };
    // The window is centred as if 650 high, then moved by the origin of the area: (800 - 650) / 2
    // = 75, and 24 + (1056 - 650) / 2 = 227. At 600 the sum would give -25, which is held at 0.
    // Sideways it is simply x + 20.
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
    // One character over the limit is enough for a cut; the exact fit above comes back without a
    // note.
    std::string cut = log_display_text("abcdefghijk", 10);
    EXPECT_THAT(cut, testing::StartsWith("abcdefghij ["));
    EXPECT_THAT(cut, HasSubstr("of 11 characters; the log file holds the whole message"));
    // "é" is two bytes: the cut falls between characters, never inside one.
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "é";
    // The limit counts characters, not bytes: five of the twenty are kept, which fill the first 10
    // bytes, so the note's leading space is at index 10.
    std::string shown = log_display_text(accents, 5);
    EXPECT_EQ(shown.substr(0, 10), "ééééé");
    EXPECT_EQ(shown[10], ' ');
    std::string big(1 << 20, 'x');
    // Without a second argument kLogDisplayLimit applies; the 200 leaves room for the note added
    // after the cut.
    EXPECT_LT(log_display_text(big).size(), kLogDisplayLimit + 200);
}

}  // namespace
}  // namespace zuvo

// ---------------------------------------------------------------- the tray and start at login

namespace zuvo {
namespace {

TEST(Tray, LooksAndWhetherClosingQuits) {
    EXPECT_EQ(tray_look(true).toggle_text, "Stop listening");
    EXPECT_EQ(tray_look(true).tooltip, "Zuvo: listening");
    EXPECT_EQ(tray_look(false).toggle_text, "Start listening");
    EXPECT_EQ(tray_look(false).tooltip, "Zuvo: not listening");
    // Compares the characters of the two colours, not their pointers.
    EXPECT_STRNE(tray_look(true).dot_color, tray_look(false).dot_color);
    // Closing keeps the program running in just one of the four combinations: the setting is on
    // and there is a tray to go to.
    struct Case {
        bool close_to_tray, tray_available, quits;
    } cases[] = {{false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases)
        EXPECT_EQ(close_quits(c.close_to_tray, c.tray_available), c.quits) << c.close_to_tray << c.tray_available;
}

TEST(Autostart, TheEntryLivesWhereTheBaseDirectorySpecificationSays) {
    // The environment is handed in as a map, so neither the real home nor the real variables play
    // a part here.
    test::TempDir home;
    const std::string h = home.path().string();
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {{{"HOME", h}}, h + "/.config/autostart/zuvo.desktop"},
        {{{"HOME", h}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/autostart/zuvo.desktop"},
        {{{"HOME", h}, {"XDG_CONFIG_HOME", ""}}, h + "/.config/autostart/zuvo.desktop"},
        // A relative one is to be ignored.
        {{{"HOME", h}, {"XDG_CONFIG_HOME", "cfg"}}, h + "/.config/autostart/zuvo.desktop"},
    };
    // An empty XDG_CONFIG_HOME counts as unset, and only an absolute one takes the place of the
    // .config folder under HOME.
    for (const auto& c : cases) EXPECT_EQ(autostart_file(test::env_of(c.env)).string(), c.expected);
    // A home that is not there: the switch reads as off, and turning it on says why it cannot.
    const auto nowhere = test::env_of({{"HOME", h + "/gone"}});
    // Asking must not throw even where the folder is missing; only the attempt to write does.
    EXPECT_FALSE(autostart_enabled(nowhere));
    EXPECT_THROW(set_autostart(true, "/usr/bin/zuvo", nowhere), std::runtime_error);
}

TEST(Autostart, ExecQuotesWhatTheDesktopEntryFormatReserves) {
    // A plain path stays bare, while a space, dollar, quote or backslash puts the whole path in
    // double quotes. Inside them a dollar or quote gets one backslash in front, and a single
    // backslash in the path becomes four in the entry.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/zuvo", "Exec=/usr/bin/zuvo\n"},
        {"/home/ann/my build/zuvo", "Exec=\"/home/ann/my build/zuvo\"\n"},
        {"/opt/$x/zu\"vo", "Exec=\"/opt/\\$x/zu\\\"vo\"\n"},
        {"/opt/a\\b/zuvo", "Exec=\"/opt/a\\\\\\\\b/zuvo\"\n"},
    };
    for (const auto& [program, line] : cases) {
        const std::string entry = autostart_entry(program);
        EXPECT_NE(entry.find(line), std::string::npos) << entry;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the entry begins with these lines.
        EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\nName=Zuvo\n", 0), 0u) << entry;
    }
}

TEST(Autostart, OnWritesOffRemovesAndAHiddenEntryCountsAsOff) {
    test::TempDir dir;
    const auto env = test::env_of({{"HOME", dir.path().string()}});
    EXPECT_FALSE(autostart_enabled(env));
    set_autostart(true, "/usr/bin/zuvo", env);
    EXPECT_TRUE(autostart_enabled(env));
    // No partly written file may stay behind beside the finished entry.
    EXPECT_FALSE(std::filesystem::exists(autostart_file(env).string() + ".part"));
    set_autostart(false, "/usr/bin/zuvo", env);
    EXPECT_FALSE(std::filesystem::exists(autostart_file(env)));
    // Switching off when there is no entry is not an error, so callers need not ask first.
    EXPECT_NO_THROW(set_autostart(false, "/usr/bin/zuvo", env)) << "already off";
    // The session's own switch (GNOME writes these) is honoured.
    set_autostart(true, "/usr/bin/zuvo", env);
    // Appending keeps the entry as written and adds one line, and the stream closes before the
    // next check reads the file. The file still exists then, so its presence alone does not mean
    // on.
    std::ofstream(autostart_file(env), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(autostart_enabled(env));
}

}  // namespace
}  // namespace zuvo
