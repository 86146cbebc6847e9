/*
 * Builds the frameless notes window and steers its three lists. The constructor places the window,
 * builds header, tab bar, stacked tabs and footer, and hands the tabs callbacks that read the
 * window's search text and date filter. Changes of tab, search or date end in switch_tab, which
 * reloads the chosen list from page 1. Exporting applies the current filters again but reads the
 * full list from the store, then writes one file. The holder hands out the open window, or makes a
 * new one when there is none or the last is closing.
 */
#include "gui/notes/notes_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <iostream>
#include <stdexcept>

#include "core/logger.h"
#include "core/settings.h"
#include "base/text.h"
#include "gui/notes/actions_tab.h"
#include "gui/notes/badge.h"
#include "gui/notes/date_filter.h"
#include "gui/notes/dictation_tab.h"
#include "gui/notes/geometry.h"
#include "gui/notes/summaries_tab.h"
#include "gui/widgets.h"
#include "store/export.h"
#include "store/history.h"

namespace zuvo {

namespace {

// The order matches the labels in build_tab_bar: "task" is the tab labelled SUMMARY and "action"
// the one labelled TASK. switch_tab and the export compare against these exact strings.
const char* const kTabKeys[] = {"task", "action", "logs"};

QString today_text(const Clock& clock) { return QString::fromStdString(format_local(clock(), "%Y-%m-%d")); }

}  // namespace

// The base class is initialised first, so owner is read before the context is moved into context_.
// From then on the body must use context_, since the parameter has been moved from.
NotesWindow::NotesWindow(NotesWindowContext context)
    : QWidget(context.owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      context_(std::move(context)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Opening it leaves the keyboard with the program being dictated into; a click in the window
    // (its search field) still gives it the keys.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("ai_notes_window"));
    setWindowTitle(QStringLiteral("Speech Records"));
    set_background(this, QString::fromLatin1(COLOR_BG));
    // Filled in before build_footer passes it on; confirm, report and choose_save_file get their
    // defaults where they are used instead.
    if (!context_.open_url) context_.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };

    const QRect& m = context_.main_geometry;
    const WindowGeometry g = notes_window_geometry(m.x(), m.y(), m.width(), m.height(), context_.screen_size.width(),
                                                   context_.screen_size.height());
    x_ = g.x;
    y_ = g.y;
    height_ = g.height;
    setFixedSize(kWidth, height_);
    move(x_, y_);

    auto* root = box_layout<QVBoxLayout>(this, 0, 0);
    auto* frame = new QWidget(this);
    set_background(frame, QString::fromLatin1(COLOR_BG));
    auto* v = box_layout<QVBoxLayout>(frame, 8, 0);
    // Puts a widget in a row of its own with 12 pixels free at each side. Only the stack of tabs
    // is given a stretch, so it takes the spare height.
    const auto padded = [&](QWidget* w, int stretch = 0) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(12, 0, 12, 0);
        row->addWidget(w);
        v->addLayout(row, stretch);
    };

    v->addSpacing(8);
    padded(build_header(frame));
    v->addSpacing(12);
    padded(build_tab_bar(frame));
    v->addSpacing(8);
    auto* separator = new QWidget(frame);
    separator->setFixedHeight(1);
    set_background(separator, QStringLiteral("#1a1a1a"));
    padded(separator);
    v->addSpacing(8);

