#include "gui/log_view.h"

#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <optional>

#include "gui/main_window_layout.h"
#include "gui/theme.h"
#include "speech/engine.h"

namespace zuvo {

LogView::LogView(QWidget* parent) : QTextEdit(parent) { document()->setMaximumBlockCount(kMaxLines); }

void LogView::post(const std::string& message) { add(message); }

void LogView::post(const DictationEvent& event) { add(event); }

void LogView::add(Entry entry) {
    bool schedule = false;
    {
        std::lock_guard lock(pending_mutex_);
        pending_.push_back(std::move(entry));
        if (!show_posted_) schedule = show_posted_ = true;
    }
    // Messages from any thread take one queue, so the area shows them in call order; a burst from
    // another thread is drawn in one go.
    if (QThread::currentThread() == thread())
        show_pending();
    else if (schedule)
        QMetaObject::invokeMethod(this, [this] { show_pending(); }, Qt::QueuedConnection);
}

void LogView::clear_lines() {
    clear();
    has_lines_ = false;
}

void LogView::show_pending() {
    std::deque<Entry> batch;
    {
        std::lock_guard lock(pending_mutex_);
        show_posted_ = false;
        batch.swap(pending_);
    }
    for (auto& entry : batch) {
        std::optional<std::string> line;
        if (auto* message = std::get_if<std::string>(&entry)) {
            line = std::move(*message);
        } else {
            const auto& event = std::get<DictationEvent>(entry);
            if (auto* usage = std::get_if<UsageEvent>(&event); usage && on_usage) on_usage(usage->stats);
            if (auto* ended = std::get_if<ListeningEndedEvent>(&event); ended && on_listening_ended)
                on_listening_ended(ended->reason);
            if (auto* held = std::get_if<HeldListeningEvent>(&event); held && on_held_listening)
                on_held_listening(held->listening);
            line = log_line(event);
        }
        if (!line) continue;
        std::string text = log_display_text(*line);
        int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        backlog_.push_back({std::move(text), lines});
        backlog_lines_ += lines;
    }
    // What the area would push out at once is never drawn.
    while (backlog_.size() > 1 && backlog_lines_ - backlog_.front().lines >= kMaxLines) {
        backlog_lines_ -= backlog_.front().lines;
        backlog_.pop_front();
    }
    if (backlog_.empty()) return;

    // A share per turn of the event loop, so that a burst never holds the UI thread for long; the
    // rest follows at the next turn, in order.
    QString joined;
    int lines = 0;
    while (!backlog_.empty() && (lines == 0 || lines + backlog_.front().lines <= kLinesPerTurn)) {
        if (lines > 0) joined += QChar('\n');
        joined += QString::fromStdString(backlog_.front().text);
        lines += backlog_.front().lines;
        backlog_lines_ -= backlog_.front().lines;
        backlog_.pop_front();
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextBlockFormat spaced;  // 4 pixels above and below every line
    spaced.setTopMargin(4);
    spaced.setBottomMargin(4);
    // One insertion: the document lays the share out once; the lines made from its line feeds
    // take the format of the line they start from.
    if (has_lines_)
        cursor.insertBlock(spaced);
    else
        cursor.setBlockFormat(spaced);
    has_lines_ = true;
    const int share_start = cursor.position();
    cursor.insertText(joined);
    // The words leading to the offline model's download look like the link they are.
    if (joined.contains(kWhisperDownloadLinkText)) {
        QTextCharFormat link;
        link.setFontUnderline(true);
        link.setForeground(QColor(COLOR_ACCENT));
        for (QTextCursor found = document()->find(kWhisperDownloadLinkText, share_start); !found.isNull();
             found = document()->find(kWhisperDownloadLinkText, found))
            found.mergeCharFormat(link);
    }
    cursor.endEditBlock();
    moveCursor(QTextCursor::End);
    ensureCursorVisible();

    if (!backlog_.empty() && !backlog_posted_) {
        backlog_posted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                backlog_posted_ = false;
                show_pending();
            },
            Qt::QueuedConnection);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    pressed_at_ = event->globalPosition().toPoint();
    QTextEdit::mousePressEvent(event);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    QTextEdit::mouseReleaseEvent(event);
    if (!on_get_model || event->button() != Qt::LeftButton) return;
    if ((event->globalPosition().toPoint() - pressed_at_).manhattanLength() > 4) return;
    const QTextCursor at = cursorForPosition(event->position().toPoint());
    if (at.charFormat().fontUnderline() && at.block().text().contains(kWhisperDownloadLinkText)) on_get_model();
}

}  // namespace zuvo
