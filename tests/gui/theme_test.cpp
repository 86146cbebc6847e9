// The shared theme: rounded faces and their cache, RoundedButton, icons, window icon, hover tips, fonts.
#include "gui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFontInfo>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "test_util.h"

namespace zuvo {
namespace {

namespace fs = std::filesystem;

// Converts the whole pixmap to an image for a single probe, alpha included. That is fine for a
// handful of points; the tests that scan many pixels take one QImage first and read from that.
QColor pixel(const QPixmap& pm, int x, int y) { return pm.toImage().pixelColor(x, y); }

// Everything written to std::cout while it lives.
class CoutCapture {
public:
    // rdbuf(new) installs the buffer and returns the previous one, so a single call both redirects
    // std::cout and remembers what to put back.
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Runs before the members are destroyed, so std::cout never points at a dead buffer.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    // Must stay declared above old_: members are initialised in declaration order, and the
    // initialiser of old_ already uses this buffer.
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// ZUVO_TEST_SOURCE_DIR has to be set in the environment; getenv returns null otherwise, and a path
// cannot be built from null.
fs::path source_resources() { return fs::path(std::getenv("ZUVO_TEST_SOURCE_DIR")) / "resources"; }

// ---------------------------------------------------------------------------------------------

TEST(RoundedImage, CardWithRimHasExactFaceRimAndTransparentCorners) {
    // A background colour is passed here, yet the corners below must come out transparent: the
    // background is not painted into the image.
    const QPixmap& card =
        GraphicsHelper::create_rounded_rect_image(384, 200, 16, "#0f0f0f", QString("#0a0a0a"), QString("#2a2a2a"), 1);
    ASSERT_EQ(card.size(), QSize(384, 200));
    EXPECT_TRUE(card.hasAlphaChannel());
    // Besides the four extreme corners, (2,2) is probed: its centre lies about 19 pixels from the
    // arc's centre at (16,16), well outside the radius of 16.
    for (auto [x, y] : {std::pair{0, 0}, {383, 0}, {0, 199}, {383, 199}, {2, 2}}) {
        EXPECT_EQ(pixel(card, x, y).alpha(), 0) << x << "," << y;
    }
    EXPECT_EQ(pixel(card, 192, 100), QColor("#0f0f0f"));
    // The rim on every straight edge, one pixel wide, and the face right inside it.
    for (auto [x, y] : {std::pair{192, 0}, {192, 199}, {0, 100}, {383, 100}}) {
        EXPECT_EQ(pixel(card, x, y), QColor("#2a2a2a")) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{192, 1}, {192, 198}, {1, 100}, {382, 100}}) {
        EXPECT_EQ(pixel(card, x, y), QColor("#0f0f0f")) << x << "," << y;
    }
    // The rounded corner is smoothed: some pixel on the diagonal is partly transparent.
    bool partial = false;
    // The arc crosses the diagonal at about 16 - 16/1.414 = 4.7, so the smoothed pixel is found
    // well inside this range.
    for (int i = 0; i < 16; ++i) {
        const int a = pixel(card, i, i).alpha();
        partial = partial || (a > 0 && a < 255);
    }
    EXPECT_TRUE(partial);
}

TEST(RoundedImage, PillWithoutBorderIsOneColour) {
    // A radius of 11 is half the height of 22, so both ends are full half circles.
    const QPixmap& pill = GraphicsHelper::create_rounded_rect_image(60, 22, 11, COLOR_ACCENT);
    ASSERT_EQ(pill.size(), QSize(60, 22));
    EXPECT_EQ(pixel(pill, 0, 0).alpha(), 0);
    EXPECT_EQ(pixel(pill, 59, 21).alpha(), 0);
    // The curve may still shave a sliver off this pixel, hence a lower bound instead of full
    // opacity.
    EXPECT_GT(pixel(pill, 0, 11).alpha(), 200);  // the round end reaches the edge at mid-height
    EXPECT_EQ(pixel(pill, 30, 0), QColor(COLOR_ACCENT));
    EXPECT_EQ(pixel(pill, 30, 11), QColor(COLOR_ACCENT));
}

TEST(RoundedImage, CacheKeyIncludesBackgroundButPixelsDoNot) {
    // The cache is shared by the whole process and other tests fill it too, so the test compares
    // growth and not an absolute count. No other test here uses this size and colour.
    const auto before = GraphicsHelper::cache_size();
    // The references are kept while further entries are added and are read afterwards, so the
    // cache must not move its pixmaps when it grows.
    const QPixmap& a = GraphicsHelper::create_rounded_rect_image(77, 31, 9, "#123456");
    const QPixmap& b = GraphicsHelper::create_rounded_rect_image(77, 31, 9, "#123456", QString("#000000"));
    const QPixmap& c = GraphicsHelper::create_rounded_rect_image(77, 31, 9, "#123456", QString("#0a0a0a"));
    EXPECT_EQ(GraphicsHelper::cache_size(), before + 3);
    // Different addresses with equal pixels: the background separates entries although it changes
    // nothing in the picture.
    EXPECT_NE(&a, &b);
    EXPECT_NE(&b, &c);
    EXPECT_EQ(a.toImage(), b.toImage());
    EXPECT_EQ(b.toImage(), c.toImage());

    // Equal arguments: the very same object, and no new entry.
    EXPECT_EQ(&GraphicsHelper::create_rounded_rect_image(77, 31, 9, "#123456", QString("#000000")), &b);
    EXPECT_EQ(GraphicsHelper::cache_size(), before + 3);
    // Every other argument separates entries.
    EXPECT_NE(&GraphicsHelper::create_rounded_rect_image(77, 31, 9, "#123456", std::nullopt, QString("#ffffff"), 1),
              &a);
    // Only the border width differs. The second call finds the entry made by the statement above.
    EXPECT_NE(&GraphicsHelper::create_rounded_rect_image(77, 31, 9, "#123456", std::nullopt, QString("#ffffff"), 2),
              &GraphicsHelper::create_rounded_rect_image(77, 31, 9, "#123456", std::nullopt, QString("#ffffff"), 1));
    // Only the radius differs from the first image, 8 against 9.
    EXPECT_NE(&GraphicsHelper::create_rounded_rect_image(77, 31, 8, "#123456"), &a);
}

TEST(RoundedImage, BadArgumentsFailLoudly) {
    // A zero width and a string that is no colour must each throw; quietly returning an empty
    // pixmap would fail both checks.
    EXPECT_THROW(GraphicsHelper::create_rounded_rect_image(0, 10, 2, "#ffffff"), std::invalid_argument);
    EXPECT_THROW(GraphicsHelper::create_rounded_rect_image(10, 10, 2, "not a colour"), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------

class RoundedButtonTest : public testing::Test {
protected:
    // Sets the Window colour that the buttons are expected to pick up from their parent as their
    // own background.
    RoundedButtonTest() {
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, QColor("#0a0a0a"));
        parent.setPalette(pal);
        parent.resize(300, 100);
    }
    // Outlives the buttons the tests create on the stack. Each of them detaches itself when the
    // test body ends, so the parent never tries to delete a stack object.
    QWidget parent;
};

TEST_F(RoundedButtonTest, PressRunsCommandOnceAndOnlyForLeftButton) {
    int runs = 0;
    RoundedButton button(&parent, 100, 36, 8, COLOR_ACCENT, "#000000", "Start", [&] { ++runs; });
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);  // on the press, before any release
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    // A click is a press followed by a release, so this covers both halves for the right button.
    QTest::mouseClick(&button, Qt::RightButton);
    EXPECT_EQ(runs, 1);

    RoundedButton idle(&parent, 100, 36, 8, COLOR_ACCENT, "#000000", "Idle");
    // Getting past this line without an exception or a crash is the whole check.
    QTest::mouseClick(&idle, Qt::LeftButton);  // no command: nothing happens
    SUCCEED();
}

TEST_F(RoundedButtonTest, HandCursorOnEnterDefaultOnLeaveAlsoWithoutCommand) {
    RoundedButton button(&parent, 100, 36, 8, COLOR_ACCENT, "#000000", "Idle");
    // sendEvent delivers synchronously, so the cursor can be checked straight after it, without
    // running the event loop.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(RoundedButtonTest, FaceAndBackgroundAsDrawn) {
    // The empty label keeps glyphs away from the centre pixel, which must show the plain face
    // colour.
    RoundedButton button(&parent, 100, 36, 8, COLOR_ACCENT, "#000000", "");
    EXPECT_EQ(button.bg_color, "#0a0a0a");
    EXPECT_EQ(button.size(), QSize(100, 36));
    // Compares addresses, not pixels. As the background is part of the cache key, this holds only
    // if the button asks for its face without passing its own background.
    EXPECT_EQ(button.image, &GraphicsHelper::create_rounded_rect_image(100, 36, 8, COLOR_ACCENT));
    const QImage shot = button.grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), QColor("#0a0a0a"));  // the parent's colour around the corners
    EXPECT_EQ(shot.pixelColor(50, 18), QColor(COLOR_ACCENT));
}