    content_ = new QStackedWidget(frame);
    set_background(content_, QString::fromLatin1(COLOR_BG));
    // The callbacks read the window's members when called, so the tabs see the current filter and
    // search without being told of a change. They capture this, so a tab must not call them once
    // the window is gone.
    TabServices services;
    services.db = context_.db;
    services.icons = context_.icons;
    services.date_filter = [this] { return log_date_filter_; };
    services.clock = context_.clock;
    services.search = [this] { return search_text_; };
    services.confirm = [this](const QString& question) {
        if (context_.confirm) return context_.confirm(question);
        // The question quotes a stored phrase: shown as it is, never read as markup.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Zuvo"), question, QMessageBox::Yes | QMessageBox::No,
                        this);
        box.setTextFormat(Qt::PlainText);
        return box.exec() == QMessageBox::Yes;
    };
    services.report = [this](const QString& failure) { report(failure); };
    // Without a supplied callback the key is looked up on each call, so one entered later counts
    // from the next call on; a key of blanks alone counts as none.
    services.ai_notes_on = context_.ai_notes_on ? context_.ai_notes_on
                                                : [] { return !trim(settings().ai_api_key).empty(); };
    summaries_ = new SummariesTab(content_, services);
    actions_ = new ActionsTab(content_, services);
    dictation_ = new DictationTab(content_, services);
    content_->addWidget(summaries_);
    content_->addWidget(actions_);
    content_->addWidget(dictation_);
    padded(content_, 1);
    v->addSpacing(8);

    root->addWidget(frame, 1);
    root->addWidget(build_footer());

    // A window manager may put the window elsewhere while showing it, so its place is set twice
    // more once the event loop runs. With this as the context object, a timer still pending when
    // the window is destroyed does nothing.
    QTimer::singleShot(10, this, &NotesWindow::enforce_position);
    QTimer::singleShot(50, this, &NotesWindow::enforce_position);

    // Every list starts on page 1 of all days; the Summaries tab is loaded by choosing it.
    actions_->load_action_page(1);
    dictation_->refresh_records();
    switch_tab("task");
}

NotesWindow::~NotesWindow() = default;

