#!/bin/sh
# Runs a program inside a D-Bus session of its own (start it with dbus-run-session) with a fresh
# GNOME keyring in a temporary home, unlocked with a throw-away password.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share"
printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
