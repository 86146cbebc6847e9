#include "gui/theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <tuple>

namespace zuvo {

QFont ui_font(int point_size, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"), point_size);
    font.setBold(bold);
    return font;
}

QFont mono_font(int point_size, bool bold) {
    QFont font(QStringLiteral("Consolas"), point_size);
    // Consolas is rarely installed on Linux: the list and the hint make the fallback fixed-width too.
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setBold(bold);
    return font;
}

// ---------------------------------------------------------------------------------------------
// Rounded images

namespace {

using ImageKey = std::tuple<int, int, int, QString, std::optional<QString>, std::optional<QString>, int>;

// std::map never moves its nodes, so the references handed out stay valid for the process' life.
std::map<ImageKey, QPixmap>& image_cache() {
    static std::map<ImageKey, QPixmap> cache;
    return cache;
}

constexpr int SUPERSAMPLE = 4;

// Fills the rounded rectangle whose inclusive pixel corners are (x0, y0) and (x1, y1).
void fill_rounded(QPainter& painter, int x0, int y0, int x1, int y1, int radius, const QColor& color) {
    const QRectF rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    QPainterPath path;
    if (radius > 0) {
        path.addRoundedRect(rect, radius, radius);
    } else {
        path.addRect(rect);
    }
    painter.fillPath(path, color);
}

QColor parse_color(const QString& text) {
    QColor color = QColor::fromString(text);
    if (!color.isValid()) {
        throw std::invalid_argument("invalid colour: " + text.toStdString());
    }
    return color;
}

}  // namespace

const QPixmap& GraphicsHelper::create_rounded_rect_image(int width, int height, int radius, const QString& color,
                                                         const std::optional<QString>& bg_color,
                                                         const std::optional<QString>& border_color,
                                                         int border_width) {
    auto& cache = image_cache();
    ImageKey key{width, height, radius, color, bg_color, border_color, border_width};
    if (auto found = cache.find(key); found != cache.end()) {
        return found->second;
    }
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("rounded image needs a positive size, got " + std::to_string(width) + "x" +
                                    std::to_string(height));
    }
    const QColor fill = parse_color(color);

    // Drawn at the target size with Qt's anti-aliased painter: the corners get partial coverage,
    // while edges that lie on whole pixels (the outline and the 1-px rim of a card) are covered
    // fully and keep their exact colour.
    const int W = width, H = height, R = radius, B = border_width;
    QImage canvas(W, H, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        if (border_color && border_width > 0) {
            // The border is the outer fill showing around the inner one; nothing is stroked.
            fill_rounded(painter, 0, 0, W - 1, H - 1, R, parse_color(*border_color));
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            fill_rounded(painter, B, B, W - B - 1, H - B - 1, std::max(0, R - B), fill);
        } else {
            fill_rounded(painter, 0, 0, W - 1, H - 1, R, fill);
        }
    }
    return cache.emplace(std::move(key), QPixmap::fromImage(std::move(canvas))).first->second;
}

std::size_t GraphicsHelper::cache_size() { return image_cache().size(); }

// ---------------------------------------------------------------------------------------------
// RoundedButton

QString background_color_of(const QWidget* parent) {
    for (const QWidget* w = parent; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_SetPalette) || !w->styleSheet().isEmpty()) {
            // A style sheet reaches the palette only once the widget is polished.
            const_cast<QWidget*>(parent)->ensurePolished();
            return parent->palette().color(parent->backgroundRole()).name();
        }
    }
    return QString::fromLatin1(COLOR_BG);
}

RoundedButton::RoundedButton(QWidget* parent, int width, int height, int corner_radius_, const QString& color_,
                             const QString& text_color, const QString& text, std::function<void()> command_,
                             const QFont& font)
    : QLabel(parent),
      bg_color(background_color_of(parent)),
      color(color_),
      width_px(width),
      height_px(height),
      corner_radius(corner_radius_),
      command(std::move(command_)),
      image(&GraphicsHelper::create_rounded_rect_image(width, height, corner_radius_, color_)),
      text_color_(QColor::fromString(text_color)) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromString(bg_color));
    pal.setColor(QPalette::WindowText, QColor::fromString(text_color));
    setPalette(pal);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    setFont(font);
    setText(text);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(0, 0, 0, 0);
    setFixedSize(width, height);
}

QSize RoundedButton::sizeHint() const { return {width_px, height_px}; }
QSize RoundedButton::minimumSizeHint() const { return {width_px, height_px}; }

void RoundedButton::config(const ButtonOptions& options) {
    if (options.bg) {
        color = *options.bg;
        image = &GraphicsHelper::create_rounded_rect_image(width_px, height_px, corner_radius, color);
    }
    if (options.text) {
        setText(*options.text);
    }
    if (options.fg) {
        QPalette pal = palette();
        text_color_ = QColor::fromString(*options.fg);
        pal.setColor(QPalette::WindowText, text_color_);
        setPalette(pal);
    }
    if (options.font) {
        setFont(*options.font);
    }
    if (options.cursor) {
        setCursor(*options.cursor);
    }
    update();
}

void RoundedButton::paintEvent(QPaintEvent*) {
    // Painted from the fields, not the palette: a style sheet on an ancestor cascades into this
    // label's palette and would otherwise change its background and text colour.
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, QColor::fromString(bg_color));
    painter.drawPixmap((r.width() - image->width()) / 2, (r.height() - image->height()) / 2, *image);
    painter.setPen(text_color_);
    painter.setFont(font());
    painter.drawText(r, Qt::AlignCenter, text());
}

void RoundedButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // A copy: the command may replace itself or delete this button.
        if (auto run = command) {
            run();
        }
        return;
    }
    QLabel::mousePressEvent(event);
}