TEST_F(RoundedButtonTest, ConfigBgRecoloursOnlyTheFaceAndReusesCachedImages) {
    RoundedButton button(&parent, 120, 40, 10, COLOR_ACCENT, "#000000", "");
    // The button points at a cache entry and holds no copy, so this address can later show that
    // the same image came back.
    const QPixmap* green = button.image;

    // Fields left out of the initialiser must leave the button as it is: size, radius and
    // background are checked below.
    button.config({.bg = QString(COLOR_RED)});
    EXPECT_EQ(button.color, COLOR_RED);
    EXPECT_NE(button.image, green);
    EXPECT_EQ(button.image, &GraphicsHelper::create_rounded_rect_image(120, 40, 10, COLOR_RED));
    EXPECT_EQ(button.image->size(), QSize(120, 40));
    EXPECT_EQ(button.bg_color, "#0a0a0a");
    const QImage shot = button.grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), QColor("#0a0a0a"));
    EXPECT_EQ(shot.pixelColor(60, 20), QColor(COLOR_RED));

    // Counted once both faces exist, so going back to the first colour must find its entry and add
    // none.
    const auto entries = GraphicsHelper::cache_size();
    button.config({.bg = QString(COLOR_ACCENT)});
    EXPECT_EQ(button.image, green);
    EXPECT_EQ(GraphicsHelper::cache_size(), entries);

    // A change of text alone must not touch the face, neither its pointer nor the cache.
    button.config({.text = QString("Stop")});
    EXPECT_EQ(button.image, green);
    EXPECT_EQ(button.text(), "Stop");
    EXPECT_EQ(GraphicsHelper::cache_size(), entries);

    button.config({.fg = QString("#ffffff"), .cursor = Qt::WaitCursor});
    EXPECT_EQ(button.text_color(), QColor("#ffffff"));
    EXPECT_EQ(button.cursor().shape(), Qt::WaitCursor);
    // The new text colour must not spill into the Window role, which still holds the parent's
    // colour.
    EXPECT_EQ(button.palette().color(QPalette::Window), QColor("#0a0a0a"));
}

