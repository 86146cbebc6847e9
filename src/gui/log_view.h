#pragma once
// The live log: a read-only text area that shows messages posted from any thread, in call order,
// keeps at most a bounded number of lines, cuts very long messages (the log file keeps them
// whole), and draws a burst in shares so that the UI thread is never held for long. The dictation
// core's events take the same queue: the area shows their log lines, and tells its owner on the UI
// thread of the counters and of listening that ended by itself.
#include <QTextEdit>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "dictation/events.h"

namespace zuvo {

class LogView : public QTextEdit {
    Q_OBJECT
public:
    // The most lines the area keeps; older ones scroll away.
    static constexpr int kMaxLines = 1000;
    // The most lines drawn in one turn of the event loop.
    static constexpr int kLinesPerTurn = 200;

    explicit LogView(QWidget* parent = nullptr);

    // Any thread. On the UI thread the message is drawn at once; from another thread it is drawn
    // at the UI thread's next turn, together with whatever else came in the meantime.
    void post(const std::string& message);
    // The same for an event of the dictation core.
    void post(const DictationEvent& event);
    // Empties the area (UI thread).
    void clear_lines();

    // Called on the UI thread with the counters of each usage event, before its lines are drawn.
    std::function<void(const UsageStats&)> on_usage;
    // Called on the UI thread when listening has ended by itself.
    std::function<void(const std::string& reason)> on_listening_ended;
    // Push-to-talk's key went down (true) or came up (false).
    std::function<void(bool listening)> on_held_listening;
    // Called when the user clicks the link of the line saying how to get the offline model.
    std::function<void()> on_get_model;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    using Entry = std::variant<std::string, DictationEvent>;
    void add(Entry entry);
    void show_pending();

    std::mutex pending_mutex_;
    std::deque<Entry> pending_;
    bool show_posted_ = false;
    QPoint pressed_at_;  // a release elsewhere ended a drag of the window, not a click

    // UI thread only: messages taken from the queue and not drawn yet, with their line counts.
    struct Shown {
        std::string text;
        int lines;
    };
    std::deque<Shown> backlog_;
    int backlog_lines_ = 0;
    bool backlog_posted_ = false;
    bool has_lines_ = false;  // the document's first line is taken
};

}  // namespace zuvo
