#pragma once
// Zuvo's icon in the desktop's tray (a StatusNotifierItem where the desktop has a host for one, an
// X11 tray icon otherwise): whether Zuvo listens, and a menu to start or stop, open the AI Notes
// and settings windows, and quit. A click on the icon brings the window back. With the
// close_to_tray setting on, closing the window leaves Zuvo running here.
#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zuvo {

// What the tray shows for listening or not.
struct TrayLook {
    QString toggle_text;  // the menu's first entry
    QString tooltip;
    const char* dot_color;  // the dot drawn on the icon
};
TrayLook tray_look(bool listening);

// Whether closing the window quits: it does unless the user chose to keep Zuvo in the tray and a
// tray is there to keep it in (without one there would be no way back to a hidden window).
bool close_quits(bool close_to_tray, bool tray_available);

class Tray : public QObject {
public:
    struct Actions {
        std::function<void()> toggle_listening, open_notes, open_settings, show_window, quit;
    };
    // Shows the icon at once when the desktop has a tray; `icon` is Zuvo's own picture, if any.
    Tray(std::optional<QIcon> icon, Actions actions, QObject* parent = nullptr);
    ~Tray() override;

    // Whether a tray shows the icon on this desktop now.
    bool available() const;
    void show_listening(bool listening);

    QSystemTrayIcon* icon() const { return icon_.get(); }
    QMenu* menu() const { return menu_.get(); }
    QAction* toggle_action() const { return toggle_; }

private:
    QIcon picture(bool listening) const;

    std::optional<QIcon> base_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* toggle_ = nullptr;
};

}  // namespace zuvo
