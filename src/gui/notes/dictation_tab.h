#pragma once
// The Dictation tab: the stored phrases newest first, ten to a page, each card with its clock
// time, the applications that were open (a badge with the whole list as a tip) and the full text;
// a card's height follows its text.
#include <QWidget>

#include <optional>
#include <string>

#include <vector>

#include "gui/notes/paged_list.h"
#include "gui/notes/tab_services.h"

class QComboBox;
class QMenu;

namespace zuvo {

class ScrollArea;
class RightPageBar;

class DictationTab : public QWidget {
    Q_OBJECT
public:
    DictationTab(QWidget* parent, TabServices services);

    void load_log_page(int page);
    // The applications the filter offers, read anew from the store.
    void refresh_applications();
    // The phrase's menu ("Copy", "Delete") at a point of the screen.
    QMenu* show_context_menu(const SpeechLogRow& row, const QPoint& global_pos);
    void copy_phrase(const SpeechLogRow& row);
    void delete_phrase(const SpeechLogRow& row);
    std::optional<std::string> application_filter() const;
    // The query of what the tab shows: search, day and application.
    PhraseQuery current_query() const;
    void refresh_records() { load_log_page(1); }
    void update_logs_scroll_region();

    // The estimated card height of a phrase, measured in the card's font.
    static int estimate_card_height(const QString& text);

    int current_page() const { return position_.current; }
    int total_pages() const { return position_.total_pages; }
    int64_t total_count() const { return position_.total_count; }
    const std::vector<SpeechLogRow>& rows() const { return rows_; }
    ScrollArea* list_area() const { return list_; }
    RightPageBar* page_bar() const { return page_bar_; }
    QComboBox* app_filter() const { return app_filter_; }

private:
    void create_log_item(const SpeechLogRow& row);
    void update_log_pagination_display();

    TabServices services_;
    ScrollArea* list_;
    QComboBox* app_filter_;
    RightPageBar* page_bar_;
    std::vector<SpeechLogRow> rows_;
    PagePosition position_;
    QString load_failure_;  // what the empty list says when the page could not be read
};

}  // namespace zuvo
