#!/usr/bin/python3
# A stand-in for the desktop keyring (the Secret Service, org.freedesktop.secrets) on a private
# session bus, for keyrings that are slow or broken the way real ones are when they wait for an
# unlock prompt or hang.
#
#   secret_service_stand_in.py LOG MODE DELAY [KEY=VALUE ...]
#
# MODE answer: every call is answered as the Secret Service does, DELAY seconds late; the entries
#              of service "zuvo" are the KEY=VALUE arguments.
# MODE fail:   every call is answered with an error, DELAY seconds late.
# MODE hang:   the name is owned but no call is ever answered (D-Bus gives up after its own time).
# Every call is appended to LOG as one line: the method, and the key a search is for.
# Prints "ready" once the name is owned.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

log_path, mode, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
secrets = dict(arg.split("=", 1) for arg in sys.argv[4:])

SERVICE = "org.freedesktop.Secret.Service"
PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
SESSION = ROOT + "/session/s1"


def item_path(key):
    return dbus.ObjectPath(ROOT + "/collection/login/" + "".join(c if c.isalnum() else "_" for c in key))


class Failed(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.Failed"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


def note(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def later(ok, err, answer):
    """Answers after DELAY: with answer() as the result, or with an error in fail mode."""
    def send():
        if mode == "fail":
            err(Failed("the keyring says no"))
        else:
            try:
                ok(*answer())
            except dbus.DBusException as e:
                err(e)
        return False
    GLib.timeout_add(int(delay * 1000), send)


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", async_callbacks=("ok", "err"))
    def OpenSession(self, algorithm, _input, ok, err):
        note("OpenSession " + algorithm)

        def answer():
            if algorithm != "plain":
                raise NotSupported("only plain")
            return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)
        later(ok, err, answer)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao", async_callbacks=("ok", "err"))
    def SearchItems(self, attributes, ok, err):
        key = str(attributes.get("user", ""))
        kind = str(attributes.get("type", ""))
        note("SearchItems " + key + " " + kind)
        found = key in secrets and str(attributes.get("server", "")) == "zuvo" and kind == "plaintext"
        later(ok, err, lambda: (dbus.Array([item_path(key)] if found else [], signature="o"),
                                dbus.Array([], signature="o")))

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}", async_callbacks=("ok", "err"))
    def GetSecrets(self, items, session, ok, err):
        note("GetSecrets")
        by_path = {item_path(k): v for k, v in secrets.items()}

        def answer():
            out = {}
            for path in items:
                if path in by_path:
                    out[path] = (dbus.ObjectPath(session), dbus.ByteArray(b""),
                                 dbus.ByteArray(by_path[path].encode()), "text/plain")
            return (dbus.Dictionary(out, signature="o(oayays)"),)
        later(ok, err, answer)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, interface, ok, err):
        note("GetAll " + interface)
        later(ok, err, lambda: (dbus.Dictionary({"Collections": dbus.Array([], signature="o")}, signature="sv"),))

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, interface, name, ok, err):
        note("Get " + name)
        later(ok, err, lambda: (dbus.Array([], signature="o", variant_level=1),))


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.secrets", bus)
if mode != "hang":
    Service(bus, ROOT)
print("ready", flush=True)
if mode == "hang":
    # No main loop: calls reach the process and are never read, let alone answered.
    import time
    while True:
        time.sleep(3600)
GLib.MainLoop().run()
