/*
 * Fills a list that has nothing to show with a picture and a message under it. show_empty_state
 * builds the panel and asks empty_state_picture for the pixmap, which is drawn on first need and
 * then kept in the caller's icon map. If drawing fails, the panel shows a clipboard character in
 * place of the picture.
 */
#include "gui/notes/empty_state.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <iostream>
#include <stdexcept>

#include "gui/notes/badge.h"
#include "gui/widgets.h"

namespace zuvo {

QImage draw_empty_state_image() {
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw std::runtime_error("cannot allocate a 120x120 image");
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (!p.isActive()) throw std::runtime_error("cannot paint on the image");
    p.setRenderHint(QPainter::Antialiasing);
    const auto pen = [](const char* color) {
        QPen pen{QColor(color)};
        pen.setWidth(3);
        pen.setJoinStyle(Qt::MiterJoin);
        return pen;
    };
    // Outlines lie inside their boxes: the 3-pixel pen is centred 1.5 pixels in from each edge.
    const auto inside = [](int x0, int y0, int x1, int y1) { return QRectF(x0 + 1.5, y0 + 1.5, x1 - x0 - 2, y1 - y0 - 2); };
    p.setBrush(Qt::NoBrush);
    p.setPen(pen("#21262d"));
    // For this box the helper gives x 36.5, y 21.5, width 48 and height 78; with half the pen on
    // each side, the outline covers pixels 35 to 85 across and 20 to 100 down, both ends included.
    p.drawRoundedRect(inside(35, 20, 85, 100), 8, 8);  // the board
    // Must come between the two outlines: it paints over the board's top edge, and the clip is
    // then drawn on top of that patch.
    p.fillRect(QRect(QPoint(45, 15), QPoint(75, 25)), QColor("#0a0a0a"));  // the board's edge under the clip
    p.setPen(pen("#30363d"));
    p.drawRoundedRect(inside(45, 12, 75, 28), 4, 4);  // the clip
    p.setPen(pen("#21262d"));
    p.drawLine(45, 45, 75, 45);
    p.drawLine(45, 60, 75, 60);
    p.drawLine(45, 75, 65, 75);
    return image;
}

std::optional<QPixmap> empty_state_picture(IconImages& icons, const std::function<QImage()>& draw) {
    auto it = icons.find("empty_state");
    if (it != icons.end() && it->second && !it->second->isNull()) return it->second;
    try {
        QPixmap picture = QPixmap::fromImage(draw());
        if (picture.isNull()) throw std::runtime_error("the picture is empty");
        icons["empty_state"] = picture;
        return picture;
    } catch (const std::exception& e) {
        std::cout << "Error creating empty state icon: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "Error creating empty state icon: unknown error" << std::endl;
    }
    // An entry without a picture does not pass the check at the top, so the next call tries to
    // draw again.
    icons["empty_state"] = std::nullopt;
    return std::nullopt;
}

// The panel starts without a parent and gets one from the layout it is added to, whose widget then
// owns it; the returned pointer is for access, not for deletion.
QWidget* show_empty_state(QVBoxLayout* layout, const QString& message, IconImages& icons) {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("empty_state"));
    set_background(panel, QString::fromLatin1(COLOR_BG));
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 60, 0, 60);
    v->setSpacing(16);
    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("empty_state_picture"));
    picture->setAlignment(Qt::AlignCenter);
    if (auto pixmap = empty_state_picture(icons)) {
        picture->setPixmap(*pixmap);
    } else {
        picture->setText(QStringLiteral("📋"));
        picture->setFont(ui_font(48));
        picture->setStyleSheet(QStringLiteral("color: #21262d;"));
    }
    auto* text = new QLabel(message, panel);
    text->setObjectName(QStringLiteral("empty_state_message"));
    // It may quote the search field: never read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(ui_font(11, true));
    text->setStyleSheet(QStringLiteral("color: #484f58;"));
    v->addWidget(picture, 0, Qt::AlignHCenter);
    v->addWidget(text, 0, Qt::AlignHCenter);
    layout->addWidget(panel);
    return panel;
}

}  // namespace zuvo
