#include "gui/main_window_layout.h"

#include <algorithm>

#include "base/text.h"

namespace zuvo {

int tab_indicator_y(Tab tab) { return tab == Tab::Logs ? 19 : 20; }

int tabs_row_height(int tab_label_height) {
    // The usage indicator is the lower one and ends at 20 + 3 = 23, so labels 18 pixels high still
    // get a row of 23, and switching tabs does not move what stands below.
    return std::max(tab_label_height, tab_indicator_y(Tab::Usage) + kTabIndicatorHeight);
}

FrameLayout frame_layout(int tabs_row_height, Tab tab, bool logs_expanded) {
    FrameLayout l;
    int y = 0;
    l.header_y = y;
    y += kHeaderHeight + kHeaderSpace;
    l.status_card_y = y;
    y += kStatusCardHeight + kStatusCardSpace;
    l.notes_row_y = y;
    y += kNotesRowHeight + kNotesRowSpace;
    l.tabs_row_y = y;
    // With a tabs row of 23 a panel starts at 220 + 23 + 12 = 255; the frame is then 467 high with
    // the log panel and 341 with the usage panel.
    y += tabs_row_height + kTabsSpace;
    if (tab == Tab::Logs && logs_expanded) {
        l.log_panel_y = y;
        y += kLogPanelHeight + kLogPanelSpace;
    }
    if (tab == Tab::Usage) {
        l.usage_panel_y = y;
        y += kUsageCardHeight + kUsagePanelSpace;
    }
    l.height = y;
    return l;
}

int required_window_height(int frame_height, int frame_requested_height, int footer_height,
                           int footer_requested_height) {
    int content = std::max(frame_height, frame_requested_height);
    int footer = std::max(footer_height, footer_requested_height);
    return std::max(content + footer + kFrameTop + kFrameBottom, kMinHeight);
}

int width_for_height_change(int current_width) { return current_width > 1 ? current_width : kMainWindowWidth; }

Point initial_position(int screen_x, int screen_y, int screen_height) {
    // A screen lower than the window would put the header above the screen's edge, out of reach.
    int y = std::max(screen_height - kInitialHeight, 0) / 2;
    return {screen_x + kInitialX, screen_y + y};
}

std::string log_display_text(const std::string& message, std::size_t limit) {
    const std::size_t characters = count_characters(message);
    if (characters <= limit) return message;
    return first_characters(message, limit) + " [… cut after " + std::to_string(limit) + " of " + std::to_string(characters) +
           " characters; the log file holds the whole message]";
}

}  // namespace zuvo
