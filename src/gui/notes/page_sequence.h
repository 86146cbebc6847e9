#pragma once
// Which page buttons the two page bars of the AI Notes window show. Pure functions: the widgets
// only lay out what these decide.
#include <cstdint>
#include <vector>

namespace zuvo {

inline constexpr int kPageSize = 10;

// max(1, ceiling(total / 10)).
int total_pages(int64_t total_count);

// One control of the page-number group, left to right.
struct PageSlot {
    bool ellipsis = false;  // a "..." label; otherwise a page button
    int page = 0;           // the page a button loads (0 for an ellipsis)
    bool operator==(const PageSlot&) const = default;
};

// The right-aligned bar (Summaries, Dictation): pages current-2 .. current+2, plus the first and
// last page with an ellipsis where pages are skipped.
std::vector<PageSlot> right_bar_pages(int current, int total_pages);

// The centred bar (Actions): like the right-aligned one, but the window of pages is widened to
// five at either end of the range.
std::vector<PageSlot> centred_bar_pages(int current, int total_pages);

}  // namespace zuvo
