#!/usr/bin/env python3
"""What a person does at a GNOME or KDE desktop, for the end-to-end tests (run inside the session):

    desktop_helper.py receiver FILE       a GTK 4 window with one text view that has the focus; its
                                          whole text is written to FILE on every change;
                                          FILE.shown appears once the window is mapped,
                                          FILE.focused once it has the keyboard focus
    desktop_helper.py dialog share|cancel answers the GNOME portal's "Remote desktop" dialog through
                                          the accessibility bus, as a click would: for share, the
                                          "Allow remote interaction" switch first
    desktop_helper.py chord KEYSYM...     presses the keys (hex keysyms) through a remote-desktop
                                          portal session of its own, releases them in reverse
    desktop_helper.py watch FILE          writes each GlobalShortcuts.Activated the portal sends
                                          (the shortcut's id) to FILE, one a line
"""
import os
import sys
import time

import gi


def receiver(out):
    gi.require_version("Gtk", "4.0")
    from gi.repository import Gtk

    def on_activate(app):
        win = Gtk.ApplicationWindow(application=app, title="receiver")
        win.set_default_size(600, 300)
        view = Gtk.TextView()
        buf = view.get_buffer()

        def changed(b):
            with open(out + ".tmp", "w") as f:
                f.write(b.get_text(b.get_start_iter(), b.get_end_iter(), True))
            os.replace(out + ".tmp", out)

        buf.connect("changed", changed)
        win.set_child(view)
        win.present()
        view.grab_focus()

        def focused(*_):
            if win.is_active():
                open(out + ".focused", "w").close()

        win.connect("notify::is-active", focused)
        focused()
        # Shown: a seat without any keyboard yet gives no window the keyboard focus.
        win.connect("map", lambda *_: open(out + ".shown", "w").close())
        if win.get_mapped():
            open(out + ".shown", "w").close()

    open(out, "w").close()
    # NON_UNIQUE: every test opens a window of its own.
    app = Gtk.Application(application_id="org.zuvo.test.Receiver", flags=gi.repository.Gio.ApplicationFlags.NON_UNIQUE)
    app.connect("activate", on_activate)
    app.run([])


def dialog(answer):
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def find(node, pred):
        if pred(node):
            return node
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                found = find(child, pred)
                if found:
                    return found
        return None

    def showing_dialog():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app and app.get_name() == "xdg-desktop-portal-gnome":
                frame = find(app, lambda n: n.get_role_name() == "frame" and n.get_name() == "Remote desktop"
                             and n.get_state_set().contains(Atspi.StateType.SHOWING))
                if frame:
                    return frame
        return None

    deadline = time.time() + 60
    while (frame := showing_dialog()) is None:
        if time.time() > deadline:
            sys.exit("no remote-desktop dialog")
        time.sleep(0.1)
    label = "Share" if answer == "share" else "Cancel"
    button = find(frame, lambda n: n.get_role_name() == "push button" and label in (n.get_name() or ""))
    if answer == "share":
        switch = find(frame, lambda n: n.get_role_name() == "check box")
        switch.do_action(0)
        # Share is clickable once remote interaction is allowed.
        for _ in range(100):
            if button.get_state_set().contains(Atspi.StateType.SENSITIVE):
                break
            time.sleep(0.05)
    button.do_action(0)
    print("answered", answer, flush=True)


def portal():
    import dbus
    from dbus.mainloop.glib import DBusGMainLoop

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    return bus, bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")


RD = "org.freedesktop.portal.RemoteDesktop"
GS = "org.freedesktop.portal.GlobalShortcuts"


def chord(keysyms):
    import dbus
    from gi.repository import GLib

    bus, desktop = portal()
    sender = bus.get_unique_name()[1:].replace(".", "_")
    count = [0]

    def request(method, *args, options):
        count[0] += 1
        token = f"chord_{os.getpid()}_{count[0]}"
        path = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
        result = {}
        loop = GLib.MainLoop()

        def on_response(code, results):
            result["code"], result["results"] = int(code), results
            loop.quit()

        match = bus.add_signal_receiver(on_response, "Response", "org.freedesktop.portal.Request", path=path)
        getattr(dbus.Interface(desktop, RD), method)(*args, dbus.Dictionary(dict(options, handle_token=token),
                                                                            signature="sv"))
        GLib.timeout_add_seconds(30, loop.quit)
        loop.run()
        match.remove()
        if result.get("code") != 0:
            sys.exit(f"{method} answered {result.get('code')}")
        return result["results"]

    session = dbus.ObjectPath(request("CreateSession", options={"session_handle_token": f"chord_{os.getpid()}"})
                              ["session_handle"])
    request("SelectDevices", session, options={"types": dbus.UInt32(1)})
    request("Start", session, "", options={})
    rd = dbus.Interface(desktop, RD)
    syms = [int(k, 16) for k in keysyms]
    for state, order in ((1, syms), (0, list(reversed(syms)))):
        for sym in order:
            rd.NotifyKeyboardKeysym(session, dbus.Dictionary({}, signature="sv"), dbus.Int32(sym), dbus.UInt32(state))
            time.sleep(0.02)
    time.sleep(0.3)
    print("pressed", " ".join(keysyms), flush=True)


def watch(out):
    from gi.repository import GLib

    bus, _ = portal()
    with open(out, "a", buffering=1) as f:
        bus.add_signal_receiver(lambda session, shortcut, *_: f.write(f"{shortcut}\n"), "Activated", GS)
        print("watching", flush=True)
        GLib.MainLoop().run()


if __name__ == "__main__":
    what, args = sys.argv[1], sys.argv[2:]
    if what == "receiver":
        gi.require_version("Gio", "2.0")
        import gi.repository.Gio  # noqa: F401  (NON_UNIQUE)
        receiver(args[0])
    elif what == "dialog":
        dialog(args[0])
    elif what == "chord":
        chord(args)
    elif what == "watch":
        watch(args[0])
    else:
        sys.exit(f"unknown {what}")
