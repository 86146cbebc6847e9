/*
 * Works out which page numbers a bar shows: a window of pages around the current one is chosen
 * first, then the first and last page are joined to it.
 */
#include "gui/notes/page_sequence.h"

#include <algorithm>

namespace zuvo {

int total_pages(int64_t total_count) {
    return static_cast<int>(std::max<int64_t>(1, (total_count + kPageSize - 1) / kPageSize));
}

namespace {

std::vector<PageSlot> with_ends(int start, int end, int total) {
    std::vector<PageSlot> out;
    if (start > 1) {
        out.push_back({false, 1});
        if (start > 2) out.push_back({true, 0});
    }
    for (int p = start; p <= end; ++p) out.push_back({false, p});
    if (end < total) {
        if (end < total - 1) out.push_back({true, 0});
        out.push_back({false, total});
    }
    return out;
}

}  // namespace

std::vector<PageSlot> right_bar_pages(int current, int total) {
    return with_ends(std::max(1, current - 2), std::min(total, current + 2), total);
}

std::vector<PageSlot> centred_bar_pages(int current, int total) {
    int start = std::max(1, current - 2), end = std::min(total, current + 2);
    // A window under five pages was cut off by an end of the range, so it grows the other way:
    // page 1 of 10 gives 1..3, then 1..5.
    if (end - start < 4) {
        if (start == 1)
            end = std::min(total, start + 4);
        else if (end == total)
            start = std::max(1, end - 4);
    }
    return with_ends(start, end, total);
}

}  // namespace zuvo
