#pragma once
// SIGTERM, SIGHUP (the terminal was closed) and SIGINT end zuvo the way its own quit does: the
// handler only writes the signal's number into a pipe, and the event loop reads it and calls the
// quit function, so nothing unsafe runs inside a handler. A SIGHUP that whoever started the
// program ignored (nohup) stays ignored.
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace zuvo {

class QuitOnSignals {
public:
    // `quit` runs on the thread of the event loop, once per signal that arrives.
    explicit QuitOnSignals(std::function<void(int signal)> quit);
    ~QuitOnSignals();  // the earlier handling of the signals comes back
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    void set_quit(std::function<void(int signal)> quit) { quit_ = std::move(quit); }

    // A signal has come: for waits that run before the event loop does.
    static bool requested();
    // The signal that came last, 0 when none has.
    static int requested_signal();

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> quit_;
};

}  // namespace zuvo
