#pragma once
// The mechanics every window of the program is built with: solid backgrounds and text colours,
// box layouts, controls that act on a press and on the pointer passing over them, dragging a
// frameless window, and the footer of links along a window's bottom edge.
#include <QLabel>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/theme.h"

namespace zuvo {

// Gives `w` a solid background colour that its children (and the theme's buttons) read.
void set_background(QWidget* w, const QString& color);
// The colour children read as their background, without painting it (a card whose picture has
// transparent corners).
void set_background_role_color(QWidget* w, const QString& color);
void set_text_color(QWidget* w, const QString& color);

// A new box layout (QVBoxLayout or QHBoxLayout) on `w`: `margin` pixels inside every edge and
// `spacing` pixels between its items.
template <typename Box>
Box* box_layout(QWidget* w, int margin, int spacing) {
    auto* layout = new Box(w);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// `Base` that runs `command` on a left-button press, shows the pointing hand over itself and
// runs `on_enter` and `on_leave` as the pointer comes and goes. Every press stops here, so a press
// on a control never reaches the card or header behind it.
template <typename Base>
class Pressable : public Base {
public:
    template <typename... BaseArgs>
    explicit Pressable(std::function<void()> command, BaseArgs&&... base_args)
        : Base(std::forward<BaseArgs>(base_args)...), command_(std::move(command)) {
        this->setCursor(Qt::PointingHandCursor);
    }

    std::function<void()> on_enter, on_leave;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && command_) command_();
    }
    void enterEvent(QEnterEvent* e) override {
        if (on_enter) on_enter();
        Base::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        if (on_leave) on_leave();
        Base::leaveEvent(e);
    }

private:
    std::function<void()> command_;
};

using PressableLabel = Pressable<QLabel>;

// Lets the left button drag `window` by its `handles`, or by any of its widgets when no handle
// is given. Presses and moves go on to the widgets as before, so controls keep working and a
// press on one of them also anchors a drag.
void install_window_drag(QWidget* window, std::vector<QWidget*> handles = {});

// The links along a window's bottom edge (36 pixels high, fill "#1a1a1a"): the pictures of the
// social pages that have one in `icons`, closed up to the left, and "Powered by Kestova" at the
// right, each lit while the pointer is over it.
struct FooterLinks {
    std::string maker_site_url, facebook_page_url, instagram_page_url, linkedin_page_url;
};
inline constexpr int kFooterHeight = 36;
QWidget* make_footer(QWidget* parent, const IconImages& icons, const FooterLinks& links,
                     std::function<void(const QString& url)> open_url);

}  // namespace zuvo
