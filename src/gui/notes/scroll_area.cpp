#include "gui/notes/scroll_area.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include "gui/notes/badge.h"
#include "gui/notes/geometry.h"
#include "gui/widgets.h"

namespace zuvo {

ScrollArea::ScrollArea(QWidget* parent, const QString& background) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    set_background(this, background);
    set_background(viewport(), background);
    content_ = new QWidget;
    set_background(content_, background);
    layout_ = box_layout<QVBoxLayout>(content_, 0, 0);
    layout_->setAlignment(Qt::AlignTop);
    // The frame takes the viewport's width; its height follows the cards.
    setWidgetResizable(true);
    setWidget(content_);
}

void ScrollArea::update_scroll_region() {
    // Apply the new content size now instead of at the next layout pass.
    layout_->activate();
    const int w = viewport()->width();
    const int h = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(w) : content_->sizeHint().height();
    content_->resize(w, std::max(h, viewport()->height()));
}

void ScrollArea::scroll_to_top() { verticalScrollBar()->setValue(0); }

void ScrollArea::scroll_units(int units) {
    auto* bar = verticalScrollBar();
    bar->setValue(bar->value() + units * scroll_unit_pixels(viewport()->height()));
}

int ScrollArea::scroll_position() const { return verticalScrollBar()->value(); }

void ScrollArea::clear() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

void ScrollArea::wheelEvent(QWheelEvent* event) {
    // Cards never take the wheel, so it reaches the area under the pointer from any of them.
    const int units = wheel_units(event->angleDelta().y());
    if (units != 0) scroll_units(units);
    event->accept();
}

}  // namespace zuvo