TEST(RoundedButtonBackground, ReadFromParentPaletteOrStyleSheetElseThemeBackground) {
    QWidget plain;
    // Nobody set a colour on this parent, so the theme background is expected and not the
    // palette's default Window colour. The temporary button lives until the end of the statement,
    // long enough for the comparison.
    EXPECT_EQ(RoundedButton(&plain, 10, 10, 2, "#ffffff", "#000000", "").bg_color, COLOR_BG);

    QWidget styled;
    styled.setStyleSheet("background-color: #222222;");
    EXPECT_EQ(RoundedButton(&styled, 10, 10, 2, "#ffffff", "#000000", "").bg_color, "#222222");

    // A card inside a window that set its palette: the colour reaches the card through inheritance.
    QWidget window;
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor("#111111"));
    window.setPalette(pal);
    QWidget card(&window);
    EXPECT_EQ(RoundedButton(&card, 10, 10, 2, "#ffffff", "#000000", "").bg_color, "#111111");
}

TEST(RoundedButtonBackground, AncestorStyleSheetDoesNotRecolourTheButton) {
    QWidget styled;
    // A rule without a selector also applies to child widgets, so by default it would reach the
    // button and turn its label white.
    styled.setStyleSheet("background-color: #222222; color: #ffffff;");
    RoundedButton button(&styled, 120, 40, 10, COLOR_ACCENT, "#000000", "MMMM");
    // Showing the parent polishes it and its child, so the style sheet is in force before the
    // grab.
    styled.show();
    const QImage shot = button.grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), QColor("#222222"));
    int white = 0, black = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Each comparison adds 0 or 1. The surrounding #222222 has a lightness of 34, so it
            // counts neither as white nor as black.
            white += c.lightness() > 240;
            black += c.lightness() < 20;
        }
    }
    EXPECT_EQ(white, 0);
    // Dark pixels can only come from the label, so this proves that the text was drawn, and in its
    // own colour.
    EXPECT_GT(black, 20);
}

