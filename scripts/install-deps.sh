#!/usr/bin/env bash
# Installs every Debian package Zuvo builds, runs and tests with. Idempotent: when everything is
# present it prints one line and changes nothing. Fails loudly when a package cannot be had.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config git ca-certificates
  # windows, widgets, images
  qt6-base-dev libgl-dev fonts-dejavu-core
  # store, JSON, HTTP, log channel
  libsqlite3-dev sqlite3 libsqlitecpp-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev openssl
  libspdlog-dev libfmt-dev
  # keyboard, wheel and hotkeys on X11
  libx11-dev libxtst-dev libxdo-dev
  # audio, offline speech recognition and synthesis
  portaudio19-dev libsndfile1-dev libasound2-dev libjack-jackd2-dev alsa-utils
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us pocketsphinx-testdata
  libespeak-ng-dev espeak-ng
  # the offline Whisper engine: matrix products and the FFT
  libopenblas-dev libfftw3-dev
  # its guard against repeated text measures how well the text compresses
  zlib1g-dev
  # tests and benchmarks (locales: a comma-decimal locale for the number-format tests; wamerican:
  # a dictionary of ordinary words for the voice-command tests)
  libgtest-dev libgmock-dev libbenchmark-dev locales wamerican
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64
  # end-to-end: a real X server, a window manager and real programs
  xvfb xauth openbox xdotool wmctrl xclip xterm x11-utils sox procps imagemagick
  # the menu entry and the Debian package, checked with the tools the desktop and Debian use
  desktop-file-utils appstream lintian
  # keys in the desktop keyring, and a keyring of its own for the tests
  qtkeychain-qt6-dev dbus-daemon gnome-keyring
  # Wayland: typing (wtype), the selection (wl-clipboard), the toolkit's Wayland platform; for the
  # end-to-end tests a headless compositor, a Wayland terminal and screenshots
  sway foot wtype wl-clipboard grim xwayland qt6-wayland dbus ydotool
  # the desktop portals (remote desktop, global shortcuts) over D-Bus with sd-bus; the tests' stand-in
  # portal is a python3-dbus program on a private bus
  libsystemd-dev python3-dbus python3-gi
  # end-to-end under the real desktops, headless: GNOME's compositor and KDE's, the portal with each
  # desktop's back end (KDE's needs Qt 5's Wayland platform), a GTK 4 window to type into, and the
  # accessibility bus to answer GNOME's remote-desktop dialog as a click would
  mutter kwin-wayland qtwayland5 xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-kde
  gir1.2-gtk-4.0 at-spi2-core gir1.2-atspi-2.0 libglib2.0-bin
)
# Kept out while the desktops come in: pipewire-alsa would send ALSA's default device, which the
# audio input uses, to a PipeWire daemon that no test runs.
KEEP_OUT=(pipewire-alsa pipewire-pulse pipewire-audio)

# The locale the number-format tests switch to, as a German desktop session would.
TEST_LOCALE="de_DE.UTF-8"
locale_present() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'
}
ensure_locale() {
  locale_present && return 0
  echo "install-deps: generating the locale $TEST_LOCALE"
  if [ -f /etc/locale.gen ] && grep -q "^# *$TEST_LOCALE UTF-8" /etc/locale.gen; then
    $SUDO sed -i "s/^# *$TEST_LOCALE UTF-8/$TEST_LOCALE UTF-8/" /etc/locale.gen
  elif ! grep -q "^$TEST_LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$TEST_LOCALE UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
  if ! locale_present; then
    echo "install-deps: ERROR: could not generate the locale $TEST_LOCALE" >&2
    exit 1
  fi
}

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  echo "install-deps: all ${#PACKAGES[@]} packages are present"
  exit 0
fi

echo "install-deps: installing ${#missing[@]} missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Refresh the package lists when they are absent or older than a day.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages' -mmin -1440 2>/dev/null | head -n 1)" ]; then
  $SUDO apt-get update
fi
keep_out=()
for p in "${KEEP_OUT[@]}"; do
  # Only what is not there already: one the user installed stays.
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || keep_out+=("$p-")
done
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}" "${keep_out[@]}"; then
  echo "install-deps: ERROR: could not install: ${missing[*]}" >&2
  exit 1
fi

still=()
for p in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
  echo "install-deps: ERROR: still missing after install: ${still[*]}" >&2
  exit 1
fi
ensure_locale
echo "install-deps: done"
