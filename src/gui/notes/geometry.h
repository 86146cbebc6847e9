#pragma once
// Where the AI Notes window and its date panel go, and how far a wheel turn scrolls a list.
// Pure functions of pixel values.
namespace zuvo {

inline constexpr int kNotesWindowWidth = 600;

struct WindowGeometry {
    int x, y, width, height;
    bool operator==(const WindowGeometry&) const = default;
};

// Beside the main window: right of it when the window fits there, else left of it, else centred
// on the screen; 0.8 of the screen high at most, at least as high as the main window (700 or
// more); kept on screen at the bottom and top. `main_left`/`main_top` are the screen position of
// the main window's client area.
WindowGeometry notes_window_geometry(int main_left, int main_top, int main_width, int main_height, int screen_width,
                                     int screen_height);

// The date panel's top-left corner inside the AI Notes window: 20 pixels from its right edge,
// 60 down; a window not laid out yet (narrower than 100) counts as 600 wide.
struct PanelPlace {
    int x, y, width, height;
    bool operator==(const PanelPlace&) const = default;
};
PanelPlace calendar_panel_place(int window_width);

// Scroll units of one wheel event: 120 of delta per unit, truncated toward zero, positive delta
// (away from the user) scrolling up, i.e. a negative number of units.
int wheel_units(int delta);

// Pixels of one scroll unit: a tenth of the visible height.
int scroll_unit_pixels(int viewport_height);

}  // namespace zuvo