// ---------------------------------------------------------------------------------------------

class IconFolder : public testing::Test {
protected:
    // Works on a copy so that tests can delete and overwrite icons without touching the sources.
    // The target folder must exist first, since copy_file does not create it, and the source
    // folder may hold only plain files.
    IconFolder() {
        fs::create_directories(icons());
        for (const auto& entry : fs::directory_iterator(source_resources() / "icons")) {
            fs::copy_file(entry.path(), icons() / entry.path().filename());
        }
    }
    fs::path icons() const { return dir.path() / "icons"; }
    test::TempDir dir;
};

TEST_F(IconFolder, ShippedIconsAllLoadAtTheirSizes) {
    CoutCapture out;
    const IconImages icons = load_icons(dir.path());
    EXPECT_EQ(out.text(), "");
    const std::map<std::string, QSize> sizes{{"details", {18, 18}},
                                             {"calendar", {20, 20}},
                                             {"facebook", {20, 20}},
                                             {"instagram", {20, 20}},
                                             {"linkedin", {20, 20}}};
    // Equal counts plus a lookup of each expected key below mean that the two key sets are
    // identical.
    ASSERT_EQ(icons.size(), sizes.size());
    for (const auto& [key, size] : sizes) {
        ASSERT_TRUE(icons.at(key).has_value()) << key;
        EXPECT_EQ(icons.at(key)->size(), size) << key;
    }
    // Footer icons are round: their corners are transparent.
    EXPECT_EQ(icons.at("facebook")->toImage().pixelColor(0, 0).alpha(), 0);
}

TEST_F(IconFolder, MissingFileIsSilentlyAbsent) {
    fs::remove(icons() / "fb.png");
    CoutCapture out;
    const IconImages icons = load_icons(dir.path());
    EXPECT_EQ(out.text(), "");
    // The key stays in the map with an empty optional, so callers may use at() for a missing icon
    // too.
    ASSERT_TRUE(icons.contains("facebook"));
    EXPECT_FALSE(icons.at("facebook").has_value());
    EXPECT_TRUE(icons.at("instagram").has_value());
    EXPECT_TRUE(icons.at("linkedin").has_value());
}

TEST_F(IconFolder, UnreadableFileIsAbsentWithOneMessage) {
    // File names and map keys differ, for example insta.jpeg is found under "instagram", and the
    // message must name the key.
    const std::pair<const char*, const char*> cases[] = {{"logo.png", "details"},
                                                         {"calender.png", "calendar"},
                                                         {"fb.png", "facebook"},
                                                         {"insta.jpeg", "instagram"},
                                                         {"linkedin.png", "linkedin"}};
    for (const auto& [file, key] : cases) {
        const fs::path path = icons() / file;
        // The good bytes are put back at the end of each round, so exactly one icon is broken at a
        // time.
        const std::string good = test::read_file(path);
        test::write_file(path, "this is not an image");
        CoutCapture out;
        const IconImages icons = load_icons(dir.path());
        const std::string text = out.text();
        const std::string prefix = std::string("Error loading ") + key + " icon: ";
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // The extra 1 stands for the closing newline; anything beyond it is the reason.
        EXPECT_GT(text.size(), prefix.size() + 1) << "a reason follows: " << text;
        EXPECT_EQ(test::count_occurrences(text, "\n"), 1u) << text;
        EXPECT_FALSE(icons.at(key).has_value()) << key;
        // Five icons less the broken one leaves 4: one bad file must not stop the others from
        // loading.
        EXPECT_EQ(std::count_if(icons.begin(), icons.end(), [](const auto& kv) { return kv.second.has_value(); }), 4)
            << key;
        test::write_file(path, good);
    }
}

