#pragma once
// The AI Notes window: a frameless, always-on-top window of 600 x H beside the main window with a
// header (logo, title, date, date filter control, close control), three tabs (SUMMARY, TASK,
// DICTATION), the lists, and a footer of links. At most one exists; NotesWindowHolder opens it or
// brings the open one to the front untouched.
#include <QDate>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "gui/theme.h"
#include "store/database.h"

class QLabel;
class QLineEdit;
class QTimer;
class QStackedWidget;

namespace zuvo {

class SummariesTab;
class ActionsTab;
class DictationTab;

// What the window needs from the main window.
struct NotesWindowContext {
    std::shared_ptr<const Database> db;
    // The icon set shared with the main window; the window adds its "empty_state" picture to it.
    std::shared_ptr<IconImages> icons;
    // Footer links (the settings' values).
    std::string maker_site_url, facebook_page_url, instagram_page_url, linkedin_page_url;
    // The main window's client area on the screen, and the size of its screen.
    QRect main_geometry;
    QSize screen_size;
    QWidget* owner = nullptr;  // the main window: the notes window is its child top-level window
    Clock clock = system_clock();
    // Opens a web address; the system browser unless a test replaces it.
    std::function<void(const QString&)> open_url;
    // Asks where to save an export (a suggested name, the file-type filters); empty: cancelled.
    // The desktop's save dialog unless a test replaces it.
    std::function<QString(const QString&, const QString&)> choose_save_file;
    // Asks a yes/no question; a dialog unless a test replaces it.
    std::function<bool(const QString&)> confirm;
    // Tells of a failure (an export or a delete that did not happen); a dialog unless a test
    // replaces it.
    std::function<void(const QString&)> report;
    // Whether AI notes are on; empty: an AI key is set in the settings the program runs with.
    std::function<bool()> ai_notes_on;
};

class NotesWindow : public QWidget {
    Q_OBJECT
public:
    explicit NotesWindow(NotesWindowContext context);
    ~NotesWindow() override;

    void switch_tab(const std::string& key);
    void close_details();
    void enforce_position();
    // The date filter control's command: opens the date panel, or closes the open one.
    void toggle_calendar();
    // Applies the search field's text to the active tab now (typing applies it after a pause).
    void apply_search();
    // Asks for a file and writes what the active tab shows (all its pages) into it, in the form
    // its name ends with (.md, .csv, else plain text). Returns the file written, empty when none.
    QString export_active_tab();
    // What the active tab shows, all pages, in one export form.
    std::string export_text(int format) const;
    // Tells the user of a failure: the context's report, else a dialog over this window.
    void report(const QString& failure);

    const std::string& current_tab() const { return current_tab_; }
    const std::optional<std::string>& log_date_filter() const { return log_date_filter_; }
    bool is_closing() const { return closing_; }
    QRect planned_geometry() const { return {x_, y_, kWidth, height_}; }

    SummariesTab* summaries() const { return summaries_; }
    ActionsTab* actions() const { return actions_; }
    DictationTab* dictation() const { return dictation_; }
    QLabel* date_label() const { return date_label_; }
    QWidget* calendar_control() const { return calendar_control_; }
    QWidget* header() const { return header_; }
    QLineEdit* search_field() const { return search_field_; }
    const std::string& search_text() const { return search_text_; }
    QWidget* tab_button(const std::string& key) const;

signals:
    // The window is closing and will be gone when control returns to the event loop.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    static constexpr int kWidth = 600;
    QWidget* build_header(QWidget* parent);
    QWidget* build_tab_bar(QWidget* parent);
    QWidget* build_footer();
    void schedule_scroll_region_update();

    NotesWindowContext context_;
    std::string current_tab_ = "task";
    std::optional<std::string> log_date_filter_;
    int x_ = 0, y_ = 0, height_ = 700;
    bool closing_ = false;

    QWidget* header_ = nullptr;
    QLabel* date_label_ = nullptr;
    QLineEdit* search_field_ = nullptr;
    QTimer* search_pause_ = nullptr;
    std::string search_text_;  // the text the lists show results for
    QWidget* calendar_control_ = nullptr;
    std::map<std::string, QWidget*> tab_buttons_;
    QStackedWidget* content_ = nullptr;
    SummariesTab* summaries_ = nullptr;
    ActionsTab* actions_ = nullptr;
    DictationTab* dictation_ = nullptr;
};

// At most one AI Notes window: open() builds one, or shows and raises the open one with its tab,
// pages, filter and detail view as they were.
class NotesWindowHolder {
public:
    // `make_context` is called only when a new window is built.
    NotesWindow* open(const std::function<NotesWindowContext()>& make_context);
    NotesWindow* window() const;

private:
    QPointer<NotesWindow> window_;
};

}  // namespace zuvo
