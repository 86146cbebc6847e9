/*
 * Draws badges and cards by putting text or child widgets over rounded pixmaps from
 * GraphicsHelper. make_badge measures the text and builds a FaceLabel of fixed size, while a
 * CardFace follows its layout and swaps its pixmap on resize. Both classes keep only a pointer to
 * the pixmap, so GraphicsHelper must keep it alive as long as the widget.
 */
#include "gui/notes/badge.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/notes/notes_text.h"
#include "gui/theme.h"

namespace zuvo {

// In each of these styles the radius is half the height, which makes the ends half circles; a new
// height needs a new radius.
BadgeStyle category_badge_style() { return {ui_font(8, true), 16, 40, 22, 11}; }
BadgeStyle time_badge_style() { return {ui_font(8), 16, 40, 22, 11}; }
BadgeStyle priority_badge_style() { return {ui_font(8, true), 12, 50, 24, 12}; }
BadgeStyle status_badge_style() { return {ui_font(8), 12, 50, 24, 12}; }
BadgeStyle apps_badge_style() { return {ui_font(7, true), 16, 40, 20, 10}; }

int calculate_badge_width(const QString& text, const BadgeStyle& style) {
    // Measured in the font that make_badge also hands to FaceLabel; another font would make the
    // width wrong for the drawn text.
    return badge_width(QFontMetrics(style.font).horizontalAdvance(text), style.added, style.minimum);
}

// The face is made once, against the parent's background colour at this moment, so the parent must
// have its background set before the label is built.
FaceLabel::FaceLabel(QWidget* parent, int width, int height, int radius, const QString& fill, const QString& text,
                     const QString& text_color, const QFont& font)
    : QLabel(text, parent),
      face_(&GraphicsHelper::create_rounded_rect_image(width, height, radius, fill, background_color_of(parent))),
      fill_(fill) {
    setFixedSize(width, height);
    setTextFormat(Qt::PlainText);
    setFont(font);
    setAlignment(Qt::AlignCenter);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(text_color));
    setPalette(p);
}

// Replaces QLabel's own painting: the face goes first, then the text over it in the palette colour
// set by the constructor.
void FaceLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap((width() - face_->width()) / 2, (height() - face_->height()) / 2, *face_);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

FaceLabel* make_badge(QWidget* parent, const QString& text, const BadgeStyle& style, const QString& fill,
                      const QString& text_color) {
    return new FaceLabel(parent, calculate_badge_width(text, style), style.height, style.radius, fill, text,
                         text_color, style.font);
}

namespace {
const QPixmap& card_face(int width, int height) {
    return GraphicsHelper::create_rounded_rect_image(width, height, 8, QStringLiteral("#1a1a1a"),
                                                     QString::fromLatin1(COLOR_BG), QStringLiteral("#2a2a2a"), 1);
}
}  // namespace

CardFace::CardFace(QWidget* parent, int first_width, int face_height)
    : QWidget(parent), face_height_(face_height), face_(&card_face(first_width, face_height)) {
    setMinimumHeight(face_height);
}

void CardFace::resizeEvent(QResizeEvent* event) {
    // A new face only for a real width (a card not laid out yet keeps its first one); content
    // taller than the face stretches the face with it.
    const QSize size = event->size();
    const int h = std::max(face_height_, size.height());
    // For example, a card with a face height of 70 laid out at 600 by 90 gets a face of 600 by 90,
    // and at 600 by 70 one of 600 by 70.
    if (size.width() > 1 && (size.width() != face_->width() || h != face_->height())) face_ = &card_face(size.width(), h);
    QWidget::resizeEvent(event);
}

void CardFace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, (height() - face_->height()) / 2, *face_);
}

void add_card(QVBoxLayout* list, QWidget* cell, int gap, CardFace* face, const QMargins& padding, QWidget* content) {
    auto* cv = new QVBoxLayout(cell);
    cv->setContentsMargins(0, gap, 0, gap);
    auto* fv = new QVBoxLayout(face);
    fv->setContentsMargins(padding);
    // Centred by stretches: an aligned item would lose the wrapped labels' heights.
    fv->addStretch(1);
    fv->addWidget(content);
    fv->addStretch(1);
    cv->addWidget(face);
    // Gives the cell its parent, so callers may create it without one.
    list->addWidget(cell);
}

}  // namespace zuvo
