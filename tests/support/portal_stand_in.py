#!/usr/bin/env python3
"""A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on a private bus.

It answers the RemoteDesktop and GlobalShortcuts interfaces as xdg-desktop-portal 1.16 does with the
GNOME and KDE back ends, and checks every call against its documentation: the method's argument
signature, the types of the options it knows, the handle tokens, the Request object at
/org/freedesktop/portal/desktop/request/SENDER/TOKEN, the session handle and the order of the calls.
As the real one, it answers RemoteDesktop version 1 (no persist_mode or restore_token), names the
session as a string, drops option keys it does not know without a word, and shows its dialog (here:
logs it) on every Start. What it accepts and every mistake it finds is written to the log file, one
JSON object a line.

    portal_stand_in.py LOG [--refuse METHOD[:CODE]] [--without INTERFACE]

A test drives it through org.zuvo.PortalStandIn at /org/zuvo/PortalStandIn: Activate(s) fires a
bound shortcut, CloseSessions() ends every session as a desktop would.
"""
import json
import re
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
RD = "org.freedesktop.portal.RemoteDesktop"
GS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
TOKEN = re.compile(r"^[A-Za-z0-9_]+$")

# Options per method that the portal passes on: key -> D-Bus type. RemoteDesktop's are filtered,
# others dropped; GlobalShortcuts' go to the back end as they came (KDE 5.27 reads "shortcuts").
OPTIONS = {
    (RD, "CreateSession"): {"handle_token": "s", "session_handle_token": "s"},
    (RD, "SelectDevices"): {"handle_token": "s", "types": "u"},
    (RD, "Start"): {"handle_token": "s"},
    (RD, "NotifyKeyboardKeysym"): {},
    (RD, "NotifyKeyboardKeycode"): {},
    (GS, "CreateSession"): {"handle_token": "s", "session_handle_token": "s", "shortcuts": "a(sa{sv})"},
    (GS, "BindShortcuts"): {"handle_token": "s"},
    (GS, "ListShortcuts"): {"handle_token": "s"},
}
SHORTCUT_KEYS = {"description": "s", "preferred_trigger": "s"}


def dbus_type(value):
    if isinstance(value, dbus.Array):
        return "a" + (value.signature or "?")
    for cls, code in ((dbus.Boolean, "b"), (dbus.Byte, "y"), (dbus.UInt32, "u"), (dbus.Int32, "i"),
                      (dbus.UInt64, "t"), (dbus.Int64, "x"), (dbus.Double, "d"), (dbus.ObjectPath, "o"),
                      (dbus.Signature, "g"), (dbus.String, "s")):
        if isinstance(value, cls):
            return code
    return "?"


class Violation(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.InvalidArgs"


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.closed = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.closed = True

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, portal, bus, path, owner, interface):
        super().__init__(bus, path)
        self.portal, self.owner, self.interface = portal, owner, interface
        self.state = "created"  # then "selected", "started"; or "closed"
        self.shortcuts = {}

    @dbus.service.method(SESSION, in_signature="", out_signature="", sender_keyword="sender")
    def Close(self, sender=None):
        if sender != self.owner:
            self.portal.violation(f"Session.Close from {sender}, not the session's owner")
        self.portal.log({"call": "Session.Close", "interface": self.interface})
        self.state = "closed"

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class GlobalShortcutsSessions(dbus.service.Object):
    """GlobalShortcuts.CreateSession: a method of the same name as RemoteDesktop's, which dbus-python
    tells apart by interface only along the class hierarchy."""

    @dbus.service.method(GS, in_signature=None, out_signature="o", sender_keyword="sender", message_keyword="msg")
    def CreateSession(self, options, sender=None, msg=None):
        self.check(GS, "CreateSession", msg, "a{sv}")
        # Documented as a string for backwards compatibility.
        return self.create_session(GS, options, sender, dbus.String)


