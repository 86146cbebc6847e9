#pragma once
// The drawn pieces every AI Notes list shares: badges (a rounded face sized by the badge width
// rule with its text centred on it), card faces (a rounded face re-made at the card's width,
// centred behind the card's content).
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace zuvo {

// One row of the badge table: font, added width, minimum width, height, radius.
struct BadgeStyle {
    QFont font;
    int added, minimum, height, radius;
};
BadgeStyle category_badge_style();  // DejaVu Sans 8 bold, +16, min 40, 22 high
BadgeStyle time_badge_style();      // DejaVu Sans 8, +16, min 40, 22 high
BadgeStyle priority_badge_style();  // DejaVu Sans 8 bold, +12, min 50, 24 high
BadgeStyle status_badge_style();    // DejaVu Sans 8, +12, min 50, 24 high
BadgeStyle apps_badge_style();      // DejaVu Sans 7 bold, +16, min 40, 20 high

// Badge width rule: the text measured in the badge's own font, plus the added width, at least
// the minimum.
int calculate_badge_width(const QString& text, const BadgeStyle& style);

// A fixed-size label showing a cached rounded face with a text centred over it.
class FaceLabel : public QLabel {
    Q_OBJECT
public:
    FaceLabel(QWidget* parent, int width, int height, int radius, const QString& fill, const QString& text,
              const QString& text_color, const QFont& font);
    const QPixmap* face() const { return face_; }
    QString fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QPixmap* face_;
    QString fill_;
};

// A badge of the window: fill and text colour given, size by the style.
FaceLabel* make_badge(QWidget* parent, const QString& text, const BadgeStyle& style, const QString& fill,
                      const QString& text_color = QStringLiteral("#ffffff"));

// A card: a rounded face (fill "#1a1a1a", 1-pixel rim "#2a2a2a", radius 8) behind the card's
// layout, made again at the card's width whenever that changes. The card is at least as high as
// the face; content taller than the face makes the face as tall as the card.
class CardFace : public QWidget {
    Q_OBJECT
public:
    CardFace(QWidget* parent, int first_width, int face_height);
    int face_height() const { return face_height_; }
    const QPixmap* face() const { return face_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int face_height_;
    const QPixmap* face_;
};

// Puts a filled card at the end of a list's layout: `content` (a child of `face`) centred on the
// face inside `padding`, the face in `cell` with `gap` pixels above and below it.
void add_card(QVBoxLayout* list, QWidget* cell, int gap, CardFace* face, const QMargins& padding, QWidget* content);

}  // namespace zuvo
