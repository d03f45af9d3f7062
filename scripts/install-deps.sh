#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and generates the
# UTF-8 locales of the language table. Safe to run again: it does nothing when
# everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git lld
  gettext locales tzdata
  libwxgtk3.2-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libssl-dev openssl
  libfmt-dev
  libcurl4-openssl-dev libpacparser-dev libicu-dev nlohmann-json3-dev
  libudev-dev libpam0g-dev libcrypt-dev libsystemd-dev umockdev libumockdev-dev
  libnss-wrapper libpam-wrapper
  libarchive-dev libpugixml-dev libcminpack-dev
  libgsf-1-dev libcairo2-dev libpango1.0-dev libfontconfig-dev fonts-liberation2 fonts-dejavu-core
  libfreexl-dev python3-xlrd python3-xlwt poppler-utils qpdf libreoffice-calc-nogui
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpng-dev libjpeg62-turbo-dev
  xvfb xauth libx11-dev libxtst-dev libgtk-3-dev desktop-file-utils shared-mime-info
  python3
  xdotool xclip python3-pyatspi python3-cryptography at-spi2-core dbus-daemon imagemagick
)
locales_needed=(en_US ca_ES fr_FR de_DE es_ES tr_TR it_IT)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

have_locales=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
gen=()
for l in "${locales_needed[@]}"; do
  want=$(printf '%s.utf8' "$l" | tr 'A-Z' 'a-z')
  grep -qx "$want" <<<"$have_locales" || gen+=("$l")
done
if [ "${#gen[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  for l in "${gen[@]}"; do
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null || echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  $SUDO locale-gen
fi
