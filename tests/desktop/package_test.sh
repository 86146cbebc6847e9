#!/usr/bin/env bash
# `cpack -G DEB` in the build folder: the package installs into /usr, declares what it needs
# (also the libraries and data opened only at run time), passes lintian without an error, installs
# into a fresh root where zuvo-dictate starts, and is removed without leaving a file behind.
# Usage: package_test.sh BUILD_DIR
set -uo pipefail
build=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed" >&2
  exit 1
fi
deb=$(ls "$work"/out/zuvo_*.deb)

# Declared dependencies: those dpkg-shlibdeps finds in the programs, and those it cannot see.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libsqlite3-0 libxdo3 libportaudio2 libasound2 libjack-jackd2-0 \
              libsndfile1 libpocketsphinx3 pocketsphinx-en-us libespeak-ng1; do
  case ", $depends," in *", $needed"[\ ,]*) ;; *) fail "Depends lacks $needed" ;; esac
done
# Every dependency can be had on this system.
if ! apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  fail "apt cannot satisfy the package's dependencies"
fi

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

# Everything lies below /usr; the desktop's files where the desktop looks for them.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
grep -v '^usr/' "$work/contents" | grep . && fail "files outside /usr"
for path in usr/bin/zuvo usr/bin/zuvo-dictate usr/bin/zuvo-history usr/share/zuvo/zuvo_prompt.txt \
            usr/share/zuvo/icons/logo.png usr/share/applications/com.kestova.Zuvo.desktop \
            usr/share/metainfo/com.kestova.Zuvo.metainfo.xml usr/share/icons/hicolor/48x48/apps/zuvo.png \
            usr/share/icons/hicolor/256x256/apps/zuvo.png usr/share/doc/zuvo/copyright; do
  grep -qx "$path" "$work/contents" || fail "the package lacks /$path"
done

# Installed into a fresh root by dpkg itself (as root; otherwise unpacked), started, removed.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/tmp"
touch "$root/var/lib/dpkg/status"
with_dpkg=0
if [ "$(id -u)" -eq 0 ]; then
  with_dpkg=1
  dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
else
  dpkg-deb -x "$deb" "$root"
fi
mkdir -p "$work/home"
out=$(env HOME="$work/home" "$root/usr/bin/zuvo-dictate" --help 2>"$work/help.err")
status=$?
[ "$status" -eq 0 ] || { cat "$work/help.err" >&2; fail "zuvo-dictate --help ended with status $status"; }
case "$out" in *zuvo-dictate*) ;; *) fail "zuvo-dictate --help printed no usage: '$out'" ;; esac
[ -z "$(ls -A "$work/home")" ] || fail "zuvo-dictate --help left files in the home folder"
if [ "$with_dpkg" -eq 1 ]; then
  dpkg --root="$root" --force-script-chrootless --purge zuvo >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
  left=$(find "$root/usr" -mindepth 1 2>/dev/null)
  [ -z "$left" ] || fail "left after removal: $left"
  dpkg --root="$root" -s zuvo >/dev/null 2>&1 && fail "dpkg still knows zuvo after --purge"
fi

[ "$failures" -eq 0 ] && echo "package $(basename "$deb") built, installed, started and removed"
exit $((failures > 0))
