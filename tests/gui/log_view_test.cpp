// The main window's log area: the line saying how to get the offline model is a link.
#include <gmock/gmock.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>

#include "gui/log_view.h"
#include "speech/engine.h"

namespace zuvo::test {
namespace {

// A click on the underlined words calls on_get_model; a click on any other line, or a drag of
// the window that ends on the link, does not.
TEST(LogView, TheOfflineModelsLineIsALinkToItsDownload) {
    LogView area;
    area.resize(348, 164);
    area.setReadOnly(true);
    area.show();
    int asked = 0;
    area.on_get_model = [&] { ++asked; };
    area.post(std::string("Speech is recognized by pocketsphinx. ") + kWhisperDownloadLinkText + " (\"Download\").");
    area.post("Ready to recognize speech");
    QApplication::processEvents();
    auto click_at = [&](int position, QPoint moved = {}) {
        QTextCursor at(area.document());
        at.setPosition(position);
        const QPoint local = area.cursorRect(at).center() + QPoint(2, 0);
        const QPoint global = area.viewport()->mapToGlobal(local);
        QMouseEvent down(QEvent::MouseButtonPress, local - moved, global - moved, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(area.viewport(), &down);
        QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, {}, {});
        QApplication::sendEvent(area.viewport(), &up);
    };
    const QTextCursor link = area.document()->find(kWhisperDownloadLinkText);
    ASSERT_FALSE(link.isNull());
    EXPECT_TRUE(link.charFormat().fontUnderline());
    const QTextCursor other = area.document()->find("Ready to recognize");
    EXPECT_FALSE(other.charFormat().fontUnderline());
    click_at(other.selectionStart() + 2);
    EXPECT_EQ(asked, 0);
    click_at(link.selectionStart() + 3, QPoint(30, 20));  // a drag of the window
    EXPECT_EQ(asked, 0);
    click_at(link.selectionStart() + 3);
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace zuvo::test