TEST_F(IconFolder, WindowIconFromLogoOrNothing) {
    QWidget window;
    {
        // Each block has its own capture, so output from one case cannot leak into the next.
        CoutCapture out;
        const auto icon = set_window_icon(&window, dir.path());
        ASSERT_TRUE(icon.has_value());
        EXPECT_FALSE(icon->isNull());
        EXPECT_FALSE(window.windowIcon().isNull());
        // The icon is set for the whole application as well as for the window.
        EXPECT_FALSE(QApplication::windowIcon().isNull());
        EXPECT_EQ(out.text(), "");
    }
    {
        test::write_file(icons() / "logo.png", "garbage");
        CoutCapture out;
        // The window still carries the icon from the first block, so from here on only the return
        // value and the output are checked.
        EXPECT_FALSE(set_window_icon(&window, dir.path()).has_value());
        EXPECT_EQ(out.text().rfind("Warning: Could not set window icon: ", 0), 0u) << out.text();
    }
    {
        fs::remove(icons() / "logo.png");
        CoutCapture out;
        EXPECT_FALSE(set_window_icon(&window, dir.path()).has_value());
        EXPECT_EQ(out.text(), "");
    }
}

// Three bands across the long side: red, green, blue.
QImage banded(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    const bool wide = width > height;
    // Sides divisible by three are needed: 300 gives bands of 100 that fill the image, while a
    // remainder would leave an unpainted strip.
    const int band = (wide ? width : height) / 3;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        p.fillRect(wide ? QRect(i * band, 0, band, height) : QRect(0, i * band, width, band), colours[i]);
    }
    return image;
}

TEST(CircleCrop, WideAndTallSourcesKeepTheirMiddleSquare) {
    // For 300x100 the middle square covers x from 100 to 199, exactly the green band. Squashing
    // the full width to 20 would map x = 1 to source columns 15 to 29, which are red.
    for (const QSize size : {QSize(300, 100), QSize(100, 300)}) {
        const QImage round = circle_crop(banded(size.width(), size.height()));
        ASSERT_EQ(round.size(), QSize(20, 20));
        EXPECT_EQ(round.pixelColor(10, 10), QColor(Qt::green)) << size.width();
        // The circle's edge, where squashing the whole source would show red or blue.
        EXPECT_EQ(round.pixelColor(1, 10).rgb(), QColor(Qt::green).rgb()) << size.width();
        // rgb() ignores alpha, so a smoothed, partly transparent edge pixel still compares by its
        // colour. This point is the telling one for the tall source, as (1,10) is for the wide
        // one.
        EXPECT_EQ(round.pixelColor(10, 1).rgb(), QColor(Qt::green).rgb()) << size.width();
        EXPECT_EQ(round.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(round.pixelColor(19, 19).alpha(), 0);
    }
    // A null source still gives an image of the usual size, fully transparent at its centre.
    const QImage nothing = circle_crop(QImage());
    EXPECT_EQ(nothing.size(), QSize(20, 20));
    EXPECT_EQ(nothing.pixelColor(10, 10).alpha(), 0);
}

// ---------------------------------------------------------------------------------------------

std::vector<QWidget*> visible_tips() {
    std::vector<QWidget*> tips;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The visibility test matters: a tip that is already hidden but still waiting for deletion
        // must not count.
        if (w->objectName() == TOOLTIP_OBJECT_NAME && w->isVisible()) {
            tips.push_back(w);
        }
    }
    return tips;
}

