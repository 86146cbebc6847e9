/*
 * Turns termination signals into calls of a quit function on the event loop. The constructor
 * creates the pipe, then the notifier that reads it, and only then installs the handlers, so a
 * signal always finds a working pipe; the destructor goes the other way. A handler gets no object,
 * so pipe and saved actions are globals, and a second live instance is refused.
 */
#include "app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace zuvo {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];

int g_pipe[2] = {-1, -1};
std::atomic<int> g_requested{0};
struct sigaction g_previous[kCount];
bool g_installed[kCount] = {};

// Saves errno because the handler may interrupt code that has yet to look at it, and write can
// change it.
void on_signal(int signal) {
    const int saved_errno = errno;
    g_requested.store(signal);
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: when nobody reads any more the byte is dropped, the handler never waits.
    ssize_t written = ::write(g_pipe[1], &byte, 1);
    (void)written;
    errno = saved_errno;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void(int)> quit) : quit_(std::move(quit)) {
    if (g_pipe[0] >= 0) throw std::logic_error("the quit signals are handled already");
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot set up the quit signals");
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char bytes[16];
        ssize_t n;
        // Empties the pipe until read finds nothing more, so signals that piled up each get their
        // call.
        while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (quit_) quit_(bytes[i]);
    });
    for (size_t i = 0; i < kCount; ++i) {
        struct sigaction current {};
        sigaction(kSignals[i], nullptr, &current);
        // g_installed stays false for the skipped signal, so the destructor leaves it alone.
        if (kSignals[i] == SIGHUP && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        g_installed[i] = sigaction(kSignals[i], &action, &g_previous[i]) == 0;
    }
}

QuitOnSignals::~QuitOnSignals() {
    // The old actions return before the pipe closes, or a late signal would write to a closed
    // descriptor.
    for (size_t i = 0; i < kCount; ++i)
        if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool QuitOnSignals::requested() { return g_requested.load() != 0; }

int QuitOnSignals::requested_signal() { return g_requested.load(); }

}  // namespace zuvo
