/*
 * Builds the rows of page buttons under the lists, in a right-aligned and a centred form. The bars
 * store no page number: each update_bar call throws away the old controls and builds new ones from
 * the current page, the page count and a load callback. A press only calls that callback, so the
 * bar changes when its user calls update_bar again. RightPageBar also carries an information text
 * that moves to a second row when the first is too narrow. bar_reading turns the controls of a bar
 * into one line of text.
 */
#include "gui/notes/page_bars.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "gui/notes/badge.h"
#include "gui/notes/page_sequence.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

namespace {

// takeAt hands over the item, so it is deleted here, but a widget is not deleted with its item and
// needs its own handling. Widgets are hidden at once because deleteLater waits for the event loop.
// Nested layouts are emptied first and then deleted as items themselves.
void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // the pressed button may be among them
        } else if (QLayout* inner = item->layout()) {
            clear_layout(inner);
        }
        delete item;
    }
}

// Removes the spacers of a row that holds only the information text.
void clear_stretch(QLayout* layout) {
    // Runs from the end so that taking an item out does not shift the indexes still to be visited.
    for (int i = layout->count() - 1; i >= 0; --i)
        if (layout->itemAt(i)->spacerItem()) delete layout->takeAt(i);
}

// The width a row of controls asks for, from the controls themselves: controls built in this turn
// are not shown yet, and a layout counts them only from its next turn.
int row_width(const QLayout* layout) {
    // Adds up margins, widgets and spacers, going into nested layouts and into widgets that have a
    // layout, such as the group of page numbers. Spacing between items is not counted, which is
    // right only while these rows keep their spacing at 0.
    const QMargins m = layout->contentsMargins();
    int width = m.left() + m.right();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            width += w->layout() ? row_width(w->layout()) : w->sizeHint().width();
        else if (item->layout())
            width += row_width(item->layout());
        else
            width += item->sizeHint().width();
    }
    return width;
}

// Filled by position in the update_bar methods, so changing the order of the fields would swap
// colours or paddings without a compile error.
struct ButtonLook {
    QString bg, fg, pressed_bg, pressed_fg;
    QFont font;
    int pad_x, pad_y;
};

QPushButton* bar_button(QWidget* parent, const QString& text, const ButtonLook& look, bool enabled,
                        const QString& disabled_bg, const QString& disabled_fg, std::function<void()> command) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(look.font);
    // Each arg() call fills the lowest markers still left, so the calls must keep this order: four
    // colours, then pad_y as %5, pad_x as %6, and the disabled colours last. Style sheets name
    // vertical padding first, so a pad_x of 8 and a pad_y of 4 become "4px 8px".
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: %5px %6px; }"
                                    "QPushButton:pressed { background: %3; color: %4; }"
                                    "QPushButton:disabled { background: %7; color: %8; }")
                         .arg(look.bg, look.fg, look.pressed_bg, look.pressed_fg)
                         .arg(look.pad_y)
                         .arg(look.pad_x)
                         .arg(disabled_bg, disabled_fg));
    b->setEnabled(enabled);
    // An empty function is not connected, since calling it would throw; the current page's button
    // relies on this.
    if (command) QObject::connect(b, &QPushButton::clicked, b, std::move(command));
    return b;
}

// The current page: marked, and without a command.
QPushButton* current_button(QWidget* parent, int page, const ButtonLook& look) {
    auto* b = bar_button(parent, QString::number(page), look, true, "", "", {});
    // read_into looks for this property to tell the current page from the other numbers.
    b->setProperty("current_page", true);
    return b;
}

QLabel* ellipsis(QWidget* parent, const QString& bg, const QFont& font) {
    auto* l = new QLabel(QStringLiteral("..."), parent);
    l->setObjectName(QStringLiteral("ellipsis"));
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("QLabel { color: #7f8c8d; background: %1; }").arg(bg));
    return l;
}

// The layout is a QHBoxLayout, and callers static_cast layout() to that type without a check.
QWidget* group(QWidget* parent) {
    auto* g = new QWidget(parent);
    set_background(g, QStringLiteral("#000000"));
    box_layout<QHBoxLayout>(g, 0, 0);
    return g;
}