QWidget* NotesWindow::build_header(QWidget* parent) {
    header_ = new QWidget(parent);
    header_->setObjectName(QStringLiteral("header"));
    header_->setFixedHeight(50);
    set_background(header_, QString::fromLatin1(COLOR_BG));
    auto* h = box_layout<QHBoxLayout>(header_, 0, 0);

    auto* left = new QWidget(header_);
    set_background(left, QString::fromLatin1(COLOR_BG));
    auto* lh = box_layout<QHBoxLayout>(left, 0, 8);
    auto* logo = new QLabel(left);
    logo->setObjectName(QStringLiteral("logo"));
    const auto details = context_.icons->find("details");
    if (details != context_.icons->end() && details->second) {
        logo->setPixmap(*details->second);
    } else {
        logo->setText(QStringLiteral("🧠"));
        logo->setFont(ui_font(14));
    }
    auto* title = new QLabel(QStringLiteral("AI Notes"), left);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(ui_font(14, true));
    title->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QString::fromLatin1(COLOR_ACCENT)));
    lh->addWidget(logo);
    lh->addWidget(title);
    h->addWidget(left);

    date_label_ = new QLabel(today_text(context_.clock), header_);
    date_label_->setObjectName(QStringLiteral("date"));
    date_label_->setFont(ui_font(10));
    date_label_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QString::fromLatin1(COLOR_TEXT_GREY)));
    h->addStretch(1);
    h->addWidget(date_label_);
    h->addStretch(1);

    search_field_ = new QLineEdit(header_);
    search_field_->setObjectName(QStringLiteral("search"));
    search_field_->setPlaceholderText(QStringLiteral("Search"));
    search_field_->setFont(ui_font(9));
    search_field_->setFixedSize(150, 32);
    search_field_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid #222222; "
                                                "border-radius: 8px; padding: 0 8px; selection-background-color: %3; "
                                                "selection-color: %4; } QLineEdit:focus { border-color: %3; }")
                                     .arg(QString::fromLatin1(COLOR_CARD), QString::fromLatin1(COLOR_TEXT_WHITE),
                                          QString::fromLatin1(COLOR_ACCENT), QString::fromLatin1(COLOR_BG)));
    // The lists follow the field after a short pause, not on every key.
    search_pause_ = new QTimer(this);
    search_pause_->setSingleShot(true);
    search_pause_->setInterval(300);
    connect(search_pause_, &QTimer::timeout, this, &NotesWindow::apply_search);
    // Starting a running timer restarts it, so the 300 ms count from the last change: keys at 0,
    // 200 and 400 ms lead to one search at 700. qOverload<> selects the start without an argument.
    connect(search_field_, &QLineEdit::textChanged, search_pause_, qOverload<>(&QTimer::start));
    // Enter searches at once; apply_search stops the timer, so the pause does not run the same
    // search a second time.
    connect(search_field_, &QLineEdit::returnPressed, this, &NotesWindow::apply_search);
    h->addWidget(search_field_);
    h->addSpacing(8);
    auto* export_button = new RoundedButton(header_, 64, 32, 8, QString::fromLatin1(COLOR_CARD),
                                            QString::fromLatin1(COLOR_TEXT_GREY), QStringLiteral("Export"),
                                            [this] { export_active_tab(); }, ui_font(9));
    export_button->setObjectName(QStringLiteral("export"));
    create_tooltip(export_button, QStringLiteral("Export what this tab shows"));
    h->addWidget(export_button);
    h->addSpacing(8);

    const auto calendar = context_.icons->find("calendar");
    // The entry can be missing or present but empty. In both cases no control is made, and the
    // header offers no way to open the date panel.
    if (calendar != context_.icons->end() && calendar->second) {
        auto* control = new Pressable<QLabel>([this] { toggle_calendar(); }, header_);
        control->setObjectName(QStringLiteral("calendar_control"));
        QPixmap face = GraphicsHelper::create_rounded_rect_image(32, 32, 8, QString::fromLatin1(COLOR_CARD),
                                                                 QString::fromLatin1(COLOR_BG));
        {
            QPainter p(&face);
            const QPixmap& icon = *calendar->second;
            // Centres the icon: one 20 pixels wide gets an offset of (32 - 20) / 2 = 6.
            p.drawPixmap((32 - icon.width()) / 2, (32 - icon.height()) / 2, icon);
        }
        control->setPixmap(face);
        control->setFixedSize(32, 32);
        create_tooltip(control, QStringLiteral("Select Date"));
        calendar_control_ = control;
        h->addWidget(control);
        h->addSpacing(12);
    }
    auto* close = new RoundedButton(header_, 32, 32, 8, QString::fromLatin1(COLOR_RED), QStringLiteral("white"),
                                    QStringLiteral("✕"), [this] { close_details(); }, ui_font(12, true));
    close->setObjectName(QStringLiteral("close"));
    h->addWidget(close);

    // The header row and its title, logo and date drag the window.
    install_window_drag(this, {header_, left, logo, title, date_label_});
    return header_;
}

QWidget* NotesWindow::build_tab_bar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("tab_bar"));
    set_background(bar, QString::fromLatin1(COLOR_CARD));
    auto* h = box_layout<QHBoxLayout>(bar, 2, 2);
    const char* labels[] = {"SUMMARY", "TASK", "DICTATION"};
    for (int i = 0; i < 3; ++i) {
        const std::string key = kTabKeys[i];
        auto* button = new RoundedButton(bar, 120, 32, 8, QString::fromLatin1(COLOR_CARD),
                                         QString::fromLatin1(COLOR_TEXT_GREY), QString::fromLatin1(labels[i]),
                                         [this, key] { switch_tab(key); }, ui_font(9));
        button->setObjectName(QStringLiteral("tab_") + QString::fromStdString(key));
        // The whole cell takes the press; the face stays centred in it.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // switch_tab casts these entries to RoundedButton without a check, so nothing else may be
        // stored here.
        tab_buttons_[key] = button;
        h->addWidget(button, 1);
    }
    return bar;
}

QWidget* NotesWindow::build_footer() {
    QWidget* footer = make_footer(
        this, *context_.icons,
        {context_.maker_site_url, context_.facebook_page_url, context_.instagram_page_url, context_.linkedin_page_url},
        context_.open_url);
    footer->setObjectName(QStringLiteral("footer"));
    return footer;
}

QWidget* NotesWindow::tab_button(const std::string& key) const {
    auto it = tab_buttons_.find(key);
    return it == tab_buttons_.end() ? nullptr : it->second;
}