class Portal(GlobalShortcutsSessions):
    def __init__(self, bus, log_path, refuse, without):
        super().__init__(bus, PATH)
        self.bus = bus
        self.log_file = open(log_path, "a", buffering=1)
        self.refuse = refuse  # method name -> response code
        self.without = without
        self.sessions = {}
        self.requests = []

    def log(self, entry):
        self.log_file.write(json.dumps(entry) + "\n")

    def violation(self, text):
        self.log({"violation": text})
        raise Violation(text)

    # --- the checks every call goes through ---

    def check(self, interface, method, msg, expected_signature):
        if interface in self.without:
            raise dbus.exceptions.DBusException(f"No such interface '{interface}'",
                                                name="org.freedesktop.DBus.Error.UnknownMethod")
        if msg.get_signature() != expected_signature:
            self.violation(f"{interface}.{method} called with signature '{msg.get_signature()}', "
                           f"documented '{expected_signature}'")

    def check_options(self, interface, method, options):
        documented = OPTIONS[(interface, method)]
        for key, value in options.items():
            if key not in documented:
                # The portal drops what it does not know; the caller learns nothing.
                self.log({"dropped": f"{interface}.{method}: {key}"})
                continue
            if dbus_type(value) != documented[key]:
                self.violation(f"{interface}.{method}: option '{key}' of type '{dbus_type(value)}', "
                               f"documented '{documented[key]}'")
        for key in ("handle_token", "session_handle_token"):
            if key in options and not TOKEN.match(str(options[key])):
                self.violation(f"{interface}.{method}: {key} '{options[key]}' is no valid object path element")

    def sender_part(self, sender):
        return sender[1:].replace(".", "_")

    def session_of(self, interface, method, handle, sender):
        session = self.sessions.get(str(handle))
        if session is None or session.interface != interface:
            self.violation(f"{interface}.{method}: unknown session '{handle}'")
        if session.owner != sender:
            self.violation(f"{interface}.{method}: session '{handle}' belongs to another connection")
        if session.state == "closed":
            self.violation(f"{interface}.{method}: session '{handle}' is closed")
        return session

    def open_request(self, interface, method, options, sender, results, fail=None):
        token = str(options.get("handle_token", ""))
        if not token:
            self.violation(f"{interface}.{method}: no handle_token; the caller cannot listen for the Response "
                           "before calling")
        path = f"{PATH}/request/{self.sender_part(sender)}/{token}"
        request = Request(self.bus, path)
        self.requests.append(request)
        code = self.refuse.get(method, 0)
        if fail:
            code = 2

        def answer():
            if not request.closed:
                request.Response(dbus.UInt32(code), dbus.Dictionary(results if code == 0 else {}, signature="sv"))
            request.remove_from_connection()
            return False

        # The answer comes after the call has returned the handle, as from a dialog.
        GLib.idle_add(answer)
        self.log({"call": method, "interface": interface, "request": path, "response": code})
        return dbus.ObjectPath(path), code

    # --- RemoteDesktop ---

    def create_session(self, interface, options, sender, handle_type):
        self.check_options(interface, "CreateSession", options)
        token = str(options.get("session_handle_token", ""))
        if not token:
            self.violation(f"{interface}.CreateSession: no session_handle_token")
        path = f"{PATH}/session/{self.sender_part(sender)}/{token}"
        handle, code = self.open_request(interface, "CreateSession", options, sender,
                                         {"session_handle": handle_type(path)})
        if code == 0:
            self.sessions[path] = Session(self, self.bus, path, sender, interface)
            self.log({"session": path, "interface": interface})
        return handle

    @dbus.service.method(RD, in_signature=None, out_signature="o", sender_keyword="sender", message_keyword="msg")
    def CreateSession(self, options, sender=None, msg=None):
        self.check(RD, "CreateSession", msg, "a{sv}")
        # Documented as an object path, sent as a string by 1.16.
        return self.create_session(RD, options, sender, dbus.String)

    @dbus.service.method(RD, in_signature=None, out_signature="o", sender_keyword="sender", message_keyword="msg")
    def SelectDevices(self, handle, options, sender=None, msg=None):
        self.check(RD, "SelectDevices", msg, "oa{sv}")
        session = self.session_of(RD, "SelectDevices", handle, sender)
        self.check_options(RD, "SelectDevices", options)
        if session.state != "created":
            self.violation("RemoteDesktop.SelectDevices after Start, or twice")
        session.types = int(options.get("types", 7))
        self.log({"call": "SelectDevices.types", "types": session.types})
        request, code = self.open_request(RD, "SelectDevices", options, sender, {})
        if code == 0:
            session.state = "selected"
        return request

    @dbus.service.method(RD, in_signature=None, out_signature="o", sender_keyword="sender", message_keyword="msg")
    def Start(self, handle, parent_window, options, sender=None, msg=None):
        self.check(RD, "Start", msg, "osa{sv}")
        session = self.session_of(RD, "Start", handle, sender)
        self.check_options(RD, "Start", options)
        if session.state != "selected":
            self.violation("RemoteDesktop.Start before SelectDevices")
        results = {"devices": dbus.UInt32(session.types)}
        # No grant is remembered in version 1: the user is asked each time.
        self.log({"dialog": "RemoteDesktop.Start"})
        request, code = self.open_request(RD, "Start", options, sender, results)
        if code == 0:
            session.state = "started"
        return request

    @dbus.service.method(RD, in_signature=None, out_signature="", sender_keyword="sender", message_keyword="msg")
    def NotifyKeyboardKeysym(self, handle, options, keysym, state, sender=None, msg=None):
        self.check(RD, "NotifyKeyboardKeysym", msg, "oa{sv}iu")
        session = self.session_of(RD, "NotifyKeyboardKeysym", handle, sender)
        self.check_options(RD, "NotifyKeyboardKeysym", options)
        if session.state != "started":
            self.violation("RemoteDesktop.NotifyKeyboardKeysym before the session started")
        if not session.types & 1:
            self.violation("RemoteDesktop.NotifyKeyboardKeysym without keyboard access")
        if int(state) not in (0, 1):
            self.violation(f"RemoteDesktop.NotifyKeyboardKeysym: state {state} is neither 0 nor 1")
        self.log({"keysym": int(keysym), "state": int(state)})

    # --- GlobalShortcuts ---

    @dbus.service.method(GS, in_signature=None, out_signature="o", sender_keyword="sender", message_keyword="msg")
    def BindShortcuts(self, handle, shortcuts, parent_window, options, sender=None, msg=None):
        self.check(GS, "BindShortcuts", msg, "oa(sa{sv})sa{sv}")
        session = self.session_of(GS, "BindShortcuts", handle, sender)
        self.check_options(GS, "BindShortcuts", options)
        if session.shortcuts:
            self.violation("GlobalShortcuts.BindShortcuts twice in one session")
        bound = []
        for shortcut_id, properties in shortcuts:
            for key, value in properties.items():
                if key not in SHORTCUT_KEYS or dbus_type(value) != SHORTCUT_KEYS[key]:
                    self.violation(f"GlobalShortcuts.BindShortcuts: shortcut '{shortcut_id}' has option '{key}' "
                                   f"of type '{dbus_type(value)}'")
            if not str(properties.get("description", "")):
                self.violation(f"GlobalShortcuts.BindShortcuts: shortcut '{shortcut_id}' has no description")
            session.shortcuts[str(shortcut_id)] = {k: str(v) for k, v in properties.items()}
            bound.append(dbus.Struct((shortcut_id, dbus.Dictionary(
                {"description": properties["description"],
                 "trigger_description": dbus.String(str(properties.get("preferred_trigger", "")))},
                signature="sv")), signature="sa{sv}"))
        self.log({"call": "BindShortcuts.shortcuts", "shortcuts": session.shortcuts})
        request, _ = self.open_request(GS, "BindShortcuts", options, sender,
                                       {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})
        return request

    @dbus.service.signal(GS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(GS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    # --- properties ---

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface in (RD, GS) and interface not in self.without and name == "version":
            return dbus.UInt32(1)
        if interface == RD and interface not in self.without and name == "AvailableDeviceTypes":
            return dbus.UInt32(7)
        raise dbus.exceptions.DBusException(f"No property {interface}.{name}",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface in (RD, GS) and interface not in self.without:
            return {"version": dbus.UInt32(1)}
        return dbus.Dictionary({}, signature="sv")


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/org/zuvo/PortalStandIn")
        self.portal = portal

    @dbus.service.method("org.zuvo.PortalStandIn", in_signature="s", out_signature="u")
    def Activate(self, shortcut_id):
        fired = 0
        for path, session in self.portal.sessions.items():
            if session.interface == GS and session.state != "closed" and shortcut_id in session.shortcuts:
                stamp = dbus.UInt64(GLib.get_monotonic_time() // 1000)
                self.portal.Activated(dbus.ObjectPath(path), shortcut_id, stamp, dbus.Dictionary({}, signature="sv"))
                self.portal.Deactivated(dbus.ObjectPath(path), shortcut_id, stamp, dbus.Dictionary({}, signature="sv"))
                fired += 1
        return fired

    # A key held down and let go later, as the portal tells a held shortcut: Activated at the press,
    # Deactivated at the release.
    def signal_all(self, shortcut_id, signal):
        fired = 0
        for path, session in self.portal.sessions.items():
            if session.interface == GS and session.state != "closed" and shortcut_id in session.shortcuts:
                stamp = dbus.UInt64(GLib.get_monotonic_time() // 1000)
                signal(dbus.ObjectPath(path), shortcut_id, stamp, dbus.Dictionary({}, signature="sv"))
                fired += 1
        return fired

    @dbus.service.method("org.zuvo.PortalStandIn", in_signature="s", out_signature="u")
    def Press(self, shortcut_id):
        return self.signal_all(shortcut_id, self.portal.Activated)

    @dbus.service.method("org.zuvo.PortalStandIn", in_signature="s", out_signature="u")
    def Release(self, shortcut_id):
        return self.signal_all(shortcut_id, self.portal.Deactivated)

    @dbus.service.method("org.zuvo.PortalStandIn", in_signature="", out_signature="")
    def CloseSessions(self):
        for session in self.portal.sessions.values():
            if session.state != "closed":
                session.state = "closed"
                session.Closed(dbus.Dictionary({}, signature="sv"))


def main():
    args = sys.argv[1:]
    log_path = args.pop(0)
    refuse, without = {}, set()
    while args:
        flag = args.pop(0)
        if flag == "--refuse":
            method, _, code = args.pop(0).partition(":")
            refuse[method] = int(code or 1)
        elif flag == "--without":
            without.add("org.freedesktop.portal." + args.pop(0))
        else:
            sys.exit(f"unknown argument {flag}")
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, log_path, refuse, without)
    control = Control(bus, portal)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, control


if __name__ == "__main__":
    main()
