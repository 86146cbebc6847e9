#include "gui/notes/date_filter.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <iostream>
#include <stdexcept>

#include "gui/notes/badge.h"
#include "gui/notes/geometry.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

namespace {

// "✕" of the panel.
QLabel* close_label(QWidget* parent, std::function<void()> command) {
    // The press handler runs inside this label while close_overlay disposes of the panel that
    // contains it, which works because the deletion there is deferred.
    auto* close = new Pressable<QLabel>(std::move(command), QStringLiteral("✕"), parent);
    close->setObjectName(QStringLiteral("overlay_close"));
    close->setFont(ui_font(12, true));
    close->setStyleSheet(QStringLiteral("QLabel { color: #ff4444; background: #1a1a1a; }"));
    return close;
}

class EscapeCloses : public QObject {
public:
    EscapeCloses(QObject* parent, std::function<void()> close) : QObject(parent), close_(std::move(close)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            close_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> close_;
};

void style_calendar(QCalendarWidget* calendar, QDate today) {
    calendar->setSelectionMode(QCalendarWidget::SingleSelection);
    calendar->setMaximumDate(today);
    calendar->setSelectedDate(today);
    calendar->setCurrentPage(today.year(), today.month());
    calendar->setFont(mono_font(8));
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    // The month's days on "#0d1117" in the calendar's text colour, so that every day up to today
    // looks pickable; the picked one on grey; weekends blue; only the days after today dim.
    calendar->setStyleSheet(QStringLiteral(
        "QCalendarWidget { background: #161b22; color: #c9d1d9; border: none; }"
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background: #21262d; }"
        "QCalendarWidget QToolButton { background: #21262d; color: white; border: none; }"
        "QCalendarWidget QMenu { background: #161b22; color: #c9d1d9; }"
        "QCalendarWidget QSpinBox { background: #161b22; color: #c9d1d9; border: none; }"
        "QCalendarWidget QAbstractItemView { background: #0d1117; color: #c9d1d9; border: none;"
        "  selection-background-color: #7f8c8d; selection-color: white; outline: none; }"
        "QCalendarWidget QAbstractItemView:enabled { color: #c9d1d9; }"
        "QCalendarWidget QAbstractItemView:disabled { color: #484f58; }"));
    // Parts the style sheet does not reach (the month menu's frame, the year box's arrows, the
    // days of the neighbouring months) take the palette: the dark one, whatever the desktop's is.
    QPalette palette = calendar->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, QColor("#161b22"));
        palette.setColor(group, QPalette::Base, QColor("#0d1117"));
        palette.setColor(group, QPalette::AlternateBase, QColor("#0d1117"));
        palette.setColor(group, QPalette::Button, QColor("#21262d"));
        palette.setColor(group, QPalette::Text, QColor("#c9d1d9"));
        palette.setColor(group, QPalette::WindowText, QColor("#c9d1d9"));
        palette.setColor(group, QPalette::ButtonText, Qt::white);
        palette.setColor(group, QPalette::Highlight, QColor("#7f8c8d"));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor("#484f58"));
    calendar->setPalette(palette);
    QTextCharFormat header;
    header.setBackground(QColor("#21262d"));
    header.setForeground(Qt::white);
    calendar->setHeaderTextFormat(header);
    QTextCharFormat weekend;
    weekend.setBackground(QColor("#161b22"));
    weekend.setForeground(QColor("#58a6ff"));
    for (auto day : {Qt::Saturday, Qt::Sunday}) calendar->setWeekdayTextFormat(day, weekend);
    // Days after today look like every day that cannot be picked, weekends included. The calendar
    // never shows a month after today's, so six weeks ahead cover every visible one.
    QTextCharFormat unpickable;
    unpickable.setBackground(QColor("#0d1117"));
    unpickable.setForeground(QColor("#484f58"));
    for (int d = 1; d <= 42; ++d) calendar->setDateTextFormat(today.addDays(d), unpickable);
}

}  // namespace