void enter(QWidget* w, QPoint global) {
    // Local and window positions are fixed dummies; the global position is what the tests vary and
    // what the tip's place must follow.
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(global));
    QApplication::sendEvent(w, &event);
}

void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

TEST(Tooltip, ShownBesidePointerAndGoneAfterItsTimeWhilePointerStays) {
    QWidget widget;
    widget.show();
    create_tooltip(&widget, "Select Date");
    QElapsedTimer clock;
    // Started before the tip appears, so the measured time cannot come out shorter than the tip's
    // real life.
    clock.start();
    enter(&widget, {200, 150});
    auto tips = visible_tips();
    ASSERT_EQ(tips.size(), 1u);
    auto* label = qobject_cast<QLabel*>(tips[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Select Date");
    // Pointer position plus 10 in both directions: (200,150) becomes (210,160).
    EXPECT_EQ(label->pos(), QPoint(210, 160));
    EXPECT_TRUE(label->isWindow());
    EXPECT_EQ(label->grab().toImage().pixelColor(label->width() / 2, label->height() / 2), QColor("#2c3e50"));

    // A QPointer turns null when its object is destroyed, so this waits for real deletion and not
    // just hiding. qWaitFor runs the event loop, which the tip's timer needs.
    QPointer<QWidget> guard(label);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
    // The 50 ms of slack allow for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), TOOLTIP_LIFETIME_MS - 50);
    EXPECT_TRUE(visible_tips().empty());  // no new tip while the pointer stays
}

TEST(Tooltip, LeaveDestroysAtOnceAndEachEntryMakesANewTip) {
    QWidget widget;
    widget.show();
    create_tooltip(&widget, "Expand/Collapse Logs");
    enter(&widget, {10, 10});
    ASSERT_EQ(visible_tips().size(), 1u);
    QPointer<QWidget> first(visible_tips()[0]);
    leave(&widget);
    EXPECT_TRUE(visible_tips().empty());
    // Deferred deletions normally wait for the event loop, which is not running here, so they are
    // delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    leave(&widget);  // nothing left to destroy

    // A second entry at another point shows that the position is worked out anew, (20,20) giving
    // (30,30).
    enter(&widget, {20, 20});
    ASSERT_EQ(visible_tips().size(), 1u);
    EXPECT_EQ(visible_tips()[0]->pos(), QPoint(30, 30));
    leave(&widget);
    EXPECT_TRUE(visible_tips().empty());
}

TEST(Tooltip, GoesWithItsWidget) {
    // Declared outside the block so that it can still be asked after the widget is gone.
    QPointer<QWidget> tip;
    {
        QWidget widget;
        widget.show();
        create_tooltip(&widget, "Apps: Editor");
        enter(&widget, {5, 5});
        ASSERT_EQ(visible_tips().size(), 1u);
        tip = visible_tips()[0];
    }
    // The widget's end takes its tip with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tip.isNull());
}

// ---------------------------------------------------------------------------------------------

TEST(Fonts, UiFontIsDejaVuSansAndMonoIsFixedPitch) {
    const QFont ui = ui_font(10, true);
    // QFontInfo describes the font actually matched, not the one requested, so DejaVu Sans must be
    // available where the tests run.
    EXPECT_EQ(QFontInfo(ui).family(), "DejaVu Sans");
    EXPECT_TRUE(QFontInfo(ui).bold());
    EXPECT_EQ(ui.pointSize(), 10);
    EXPECT_FALSE(QFontInfo(ui_font(9)).bold());

    for (bool bold : {false, true}) {
        const QFontInfo mono(mono_font(9, bold));
        // Only the fixed pitch is required, not a family name; the family is printed to help when
        // the check fails.
        EXPECT_TRUE(mono.fixedPitch()) << mono.family().toStdString();
        EXPECT_EQ(mono.bold(), bold);
    }
}

}  // namespace
}  // namespace zuvo