// Adds `w` with `space` pixels on each side.
void add_spaced(QHBoxLayout* layout, QWidget* w, int space) {
    layout->addSpacing(space);
    layout->addWidget(w);
    layout->addSpacing(space);
}

}  // namespace

// Holds two rows, the controls above and an overflow row for the information text below. The bar
// starts hidden and appears once update_bar is given more than one page.
RightPageBar::RightPageBar(QWidget* parent, QString ellipsis_background)
    : QWidget(parent), ellipsis_background_(std::move(ellipsis_background)) {
    setObjectName(QStringLiteral("page_bar"));
    set_background(this, QString::fromLatin1(COLOR_BG));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 4, 8, 8);
    rows->setSpacing(4);
    layout_ = new QHBoxLayout;
    layout_->setSpacing(0);
    info_row_ = new QHBoxLayout;
    info_row_->setSpacing(0);
    rows->addLayout(layout_);
    rows->addLayout(info_row_);
    hide();
}

// Puts the text back in the button row first and measures with it included, so a bar that has
// grown wider gets it back on one line. With 8 pixels of margin on each side, a row of 390 needs
// 406: in a bar 400 wide the text moves down, in one 406 wide it stays.
void RightPageBar::place_info() {
    if (!info_) return;
    layout_->removeWidget(info_);
    info_row_->removeWidget(info_);
    layout_->addWidget(info_);
    const QMargins m = layout()->contentsMargins();
    // A bar not laid out yet keeps the text in the row; its first resize decides again.
    if (width() > 1 && row_width(layout_) + m.left() + m.right() > width()) {
        layout_->removeWidget(info_);
        info_row_->addStretch(1);
        info_row_->addWidget(info_);
    }
}

void RightPageBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only on a change of width: moving the text changes the bar's height.
    if (event->size().width() != event->oldSize().width()) {
        // place_info adds a new spacer each time it uses the second row; without this call they
        // would pile up with every change of width.
        clear_stretch(info_row_);
        place_info();
    }
}

void RightPageBar::update_bar(int current, int total, int64_t total_count, const LoadPage& load) {
    show();
    clear_layout(layout_);
    clear_layout(info_row_);
    // The old text has just been scheduled for deletion, so a resize before the new one exists
    // must find null here and leave it alone.
    info_ = nullptr;
    if (total <= 1) {
        hide();
        return;
    }
    const ButtonLook nav{"#21262d", "#ecf0f1", "#30363d", "#ecf0f1", mono_font(8), 8, 4};
    const ButtonLook page{"#21262d", "#7f8c8d", "#30363d", "#ecf0f1", mono_font(8), 6, 4};
    const ButtonLook here{"#58a6ff", "#ffffff", "#58a6ff", "#ffffff", mono_font(8, true), 6, 4};

    layout_->addStretch(1);
    // Next stands to the left of the numbers and Prev to the right, the reverse of CentredPageBar.
    // The lambdas copy load because the buttons outlive this call and its reference.
    add_spaced(layout_,
               bar_button(this, QStringLiteral("Next →"), nav, current < total, "#0d1117", "#484f58",
                          [load, total, current] { load(std::min(total, current + 1)); }),
               2);
    QWidget* pages = group(this);
    auto* ph = static_cast<QHBoxLayout*>(pages->layout());
    for (const PageSlot& slot : right_bar_pages(current, total)) {
        if (slot.ellipsis) {
            add_spaced(ph, ellipsis(pages, ellipsis_background_, mono_font(8)), 2);
        } else if (slot.page == current) {
            add_spaced(ph, current_button(pages, slot.page, here), 1);
        } else {
            // The number is copied because the slots end with the loop, long before the button is
            // pressed.
            const int p = slot.page;
            add_spaced(ph, bar_button(pages, QString::number(p), page, true, "", "", [load, p] { load(p); }), 1);
        }
    }
    add_spaced(layout_, pages, 4);
    add_spaced(layout_,
               bar_button(this, QStringLiteral("← Prev"), nav, current > 1, "#0d1117", "#484f58",
                          [load, current] { load(std::max(1, current - 1)); }),
               2);
    auto* info = new QLabel(
        QStringLiteral("Page %1 of %2 (%3 total)").arg(current).arg(total).arg(total_count), this);
    info->setObjectName(QStringLiteral("page_info"));
    info->setFont(mono_font(8));
    info->setStyleSheet(QStringLiteral("QLabel { color: #7f8c8d; background: #000000; }"));
    // Never narrower than its text; the 10 pixels of space on its left travel with it.
    info->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout_->addSpacing(10);
    info_ = info;
    // Comes last, so that the measured width covers every control in the row.
    place_info();
}