QFrame* calendar_overlay(QWidget* parent_window) {
    // Only direct children are searched, so the panel must be created with the window itself as
    // its parent.
    return parent_window->findChild<QFrame*>(QString::fromLatin1(CALENDAR_OVERLAY_NAME), Qt::FindDirectChildrenOnly);
}

void close_overlay(QWidget* parent_window) {
    if (QFrame* overlay = calendar_overlay(parent_window)) {
        overlay->hide();
        // The widget lives on until the event loop deletes it. Without its name it is no longer
        // found, so a new panel can be opened in the meantime and a second close does nothing.
        overlay->setObjectName(QString());
        overlay->deleteLater();  // a pick may still be on its way out of the calendar
    }
}

void open_calendar(QWidget* parent_window, QLabel* header_date_label, std::optional<std::string>* log_date_filter,
                   std::function<void()> refresh_callback, QDate today) {
    if (calendar_overlay(parent_window)) {
        close_overlay(parent_window);
        return;
    }
    const PanelPlace place = calendar_panel_place(parent_window->width());
    auto* overlay = new QFrame(parent_window);
    overlay->setObjectName(QString::fromLatin1(CALENDAR_OVERLAY_NAME));
    overlay->setGeometry(place.x, place.y, place.width, place.height);
    overlay->setStyleSheet(QStringLiteral("QFrame#calendar_overlay { background: #1a1a1a; border: 1px solid #30363d; }"));
    set_background(overlay, QStringLiteral("#1a1a1a"));
    auto* v = box_layout<QVBoxLayout>(overlay, 1, 0);

    auto* header = new QWidget(overlay);
    set_background(header, QStringLiteral("#1a1a1a"));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(5, 5, 5, 5);
    auto* title = new QLabel(QStringLiteral("SELECT DATE"), header);
    title->setFont(mono_font(10, true));
    title->setStyleSheet(QStringLiteral("QLabel { color: white; background: #1a1a1a; }"));
    h->addWidget(title);
    h->addStretch(1);
    h->addWidget(close_label(header, [parent_window] { close_overlay(parent_window); }));
    v->addWidget(header);

    auto* area = new QWidget(overlay);
    set_background(area, QStringLiteral("#1a1a1a"));
    auto* av = new QVBoxLayout(area);
    av->setContentsMargins(3, 3, 3, 3);
    auto* calendar = new QCalendarWidget(area);
    calendar->setObjectName(QStringLiteral("calendar"));
    style_calendar(calendar, today);
    av->addWidget(calendar);
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(5, 0, 5, 5);
    outer->addWidget(area);
    v->addLayout(outer, 1);

    const auto on_date_selected = [parent_window, header_date_label, log_date_filter, refresh_callback](QDate picked) {
        try {
            if (!picked.isValid()) throw std::runtime_error("no day was picked");
            const QString text = picked.toString(QStringLiteral("yyyy-MM-dd"));
            header_date_label->setText(text);
            *log_date_filter = text.toStdString();
            if (refresh_callback) refresh_callback();
            close_overlay(parent_window);
        } catch (const std::exception& e) {
            std::cout << "Error selecting date: " << e.what() << std::endl;
        }
    };
    QObject::connect(calendar, &QCalendarWidget::clicked, overlay, on_date_selected);
    QObject::connect(calendar, &QCalendarWidget::activated, overlay, on_date_selected);
    // Escape closes the panel as a click on its ✕ does; the calendar takes the keys at once. A
    // key the calendar leaves reaches the panel: a filter there, since a shortcut would need the
    // window to be the active one, which the notes window does not ask to be.
    overlay->installEventFilter(new EscapeCloses(overlay, [parent_window] { close_overlay(parent_window); }));
    overlay->show();
    overlay->raise();
    calendar->setFocus(Qt::PopupFocusReason);
}

}  // namespace zuvo