void RoundedButton::enterEvent(QEnterEvent* event) {
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void RoundedButton::leaveEvent(QEvent* event) {
    unsetCursor();
    QLabel::leaveEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Icons

QImage circle_crop(const QImage& source, int side) {
    const int S = SUPERSAMPLE * side;
    if (source.isNull() || side <= 0) {
        QImage empty(std::max(side, 0), std::max(side, 0), QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }
    const QImage rgba = source.convertToFormat(QImage::Format_ARGB32);
    const double ratio = static_cast<double>(rgba.width()) / rgba.height();
    QImage square;
    if (ratio > 1.0) {
        // Wider than tall: the middle square of columns.
        const int scaled_width = static_cast<int>(S * ratio);
        const QImage scaled = rgba.scaled(scaled_width, S, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        square = scaled.copy((scaled.width() - S) / 2, 0, S, S);
    } else {
        // Square or taller: the vertical middle.
        const int scaled_height = static_cast<int>(S / ratio);
        const QImage scaled = rgba.scaled(S, scaled_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        square = scaled.copy(0, (scaled.height() - S) / 2, S, S);
    }

    QImage masked(S, S, QImage::Format_ARGB32_Premultiplied);
    masked.fill(Qt::transparent);
    {
        QPainter painter(&masked);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(0, 0, S, S));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.drawImage(0, 0, square);
    }
    return masked.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {

// The image in `path`, or the reader's reason why not.
std::optional<QImage> read_image(const std::filesystem::path& path, QString& reason) {
    QImageReader reader(QString::fromStdString(path.string()));
    QImage image = reader.read();
    if (image.isNull()) {
        reason = reader.errorString();
        return std::nullopt;
    }
    return image;
}

}  // namespace

IconImages load_icons(const std::filesystem::path& resource_dir) {
    struct IconFile {
        const char* key;
        const char* file;
        int side;
        bool circle;
    };
    static constexpr IconFile files[] = {
        {"details", "logo.png", 18, false},     {"calendar", "calender.png", 20, false},
        {"facebook", "fb.png", 20, true},       {"instagram", "insta.jpeg", 20, true},
        {"linkedin", "linkedin.png", 20, true},
    };
    const auto icons_dir = resource_dir / "icons";
    IconImages icons;
    for (const auto& f : files) {
        icons[f.key] = std::nullopt;
        const auto path = icons_dir / f.file;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            continue;
        }
        QString reason;
        auto image = read_image(path, reason);
        if (!image) {
            std::cout << "Error loading " << f.key << " icon: " << reason.toStdString() << std::endl;
            continue;
        }
        const QImage done = f.circle ? circle_crop(*image, f.side)
                                     : image->scaled(f.side, f.side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        icons[f.key] = QPixmap::fromImage(done);
    }
    return icons;
}

std::optional<QIcon> set_window_icon(QWidget* window, const std::filesystem::path& resource_dir) {
    const auto path = resource_dir / "icons" / "logo.png";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return std::nullopt;
    }
    QString reason;
    auto image = read_image(path, reason);
    if (!image) {
        std::cout << "Warning: Could not set window icon: " << reason.toStdString() << std::endl;
        return std::nullopt;
    }
    QIcon icon(QPixmap::fromImage(*image));
    if (window) {
        window->setWindowIcon(icon);
    }
    QApplication::setWindowIcon(icon);
    return icon;
}

// ---------------------------------------------------------------------------------------------
// Hover tips

namespace {

// Lives as a child of the widget it serves, so it goes with it.
class TooltipFilter : public QObject {
public:
    TooltipFilter(QWidget* widget, const QString& text) : QObject(widget), text_(text) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) {
            // A window closing elsewhere can repeat the enter without a leave in between; a tip
            // comes back only after the pointer has really left and entered again.
            if (!inside_) {
                inside_ = true;
                show_tip(static_cast<QEnterEvent*>(event)->globalPosition().toPoint());
            }
        } else if (event->type() == QEvent::Leave) {
            inside_ = false;
            destroy(current_);
        }
        return QObject::eventFilter(watched, event);
    }

    ~TooltipFilter() override { destroy(current_); }

private:
    static void destroy(const QPointer<QLabel>& tip) {
        if (tip) {
            tip->hide();
            tip->deleteLater();
        }
    }

    void show_tip(const QPoint& pointer) {
        // Top-level and undecorated; it does not take the focus from the window under it.
        auto* tip = new QLabel(text_, nullptr,
                               Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        tip->setObjectName(QString::fromLatin1(TOOLTIP_OBJECT_NAME));
        // Tips may quote names other programs chose; as rich text one <img> tag can make Qt load
        // any file (a device that never ends included).
        tip->setTextFormat(Qt::PlainText);
        tip->setAttribute(Qt::WA_ShowWithoutActivating);
        tip->setStyleSheet(QStringLiteral(
            "QLabel { background-color: #2c3e50; color: white; border: 1px solid black; padding: 1px 3px; }"));
        tip->adjustSize();
        tip->move(pointer + QPoint(10, 10));
        tip->show();
        QPointer<QLabel> guard(tip);
        // Goes after its time even while the pointer stays on the widget; a precise timer, since a
        // coarse one of this length may fire up to 5% early.
        QTimer::singleShot(TOOLTIP_LIFETIME_MS, Qt::PreciseTimer, tip, [guard] { destroy(guard); });
        current_ = tip;
    }

    QString text_;
    QPointer<QLabel> current_;
    bool inside_ = false;
};

}  // namespace

void create_tooltip(QWidget* widget, const QString& text) {
    widget->installEventFilter(new TooltipFilter(widget, text));
}

}  // namespace zuvo
