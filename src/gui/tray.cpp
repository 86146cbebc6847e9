/*
 * Builds the tray icon and its menu and turns each menu choice or icon click into a call of one of
 * the callbacks handed in. The text, tooltip and dot colour all come from one function of the
 * listening flag, so they change together. The listening state itself is not stored: the owner
 * passes it in, and the picture is painted anew each time.
 */
#include "gui/tray.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

TrayLook tray_look(bool listening) {
    if (listening) return {QStringLiteral("Stop listening"), QStringLiteral("Zuvo: listening"), COLOR_ACCENT};
    return {QStringLiteral("Start listening"), QStringLiteral("Zuvo: not listening"), "#666666"};
}

bool close_quits(bool close_to_tray, bool tray_available) { return !(close_to_tray && tray_available); }

Tray::Tray(std::optional<QIcon> icon, Actions actions, QObject* parent)
    : QObject(parent), base_(std::move(icon)), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName(QStringLiteral("tray_menu"));
    // Where Qt draws the menu itself (an X11 tray), it looks like Zuvo's other menus; a
    // StatusNotifierItem host draws it in the desktop's own look.
    menu_->setFont(ui_font(9));
    menu_->setStyleSheet(QStringLiteral("QMenu { background: #161b22; color: #ecf0f1; border: 1px solid #30363d; }"
                                        "QMenu::item { padding: 5px 18px; }"
                                        "QMenu::item:selected { background: #30363d; color: #ecf0f1; }"
                                        "QMenu::separator { height: 1px; background: #30363d; margin: 3px 6px; }"));
    // Each entry holds its own copy of its callback; an empty one leaves the entry visible but
    // without effect.
    const auto call = [](const std::function<void()>& f) {
        return [f] {
            if (f) f();
        };
    };
    // The text stays empty until show_listening fills it in below.
    toggle_ = menu_->addAction(QString(), this, call(actions_.toggle_listening));
    toggle_->setObjectName(QStringLiteral("tray_toggle"));
    menu_->addAction(QStringLiteral("Open AI Notes"), this, call(actions_.open_notes))
        ->setObjectName(QStringLiteral("tray_notes"));
    menu_->addAction(QStringLiteral("Settings"), this, call(actions_.open_settings))
        ->setObjectName(QStringLiteral("tray_settings"));
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit"), this, call(actions_.quit))->setObjectName(QStringLiteral("tray_quit"));

    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setObjectName(QStringLiteral("tray_icon"));
    icon_->setContextMenu(menu_.get());
    // Only a plain click counts; double clicks, middle clicks and menu requests arrive with other
    // reasons and are ignored.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger && actions_.show_window) actions_.show_window();
    });
    // Needs both toggle_ and icon_ to exist, and runs before show() so that the icon has a picture
    // when it appears.
    show_listening(false);
    icon_->show();
}

Tray::~Tray() {
    icon_->hide();
    // The icon refers to the menu: it goes first.
    icon_.reset();
}

bool Tray::available() const { return QSystemTrayIcon::isSystemTrayAvailable() && icon_->isVisible(); }

QIcon Tray::picture(bool listening) const {
    // Zuvo's picture with a dot in its corner that tells listening at a glance; the dot alone when
    // the picture is missing.
    QPixmap pixmap(64, 64);
    // A new pixmap starts with undefined pixels, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (base_ && !base_->isNull()) {
        p.drawPixmap(0, 0, base_->pixmap(64, 64));
        // The outline in the background colour sets the dot apart from the picture. It reaches 36
        // + 26 + 1.5 = 63.5, just inside the 64 pixels.
        p.setPen(QPen(QColor(COLOR_BG), 3));
        p.setBrush(QColor(tray_look(listening).dot_color));
        p.drawEllipse(QRectF(36, 36, 26, 26));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(tray_look(listening).dot_color));
        p.drawEllipse(QRectF(6, 6, 52, 52));
    }
    p.end();
    return QIcon(pixmap);
}

// Choosing the toggle entry does not update the look by itself; call this after every change of
// listening.
void Tray::show_listening(bool listening) {
    const TrayLook look = tray_look(listening);
    toggle_->setText(look.toggle_text);
    icon_->setToolTip(look.tooltip);
    icon_->setIcon(picture(listening));
}

}  // namespace zuvo
