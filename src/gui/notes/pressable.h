#pragma once
// The controls of the AI Notes window that are plain widgets (labels, drawn faces, whole cards)
// and act on a left-button press.
#include <QMouseEvent>

#include <functional>
#include <utility>

namespace zuvo {

// `Base` that runs `command` on a left-button press and shows the pointing hand over itself.
// Every press stops here, so a press on a control never reaches the card or header behind it.
template <typename Base>
class Pressable : public Base {
public:
    template <typename... BaseArgs>
    explicit Pressable(std::function<void()> command, BaseArgs&&... base_args)
        : Base(std::forward<BaseArgs>(base_args)...), command_(std::move(command)) {
        this->setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && command_) command_();
    }

private:
    std::function<void()> command_;
};

}  // namespace zuvo
