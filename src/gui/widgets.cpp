#include "gui/widgets.h"

#include <QApplication>
#include <QPalette>
#include <QUrl>

namespace zuvo {

void set_background(QWidget* w, const QString& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor::fromString(color));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void set_background_role_color(QWidget* w, const QString& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor::fromString(color));
    w->setPalette(p);
    w->setAutoFillBackground(false);
}

void set_text_color(QWidget* w, const QString& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor::fromString(color));
    w->setPalette(p);
}

namespace {

// Watches presses and moves on the handles (or, without handles, on every widget of the window
// through the application) and moves the window with the pointer. It never takes an event.
class WindowDrag : public QObject {
public:
    WindowDrag(QWidget* window, const std::vector<QWidget*>& handles) : QObject(window), window_(window) {
        if (handles.empty()) {
            // Any widget: controls and the read-only text areas take presses their parents never
            // see, so the watch sits in front of them all.
            whole_window_ = true;
            qApp->installEventFilter(this);
        } else {
            for (QWidget* h : handles) h->installEventFilter(this);
        }
    }
    ~WindowDrag() override {
        if (whole_window_) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
            return false;
        if (whole_window_) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || widget->window() != window_) return false;
        }
        // Kept in screen coordinates: a press on a handle's child also reaches the handle, in
        // other coordinates.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pointer = mouse->globalPosition().toPoint();
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            pointer_start_ = pointer;
            window_start_ = window_->pos();
        } else if (type == QEvent::MouseMove && pointer_start_ && (mouse->buttons() & Qt::LeftButton)) {
            const QPoint target = window_start_ + (pointer - *pointer_start_);
            if (target != window_->pos()) window_->move(target);
        } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            pointer_start_.reset();
        }
        return false;
    }

private:
    QWidget* window_;
    bool whole_window_ = false;
    std::optional<QPoint> pointer_start_;
    QPoint window_start_;
};

constexpr const char* kFooterFill = "#1a1a1a";
constexpr const char* kFooterLit = "#2a2a2a";
constexpr const char* kPoweredText = "#666666";

}  // namespace

void install_window_drag(QWidget* window, std::vector<QWidget*> handles) { new WindowDrag(window, handles); }

namespace {

// Keeps "Powered by" 12 pixels in from the right edge at every width: the window sets the width
// of its footer, by hand or through its layout.
class Footer : public QWidget {
public:
    using QWidget::QWidget;
    QLabel* powered = nullptr;
    void place() {
        if (powered) powered->move(width() - 12 - powered->width(), (height() - powered->height()) / 2);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }
};

}  // namespace

QWidget* make_footer(QWidget* parent, const IconImages& icons, const FooterLinks& links,
                     std::function<void(const QString& url)> open_url) {
    auto* footer = new Footer(parent);
    footer->setFixedHeight(kFooterHeight);
    footer->resize(parent->width(), kFooterHeight);
    set_background(footer, kFooterFill);

    const std::pair<const char*, const std::string*> pages[] = {{"facebook", &links.facebook_page_url},
                                                               {"instagram", &links.instagram_page_url},
                                                               {"linkedin", &links.linkedin_page_url}};
    int x = 5;
    for (const auto& [key, url] : pages) {
        auto it = icons.find(key);
        if (it == icons.end() || !it->second) continue;  // no picture: left out, the others close up
        // A box of 32 x 24 with the 20-pixel picture in its middle; the whole box lights up.
        auto* box = new QWidget(footer);
        box->setObjectName(QString("footer_box_") + key);
        box->setGeometry(x, 6, 6 + 20 + 6, kFooterHeight - 12);
        set_background(box, kFooterFill);
        const QString target = QString::fromStdString(*url);
        auto* icon = new PressableLabel([open_url, target] { open_url(target); }, box);
        icon->setObjectName(QString("footer_icon_") + key);
        icon->setPixmap(*it->second);
        icon->setGeometry(6, (box->height() - 20) / 2, 20, 20);
        set_background(icon, kFooterFill);
        icon->on_enter = [box, icon] {
            set_background(box, kFooterLit);
            set_background(icon, kFooterLit);
        };
        icon->on_leave = [box, icon] {
            set_background(box, kFooterFill);
            set_background(icon, kFooterFill);
        };
        x += box->width();
    }

    const QString maker = QString::fromStdString(links.maker_site_url);
    auto* powered = new PressableLabel([open_url, maker] { open_url(maker); }, "Powered by Kestova", footer);
    powered->setObjectName("powered_label");
    powered->setFont(ui_font(8));
    set_text_color(powered, kPoweredText);
    powered->adjustSize();
    powered->on_enter = [powered] { set_text_color(powered, COLOR_ACCENT); };
    powered->on_leave = [powered] { set_text_color(powered, kPoweredText); };
    footer->powered = powered;
    footer->place();
    return footer;
}

}  // namespace zuvo
