#pragma once
// The main window's geometry and the decisions behind what it shows, as plain functions: where
// each part of the panel stands, how high the window is, where it opens, where the tab indicator
// goes and how much of a long log message is shown (what the usage cards read is in
// dictation/usage_message.h, beside the writer of that message).
#include <cstddef>
#include <optional>
#include <string>

namespace zuvo {

inline constexpr int kMainWindowWidth = 400;
inline constexpr int kInitialHeight = 650;
inline constexpr int kMinHeight = 200;
inline constexpr int kInitialX = 20;

// The main frame: 8 pixels in from either side, 10 above and 16 below; the footer (gui/widgets.h)
// along the bottom.
inline constexpr int kFrameSide = 8;
inline constexpr int kFrameTop = 10;
inline constexpr int kFrameBottom = 16;
inline constexpr int kFrameWidth = kMainWindowWidth - 2 * kFrameSide;  // 384

// Rows of the main frame: height, then the space below.
inline constexpr int kHeaderHeight = 36, kHeaderSpace = 20;
inline constexpr int kStatusCardHeight = 100, kStatusCardSpace = 12;
inline constexpr int kNotesRowHeight = 36, kNotesRowSpace = 16;
inline constexpr int kTabsInset = 20, kTabsSpace = 12;
inline constexpr int kLogPanelHeight = 200, kLogPanelSpace = 12;
inline constexpr int kUsageCardHeight = 70, kUsagePanelSpace = 16;

// The tabs row must hold the indicator under either tab.
inline constexpr int kTabIndicatorHeight = 3;

enum class Tab { Logs, Usage };

// Top of the tab indicator inside the tabs row: one pixel lower under "Usage Statistics".
int tab_indicator_y(Tab tab);
// Height of the tabs row for tab labels of the given height: room for the labels and for the
// indicator under either of them.
int tabs_row_height(int tab_label_height);

// Where the rows of the main frame stand (tops in the frame's coordinates) and how high it is.
struct FrameLayout {
    int header_y = 0;
    int status_card_y = 0;
    int notes_row_y = 0;
    int tabs_row_y = 0;
    std::optional<int> log_panel_y;    // only while shown
    std::optional<int> usage_panel_y;  // only while shown
    int height = 0;                    // including the space below the last row
};

// The log panel shows only while unfolded on the "Current Dictation" tab, the usage panel only on
// the "Usage Statistics" tab.
FrameLayout frame_layout(int tabs_row_height, Tab tab, bool logs_expanded);

// The window height that fits the content: the larger of the main frame's current and requested
// heights, the same for the footer, the frame's margins above and below, never below 200.
int required_window_height(int frame_height, int frame_requested_height, int footer_height,
                           int footer_requested_height);

// The width to keep when setting a new height: the current one, or 400 before the window has one.
int width_for_height_change(int current_width);

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// Where the window opens on a screen whose available area starts at (screen_x, screen_y) and is
// screen_height high: 20 pixels in from the left, and vertically centred for the opening height
// of 650 (rounded down), though never above the screen's top.
Point initial_position(int screen_x, int screen_y, int screen_height);

// What the log area shows of a message: the message itself, or its first `limit` characters
// (never splitting a UTF-8 character) followed by a note that the log file holds all of it.
inline constexpr std::size_t kLogDisplayLimit = 4000;
std::string log_display_text(const std::string& message, std::size_t limit = kLogDisplayLimit);

}  // namespace zuvo