// Also serves as the reload: apply_search and toggle_calendar call it with the current key, which
// goes back to page 1. Hidden tabs are not reloaded, but choosing one loads it, so a changed
// search or date reaches it then.
void NotesWindow::switch_tab(const std::string& key) {
    current_tab_ = key;
    for (const auto& [k, w] : tab_buttons_) {
        auto* button = static_cast<RoundedButton*>(w);
        if (k == key)
            button->config({.bg = QString::fromLatin1(COLOR_ACCENT), .fg = QStringLiteral("#000000"),
                            .font = ui_font(9, true)});
        else
            button->config({.bg = QString::fromLatin1(COLOR_CARD), .fg = QString::fromLatin1(COLOR_TEXT_GREY),
                            .font = ui_font(9)});
    }
    if (key == "task") {
        summaries_->load_task_page(1);
        content_->setCurrentWidget(summaries_);
    } else if (key == "action") {
        actions_->load_action_page(1);
        content_->setCurrentWidget(actions_);
    } else if (key == "logs") {
        dictation_->load_log_page(1);
        content_->setCurrentWidget(dictation_);
    }
}

void NotesWindow::apply_search() {
    search_pause_->stop();
    const std::string text = search_field_->text().toStdString();
    // Pressing Enter on an unchanged text leaves the list on its page. The text is kept untrimmed,
    // since export_text looks at a trailing blank.
    if (text == search_text_) return;
    search_text_ = text;
    switch_tab(current_tab_);
}

namespace {

// Every page of a paged read, a thousand rows at a time.
template <class Row, class Read>
std::vector<Row> all_pages(Read read) {
    std::vector<Row> rows;
    for (int page = 1;; ++page) {
        auto [part, total] = read(page, 1000);
        rows.insert(rows.end(), part.begin(), part.end());
        // A short page ends the list, and the total saves a last empty read: 2000 rows take two
        // calls, 2500 take three. An empty list ends after the first.
        if (part.size() < 1000 || static_cast<int64_t>(rows.size()) >= total) return rows;
    }
}

}  // namespace

std::string NotesWindow::export_text(int format_value) const {
    const auto format = static_cast<ExportFormat>(format_value);
    const History history(context_.db->db_path());
    std::string title = current_tab_ == "task" ? "Summaries" : current_tab_ == "action" ? "Action items" : "Dictation";
    if (log_date_filter_) title += " " + *log_date_filter_;
    if (!search_text_.empty()) title += ", search: " + search_text_;
    // A trailing blank means the last word is complete: "meet" asks for prefix matching, "meet "
    // does not. The first test guards back(), which is undefined on an empty string.
    const bool prefix = !search_text_.empty() && search_text_.back() != ' ';
    if (current_tab_ == "logs") {
        std::vector<SpeechLogRow> rows;
        // Dictation is exported by the tab's own current query, while the query for the other two
        // is put together below from the window's search and date.
        history.each_phrase(dictation_->current_query(), false, [&](const SpeechLogRow& r) { rows.push_back(r); });
        return export_phrases(rows, format, title);
    }
    const ItemQuery query{search_text_, prefix, log_date_filter_, std::nullopt};
    if (current_tab_ == "action")
        return export_actions(all_pages<ActionRecord>([&](int p, int n) { return history.actions(query, p, n); }),
                              format, title);
    return export_summaries(all_pages<TaskRecord>([&](int p, int n) { return history.summaries(query, p, n); }),
                            format, title);
}

