#pragma once
// What the three lists of the AI Notes window do alike with a page: where they stand in the list,
// and how a loaded page is put on screen.
#include <QString>

#include <cstdint>
#include <vector>

#include "gui/notes/empty_state.h"
#include "gui/notes/page_sequence.h"
#include "gui/notes/scroll_area.h"

namespace zuvo {

// The page a list shows and how many there are under the window's date filter.
struct PagePosition {
    int current = 1;
    int total_pages = 1;
    int64_t total_count = 0;

    void move_to(int page, int64_t count) {
        current = page;
        total_count = count;
        total_pages = zuvo::total_pages(count);
    }
};

// Fills the emptied `list` with one page: the empty-state panel with `empty_message` when there
// are no rows, else a card per row from `add_card`. Then `update_bar` rebuilds the page bar, and
// the list is laid out and shown from its top.
template <typename Row, typename AddCard, typename UpdateBar>
void show_page(ScrollArea* list, const std::vector<Row>& rows, const QString& empty_message, IconImages& icons,
               AddCard&& add_card, UpdateBar&& update_bar) {
    if (rows.empty()) {
        show_empty_state(list->content_layout(), empty_message, icons);
    } else {
        for (const Row& row : rows) add_card(row);
        // The cards keep their own heights at the top; the rest of the area stays empty.
        list->content_layout()->addStretch(1);
    }
    update_bar();
    list->update_scroll_region();
    list->scroll_to_top();
}

}  // namespace zuvo
