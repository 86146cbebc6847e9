#pragma once
// The Summaries tab: the stored summaries newest first, ten to a page, as cards; a press on a card
// opens its detail view in the tab, "← Back" returns to the list. Reloading the list (a tab
// switch, a date pick) leaves an open detail view in place.
#include <QStringList>
#include <QWidget>

#include <vector>

#include "gui/notes/paged_list.h"
#include "gui/notes/tab_services.h"

class QLabel;
class QVBoxLayout;

namespace zuvo {

class ScrollArea;
class RightPageBar;

class SummariesTab : public QWidget {
    Q_OBJECT
public:
    SummariesTab(QWidget* parent, TabServices services);

    // Shows page `page` under the window's current date filter.
    void load_task_page(int page);
    // One page from the store; a failure is logged and gives an empty page that says what failed.
    Page<TaskRecord> load_tasks_from_db(int page, const std::optional<std::string>& date_filter);

    void show_task_detail(const TaskRecord& summary);
    void show_task_list();
    bool detail_shown() const;

    int current_page() const { return position_.current; }
    int total_pages() const { return position_.total_pages; }
    int64_t total_count() const { return position_.total_count; }
    const std::vector<TaskRecord>& summaries() const { return summaries_; }
    ScrollArea* list_area() const { return list_; }
    ScrollArea* detail_area() const { return detail_area_; }
    RightPageBar* page_bar() const { return page_bar_; }
    QWidget* list_container() const { return list_container_; }
    QWidget* detail_view() const { return detail_view_; }
    // The description pieces laid out in the detail view, and those still waiting for the reader
    // to scroll near them.
    int description_pieces_shown() const;
    bool description_pieces_waiting() const { return waiting_from_ < waiting_.size(); }

    // Characters of a description laid out at once: a piece takes a few milliseconds.
    static constexpr qsizetype kPieceChars = 4000;

private:
    void create_task_item(const TaskRecord& summary);
    void populate_task_detail(const TaskRecord& summary);
    void update_task_pagination_display();
    // Lays out the next waiting piece of the description when the view is near its end.
    void show_more_if_near_end();
    void add_description_piece();

    TabServices services_;
    QWidget* list_container_;
    ScrollArea* list_;
    RightPageBar* page_bar_;
    QWidget* detail_view_;
    ScrollArea* detail_area_;
    QVBoxLayout* pieces_ = nullptr;
    // The description shown, and where its part not laid out yet starts.
    QString waiting_;
    qsizetype waiting_from_ = 0;
    std::vector<TaskRecord> summaries_;
    PagePosition position_;
    QString load_failure_;  // what the empty list says when the page could not be read
    bool list_shown_once_ = false;
};

}  // namespace zuvo
