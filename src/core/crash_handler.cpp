/*
 * Turns an uncaught exception or a fatal signal into a report in the log file and on the console,
 * then lets the process end. The terminate handler runs in ordinary context and goes through the
 * logger, while the signal handler works from buffers on its own stack and from globals the
 * installer filled in. Both claim g_handling first, so one failure is reported once even when one
 * path leads into the other. Installing has to come before the crash, because the signal path only
 * reads the log path and the UTC offset.
 */
#include "core/crash_handler.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "core/call_stack.h"
#include "core/logger.h"

#if defined(__GLIBC__) || defined(__APPLE__)
#include <execinfo.h>
#define ZUVO_HAVE_BACKTRACE 1
#endif

namespace zuvo {

namespace {

// Set by the handler that runs first and never cleared: a second failure, in another thread or
// during reporting, skips the report and goes on to end the process.
std::atomic<bool> g_handling{false};

void default_report(const std::string& report) {
    // What the platform would print, a line at a time; the console copy records each as an INFO line.
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        // Each piece keeps its line break, and a last line without one is still printed: "a\nb"
        // goes out as "a\n", then "b".
        end = end == std::string::npos ? report.size() : end + 1;
        std::cerr << report.substr(start, end - start);
        start = end;
    }
    std::cerr.flush();
}

void exception_handler() {
    if (!g_handling.exchange(true)) {
        std::string report;
        try {
            std::exception_ptr e = std::current_exception();
            // The pointer is null when terminate was reached with no exception in flight, so only
            // a stack can be given.
            report = e ? failure_report(e) : std::string("terminate called without an active exception\n") + call_stack(1);
        } catch (...) {
            report = "unknown failure\n";
        }
        zuvo::log("UNHANDLED EXCEPTION:\n" + report, "ERROR");
        default_report(report);
    }
    // abort raises SIGABRT, which the installer routed to fatal_signal_handler; with the default
    // action back, it ends the process directly.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (segmentation fault)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
        default: return "fatal signal";
    }
}

// What a fatal-signal handler needs, prepared beforehand: inside the handler only
// async-signal-safe calls are made (no allocation, no locks), so a crash inside the allocator or
// a log write cannot hang the process instead of ending it.
char g_crash_log_path[4096] = {0};
// Seconds to add to UTC for local time, fixed at installation; two hours east of UTC is 7200.
long g_utc_offset_seconds = 0;

// Text that does not fit is cut at cap - 1 characters. No terminator is written, so the returned
// position is the only record of the length.
size_t append_text(char* buf, size_t pos, size_t cap, const char* text) {
    while (*text && pos + 1 < cap) buf[pos++] = *text++;
    return pos;
}

// Digits are collected last first, padded with zeros, then copied in reverse: 7 at width 2 is
// stored as '7', '0' and written as "07". The value must not be negative, since its remainders
// would fall below '0'.
size_t append_digits(char* buf, size_t pos, size_t cap, long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width && n < 20) digits[n++] = '0';
    while (n > 0 && pos + 1 < cap) buf[pos++] = digits[--n];
    return pos;
}

// "YYYY-MM-DD HH:MM:SS" of local time, computed by hand (localtime may take locks).
size_t append_crash_time(char* buf, size_t pos, size_t cap) {
    long t = static_cast<long>(::time(nullptr)) + g_utc_offset_seconds;
    long days = t / 86400, secs = t % 86400;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder; borrowing a
    // day brings secs back into 0..86399.
    if (secs < 0) secs += 86400, --days;
    // Civil date from days since 1970-01-01.
    long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    // Years here start on 1 March, which puts the leap day last. For 1970-01-01, z is 719468, era
    // 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1, month 1 and year 1969, which the
    // January and February step raises to 1970.
    long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    pos = append_digits(buf, pos, cap, y, 4);
    pos = append_text(buf, pos, cap, "-");
    pos = append_digits(buf, pos, cap, m, 2);
    pos = append_text(buf, pos, cap, "-");
    pos = append_digits(buf, pos, cap, d, 2);
    pos = append_text(buf, pos, cap, " ");
    pos = append_digits(buf, pos, cap, secs / 3600, 2);
    pos = append_text(buf, pos, cap, ":");
    pos = append_digits(buf, pos, cap, secs / 60 % 60, 2);
    pos = append_text(buf, pos, cap, ":");
    return append_digits(buf, pos, cap, secs % 60, 2);
}

void fatal_signal_handler(int sig) {
    if (!g_handling.exchange(true)) {
        char head[512];
        size_t n = append_crash_time(head, 0, sizeof head);
        n = append_text(head, n, sizeof head, " - ERROR - UNHANDLED EXCEPTION:\nFatalSignal: ");
        n = append_text(head, n, sizeof head, signal_name(sig));
        n = append_text(head, n, sizeof head, "\nCall stack (most recent call first):\n");
        void* frames[64];
        int count = 0;
#ifdef ZUVO_HAVE_BACKTRACE
        count = backtrace(frames, 64);
#endif
        // Without O_CREAT only an existing file is written to, and O_NONBLOCK keeps the open from
        // waiting on a named pipe. If it fails, fd is -1 and the report goes to standard error
        // alone.
        int fd = g_crash_log_path[0] ? ::open(g_crash_log_path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
        for (int out : {fd, 2}) {
            if (out < 0) continue;
            ssize_t written = ::write(out, head, n);
            (void)written;
#ifdef ZUVO_HAVE_BACKTRACE
            backtrace_symbols_fd(frames, count, out);
#endif
        }
        if (fd >= 0) ::close(fd);
    }
    // Raising the same signal under its default action lets the parent process see the real cause
    // of death.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void install_crash_handler(const std::string& log_path) {
    std::set_terminate(exception_handler);
    std::snprintf(g_crash_log_path, sizeof g_crash_log_path, "%s", log_path.c_str());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_utc_offset_seconds = local.tm_gmtoff;
#ifdef ZUVO_HAVE_BACKTRACE
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside a handler
#endif
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_handler = fatal_signal_handler;
        sigemptyset(&sa.sa_mask);
        // SA_RESETHAND restores the default action on entry, so a repeat of the signal inside the
        // handler ends the process. SA_NODEFER leaves the signal unblocked, so the final raise
        // acts at once.
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace zuvo
