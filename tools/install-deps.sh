#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test everything.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS=(
  build-essential cmake ninja-build pkg-config git mold
  libgtest-dev libgmock-dev
  libssl-dev openssl libgcrypt20-dev libcurl4-openssl-dev zlib1g-dev libarchive-dev libisal-dev
  libpcre3-dev libsqlite3-dev libexpat1-dev libpng-dev libpacparser-dev
  nlohmann-json3-dev
  qtbase5-dev qtwebengine5-dev xvfb xauth libxcb1-dev
  fonts-freefont-ttf fonts-dejavu-core fonts-liberation2
  python3 python3-cryptography python3-botan
  qpdf mupdf-tools poppler-utils hyperfine time unzip gnupg pigz
  libfile-mimeinfo-perl python3-aiosmtpd
  libresolv-wrapper libnss-wrapper
  x11-apps fonts-wqy-microhei
)
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PKGS[@]}" >/dev/null