CentredPageBar::CentredPageBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page_bar"));
    set_background(this, QString::fromLatin1(COLOR_BG));
    layout_ = box_layout<QHBoxLayout>(this, 8, 0);
}

// With one page or none the bar is emptied but not hidden, unlike RightPageBar. The arrows clamp
// their target, so on page 5 of 7 ">" loads min(7, 6) = 6, and at either end the arrow is disabled
// as well.
void CentredPageBar::update_bar(int current, int total, const LoadPage& load) {
    clear_layout(layout_);
    if (total <= 1) return;
    const ButtonLook arrow{"#000000", "#ffffff", "#1a1a1a", "#ffffff", ui_font(12), 8, 4};
    const ButtonLook page{"#000000", "#7f8c8d", "#1a1a1a", "#ffffff", ui_font(10), 10, 4};
    const ButtonLook first{"#000000", "#7f8c8d", "#1a1a1a", "#ffffff", ui_font(10), 8, 4};
    const ButtonLook here{"#2ea043", "#ffffff", "#2ea043", "#ffffff", ui_font(10, true), 10, 4};

    QWidget* bar = group(this);
    auto* bh = static_cast<QHBoxLayout*>(bar->layout());
    add_spaced(bh,
               bar_button(bar, QStringLiteral("<"), arrow, current > 1, "#000000", "#484f58",
                          [load, current] { load(std::max(1, current - 1)); }),
               4);
    QWidget* pages = group(bar);
    auto* ph = static_cast<QHBoxLayout*>(pages->layout());
    for (const PageSlot& slot : centred_bar_pages(current, total)) {
        QWidget* w;
        if (slot.ellipsis) {
            w = ellipsis(pages, QStringLiteral("#000000"), ui_font(10));
        } else if (slot.page == current) {
            w = current_button(pages, slot.page, here);
        } else {
            const int p = slot.page;
            // Page 1 has its own look, with 8 pixels of side padding instead of 10, unless it is
            // the current page and takes the branch above.
            w = bar_button(pages, QString::number(p), p == 1 ? first : page, true, "", "", [load, p] { load(p); });
        }
        add_spaced(ph, w, 2);
    }
    add_spaced(bh, pages, 4);
    add_spaced(bh,
               bar_button(bar, QStringLiteral(">"), arrow, current < total, "#000000", "#484f58",
                          [load, current, total] { load(std::min(total, current + 1)); }),
               4);
    layout_->addStretch(1);
    layout_->addWidget(bar);
    layout_->addStretch(1);
}

namespace {
// Follows layout order and goes into groups, so nested controls come out as one flat list. Hidden
// widgets are skipped, which leaves out old controls still waiting for deletion. The current page
// 3 reads "[3]" and a disabled arrow reads "<(off)".
void read_into(const QLayout* layout, QStringList& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (w->isHidden()) continue;
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                const bool current = b->property("current_page").toBool();
                out << (current ? QStringLiteral("[%1]").arg(b->text()) : b->text()) +
                           (b->isEnabled() ? QString() : QStringLiteral("(off)"));
            } else if (auto* l = qobject_cast<QLabel*>(w)) {
                out << l->text();
            } else if (w->layout()) {
                read_into(w->layout(), out);
            }
        } else if (item->layout()) {
            read_into(item->layout(), out);
        }
    }
}
}  // namespace

// Joins the texts with single spaces: page 1 of a centred bar showing the numbers 1 to 3 reads
// "<(off) [1] 2 3 >". A hidden bar, or one without a layout, gives an empty string.
QString bar_reading(const QWidget* bar) {
    QStringList out;
    if (bar->isHidden() || !bar->layout()) return {};
    read_into(bar->layout(), out);
    return out.join(QLatin1Char(' '));
}

}  // namespace zuvo
