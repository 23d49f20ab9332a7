#!/usr/bin/env bash
# Installs every missing build and test dependency from Debian's packages.
# Idempotent and quiet: when everything is present it touches nothing and needs no network.
set -euo pipefail

PACKAGES=(
  cmake ninja-build pkg-config g++ ccache mold
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev qtkeychain-qt6-dev qcoro-qt6-dev
  libsodium-dev libargon2-dev libssl-dev libsqlite3-dev nlohmann-json3-dev libqrencode-dev
  libx11-dev libxtst-dev libgl-dev
  xvfb xauth dbus gnome-keyring libsecret-1-0 dunst xclip xdotool imagemagick x11-apps
  tesseract-ocr tesseract-ocr-eng libtesseract-dev libleptonica-dev poppler-utils libzip-dev libpng-dev
  antiword catdoc unrtf
  woff2
  python3 python3-numpy
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Without --no-install-recommends qtkeychain pulls in a whole wallet manager.
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
bash "$(dirname "${BASH_SOURCE[0]}")/fetch-assets.sh"
