#pragma once
// The Actions tab: the stored action items newest first, ten to a page, each with a tick box, its
// title, a status badge and the priority of its run's newest summary. Ticking, unticking and the
// card menu (Snooze / Unsnooze) write the store at once and reload page 1.
#include <QWidget>

#include <vector>

#include "gui/notes/paged_list.h"
#include "gui/notes/tab_services.h"

class QMenu;

namespace zuvo {

class ScrollArea;
class CentredPageBar;

struct ActionItem {
    int64_t id = 0;
    QString title, due, status;
    bool completed = false;
    QString priority = QStringLiteral("medium");
};

class ActionsTab : public QWidget {
    Q_OBJECT
public:
    ActionsTab(QWidget* parent, TabServices services);

    void load_action_page(int page);
    void refresh_action_list() { load_action_page(1); }
    // One page with the priorities; a failure is logged and gives an empty page that says what
    // failed.
    std::pair<std::vector<ActionItem>, int64_t> load_actions_from_db(int page,
                                                                     const std::optional<std::string>& date_filter);

    void on_checkbox_change(ActionItem item, bool ticked);
    void snooze_action(ActionItem item);
    void unsnooze_action(ActionItem item);
    // Pops up the one-entry menu of an item at a screen position; returns it (it deletes itself
    // when closed).
    QMenu* show_context_menu(const ActionItem& item, const QPoint& global_pos);

    int current_page() const { return position_.current; }
    int total_pages() const { return position_.total_pages; }
    int64_t total_count() const { return position_.total_count; }
    const std::vector<ActionItem>& items() const { return items_; }
    ScrollArea* list_area() const { return list_; }
    CentredPageBar* page_bar() const { return page_bar_; }

private:
    void create_action_item(const ActionItem& item);
    void update_action_pagination_display();
    // Stores the change (a failure is told in the window) and shows the list as stored.
    void set_status(int64_t id, const std::string& status, bool completed);

    TabServices services_;
    ScrollArea* list_;
    CentredPageBar* page_bar_;
    std::vector<ActionItem> items_;
    PagePosition position_;
    QString load_failure_;  // what the empty list says when the page could not be read
};

}  // namespace zuvo
