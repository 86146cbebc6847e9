#!/usr/bin/env bash
# The menu entry, its icon and the AppStream description: valid for the desktop's own tools, and
# the entry's StartupWMClass is the class the real window has, so that docks and task bars put
# the running Zuvo under its menu entry. Usage: desktop_entry_test.sh SOURCE_DIR ZUVO_EXE
set -uo pipefail
src=$1/desktop
exe=$2
id=com.kestova.Zuvo
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

desktop-file-validate "$src/$id.desktop" || fail "desktop-file-validate rejects $id.desktop"
appstreamcli validate --no-net "$src/$id.metainfo.xml" || fail "appstreamcli rejects $id.metainfo.xml"

key() { sed -n "s/^$1=//p" "$src/$id.desktop"; }
[ "$(key Exec)" = zuvo ] || fail "Exec is '$(key Exec)', not zuvo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$src/$id.metainfo.xml" ||
  fail "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$src/$id.metainfo.xml" || fail "the metainfo's id is not $id"

# Every size the theme is asked for exists, and each picture is the size its folder says.
icon=$(key Icon)
for size in 16 22 24 32 48 64 128 256 512; do
  file=$src/icons/hicolor/${size}x${size}/apps/$icon.png
  if [ ! -f "$file" ]; then
    fail "no $size px icon ($file)"
    continue
  fi
  got=$(identify -format '%wx%h' "$file")
  [ "$got" = "${size}x${size}" ] || fail "$file is $got"
done

# The class of the window the program really opens.
work=$(mktemp -d)
cleanup() {
  [ -n "${zuvo_pid:-}" ] && kill "$zuvo_pid" 2>/dev/null && wait "$zuvo_pid" 2>/dev/null
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null && wait "$x_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/run" "$work/bin"
chmod 700 "$work/run"
# A copy of its own: a development run keeps its files beside the executable.
cp "$exe" "$work/bin/zuvo"
cp -r "$(dirname "$exe")/icons" "$(dirname "$exe")/zuvo_prompt.txt" "$work/bin/"
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
display=:$(head -n 1 "$work/displayfd")
env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  ASAN_OPTIONS=detect_leaks=0 "$work/bin/zuvo" >"$work/zuvo.log" 2>&1 &
zuvo_pid=$!
class=
for _ in $(seq 600); do
  for w in $(DISPLAY=$display xdotool search --onlyvisible --pid "$zuvo_pid" 2>/dev/null); do
    class=$(DISPLAY=$display xprop -id "$w" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
    [ -n "$class" ] && break 2
  done
  kill -0 "$zuvo_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$class" ]; then
  fail "no window of zuvo showed a class; its output:"
  cat "$work/zuvo.log" >&2
elif [ "$class" != "$(key StartupWMClass)" ]; then
  fail "the window's class is '$class' but the entry's StartupWMClass is '$(key StartupWMClass)'"
fi

[ "$failures" -eq 0 ] && echo "desktop entry, metainfo, icons and window class agree"
exit $((failures > 0))