QString NotesWindow::export_active_tab() {
    const QString filters = QStringLiteral("Markdown (*.md);;CSV (*.csv);;Text (*.txt)");
    const QString suggested =
        QStringLiteral("zuvo-%1%2.md")
            .arg(QString::fromStdString(current_tab_ == "task" ? "summaries" : current_tab_ == "action" ? "actions" : "dictation"),
                 log_date_filter_ ? QStringLiteral("-") + QString::fromStdString(*log_date_filter_) : QString());
    QString file = context_.choose_save_file
                       ? context_.choose_save_file(suggested, filters)
                       : QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QDir::home().filePath(suggested),
                                                      filters);
    // An empty name means the dialog was cancelled: no file, no message and an empty result.
    if (file.isEmpty()) return {};
    // The ending of the name decides the format, not the filter picked in the dialog: "a.csv" is
    // CSV, "a.md" is Markdown, "a" becomes "a.md", and another ending such as "a.log" gets plain
    // text.
    const QString suffix = QFileInfo(file).suffix().toLower();
    ExportFormat format = ExportFormat::text;
    if (suffix == QStringLiteral("csv")) {
        format = ExportFormat::csv;
    } else if (suffix == QStringLiteral("md") || suffix == QStringLiteral("markdown")) {
        format = ExportFormat::markdown;
    } else if (suffix.isEmpty()) {
        format = ExportFormat::markdown;
        file += QStringLiteral(".md");
    }
    try {
        // The text is complete before the file is touched, so a failing store read leaves an
        // existing file as it was.
        const std::string body = export_text(static_cast<int>(format));
        QSaveFile out(file);
        // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
        // or short write keeps the old content. The order matters: || stops at the first failure,
        // and errorString then tells the reason.
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()) ||
            !out.commit())
            throw std::runtime_error(out.errorString().toStdString());
    } catch (const std::exception& e) {
        log_exception(e, "exporting from the notes window");
        // Both values go in with one arg call, so a "%2" in the file name is not taken for a place
        // to fill.
        report(QStringLiteral("Nothing was exported to %1: %2").arg(file, QString::fromUtf8(e.what())));
        return {};
    }
    std::cout << "Exported to " << file.toStdString() << std::endl;
    return file;
}

void NotesWindow::report(const QString& failure) {
    if (context_.report) return context_.report(failure);
    // The text may quote a file name or the store's words: shown as it is, never read as markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Zuvo"), failure, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Hands over the address of the filter along with a callback that reloads the current tab, so a
// date written there is picked up through services.date_filter. Today's date comes from the
// window's clock, as it does for the header label.
void NotesWindow::toggle_calendar() {
    open_calendar(this, date_label_, &log_date_filter_, [this] { switch_tab(current_tab_); },
                  QDate::fromString(today_text(context_.clock), QStringLiteral("yyyy-MM-dd")));
}

// Uses the place worked out in the constructor, so a call after the user has dragged the window
// would move it back.
void NotesWindow::enforce_position() {
    setFixedSize(kWidth, height_);
    move(x_, y_);
}

void NotesWindow::close_details() { close(); }

void NotesWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        // Set before the signal goes out, so a slot that closes the window again does not make it
        // emit closed() twice.
        closing_ = true;
        emit closed();
    }
    event->accept();
}

// Each move or resize starts its own 100 ms timer; they are not merged. dictation_ is the context
// object, so the update is dropped when the tab is destroyed first.
void NotesWindow::schedule_scroll_region_update() {
    if (dictation_) QTimer::singleShot(100, dictation_, &DictationTab::update_logs_scroll_region);
}

void NotesWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    schedule_scroll_region_update();
}

void NotesWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    schedule_scroll_region_update();
}

// make_context runs only when a new window is needed; one that is already open keeps the context
// it was built with.
NotesWindow* NotesWindowHolder::open(const std::function<NotesWindowContext()>& make_context) {
    if (NotesWindow* open = window()) {
        if (open->isMinimized()) open->showNormal();
        open->show();
        open->raise();
        return open;
    }
    // No delete is needed here: the window deletes itself on close, or goes with its owner widget
    // if it has one.
    auto* w = new NotesWindow(make_context());
    window_ = w;
    w->show();
    return w;
}

NotesWindow* NotesWindowHolder::window() const {
    // A closed window is on its way out: it counts as gone.
    return window_ && !window_->is_closing() ? window_.data() : nullptr;
}

}  // namespace zuvo
