#include "app/display_loss.h"

#include <QGuiApplication>
#include <X11/Xlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/logger.h"

namespace zuvo {
namespace {

std::function<void()> g_flush;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_ending{false};
std::atomic<std::thread::id> g_ending_thread;
xcb_connection_t* g_toolkit_connection = nullptr;

[[noreturn]] void park_forever() {
    for (;;) pause();
}

[[noreturn]] void end_now(const std::string& why) {
    if (g_ending.exchange(true)) {
        // The same thread again (the flush met the lost display too): end at once.
        if (g_ending_thread.load() == std::this_thread::get_id()) _exit(1);
        park_forever();  // another thread is ending the program
    }
    g_ending_thread.store(std::this_thread::get_id());
    try {
        log(why, "ERROR");
        original_stderr() << why << std::endl;
    } catch (...) {
    }
    try {
        if (g_flush) g_flush();
    } catch (const std::exception& e) {
        try {
            log(std::string("Error while quitting: ") + e.what(), "ERROR");
        } catch (...) {
        }
    }
    std::cout.flush();
    std::cerr.flush();
    // No exit handlers: other threads still run, and the ones of the libraries are not made for that.
    _exit(1);
}

const char* const kLost =
    "The connection to the X display was lost (the X server ended or closed the connection): Zuvo is quitting.";

int on_xlib_io_error(Display*) {
    if (!g_armed.load()) {
        // Start-up or an ordinary quit under way: that path ends the program; this thread waits.
        if (g_ending.load() || g_flush) park_forever();
    }
    end_now(kLost);
}

void on_exit() {
    if (!g_armed.load()) return;
    const bool lost = g_toolkit_connection && xcb_connection_has_error(g_toolkit_connection);
    end_now(lost ? kLost : "A library ended Zuvo while it ran: Zuvo is quitting.");
}

}  // namespace

void arm_display_loss(std::function<void()> flush) {
    static std::once_flag registered;
    g_flush = std::move(flush);
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        g_toolkit_connection = x11->connection();
    XSetIOErrorHandler(on_xlib_io_error);
    // Registered last, so it runs first, while everything the flush uses still exists.
    std::call_once(registered, [] { std::atexit(on_exit); });
    g_armed = true;
}

void disarm_display_loss() { g_armed = false; }

}  // namespace zuvo
