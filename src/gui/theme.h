#pragma once
// The dark theme both windows share: colours, fonts, the cached rounded-rectangle faces every card,
// badge and button is drawn with, the label-based button, the icon set, the window icon and hover tips.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zuvo {

inline constexpr const char* COLOR_BG = "#0a0a0a";
inline constexpr const char* COLOR_CARD = "#111111";
inline constexpr const char* COLOR_ACCENT = "#00ff9d";
inline constexpr const char* COLOR_TEXT_WHITE = "#ffffff";
inline constexpr const char* COLOR_TEXT_GREY = "#888888";
inline constexpr const char* COLOR_RED = "#ff4444";

// "DejaVu Sans" at a point size; bold or normal.
QFont ui_font(int point_size, bool bold = false);
// "Consolas", falling back to a fixed-width family (monospace style hint) where it is missing.
QFont mono_font(int point_size, bool bold = false);

class GraphicsHelper {
public:
    // Cached process-wide by all seven arguments; equal arguments return the same object.
    // bg_color is part of the key only: it is never painted, so two calls that differ only in it
    // give identical pixels. UI thread only (the cache has no lock).
    static const QPixmap& create_rounded_rect_image(int width, int height, int radius, const QString& color,
                                                    const std::optional<QString>& bg_color = std::nullopt,
                                                    const std::optional<QString>& border_color = std::nullopt,
                                                    int border_width = 0);
    // Number of distinct images made so far (for tests and diagnostics).
    static std::size_t cache_size();
};

struct ButtonOptions {  // what RoundedButton::config accepts; bg recolours the face only
    // Initialised members: designated initialisers like {.bg = ...} stay warning-free.
    std::optional<QString> bg{}, text{}, fg{};
    std::optional<QFont> font{};
    std::optional<Qt::CursorShape> cursor{};
};

// A label showing a rounded face image with its text centred over it. There is no hover colour;
// the command runs on the left-button press, not on release.
class RoundedButton : public QLabel {
    Q_OBJECT
public:
    RoundedButton(QWidget* parent, int width, int height, int corner_radius, const QString& color,
                  const QString& text_color, const QString& text, std::function<void()> command = {},
                  const QFont& font = ui_font(10, true));
    void config(const ButtonOptions& options);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QString bg_color;  // the parent's background, read once
    QString color;     // current face colour
    int width_px, height_px, corner_radius;
    std::function<void()> command;  // runs on left-button PRESS
    const QPixmap* image;           // current face image (owned by the cache)

    // The text colour; kept here so a style sheet cascading from an ancestor cannot override it.
    QColor text_color() const { return text_color_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor text_color_;
};

// The background colour a child placed in `parent` sits on: the colour of the nearest ancestor
// (the parent included) that was given a palette or a style sheet, else COLOR_BG.
QString background_color_of(const QWidget* parent);

// key -> image or absent. Keys: details, calendar, facebook, instagram, linkedin (+ empty_state
// added by the AI Notes window).
using IconImages = std::map<std::string, std::optional<QPixmap>>;
// Reads resource_dir/"icons"/...; prints the "Error loading ... icon: " lines to std::cout.
IconImages load_icons(const std::filesystem::path& resource_dir);
// The 20x20 circle crop of a footer icon (middle square, ellipse mask, 4x supersampled).
QImage circle_crop(const QImage& source, int side = 20);
// Sets resource_dir/icons/logo.png as `window`'s icon and the application's default; returns it.
std::optional<QIcon> set_window_icon(QWidget* window, const std::filesystem::path& resource_dir);
// Hover tip: a frameless top-level label at pointer+10, "#2c3e50" on white text, 1px border;
// gone 2000 ms after it appeared or at once when the pointer leaves.
void create_tooltip(QWidget* widget, const QString& text);
// Object name of every tip window create_tooltip shows (lets tests and callers find them).
inline constexpr const char* TOOLTIP_OBJECT_NAME = "zuvo_tooltip";
// How long a tip lives at most.
inline constexpr int TOOLTIP_LIFETIME_MS = 2000;

}  // namespace zuvo
