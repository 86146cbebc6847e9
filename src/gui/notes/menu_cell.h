#pragma once
// The outer cell of a list card: a right-button press anywhere on it (its labels, badges and tick
// box pass it on) opens the card's menu at the pointer.
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <utility>

namespace zuvo {

class MenuCell : public QWidget {
public:
    explicit MenuCell(std::function<void(QPoint)> on_menu) : on_menu_(std::move(on_menu)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) {
            on_menu_(e->globalPosition().toPoint());
            e->accept();
        }
    }

private:
    std::function<void(QPoint)> on_menu_;
};

}  // namespace zuvo
