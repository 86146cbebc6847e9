/*
 * Works out where the notes window and its date panel go and how far a wheel turn scrolls, from
 * pixel values alone, keeping no state.
 */
#include "gui/notes/geometry.h"

#include <algorithm>
#include <cmath>

namespace zuvo {

WindowGeometry notes_window_geometry(int main_left, int main_top, int main_width, int main_height, int screen_width,
                                     int screen_height) {
    const int h = std::min(static_cast<int>(std::floor(0.8 * screen_height)), std::max(main_height, 700));
    int x = main_left + main_width + 20;
    int y = main_top;
    if (x + kNotesWindowWidth > screen_width) {
        x = main_left - kNotesWindowWidth - 20;
        if (x < 0) x = static_cast<int>(std::floor((screen_width - kNotesWindowWidth) / 2.0));
    }
    // Needs the final h: main_top 400 with h 864 on a 1080 screen gives 1080 - 864 - 20 = 196.
    if (y + h > screen_height) y = screen_height - h - 20;
    if (y < 0) y = 20;
    return {x, y, kNotesWindowWidth, h};
}

PanelPlace calendar_panel_place(int window_width) {
    const int w = window_width < 100 ? kNotesWindowWidth : window_width;
    return {w - 280 - 20, 60, 280, 320};
}

// 240 gives -2; 60 gives 0.
int wheel_units(int delta) { return -delta / 120; }

int scroll_unit_pixels(int viewport_height) { return std::max(1, viewport_height / 10); }

}  // namespace zuvo
