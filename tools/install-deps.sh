#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test everything: only
# those missing, and the package lists are updated only then. Installing
# needs root (or sudo); without sudo, run this once as root and then the
# other scripts as the user with --no-install.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git mold
  libgtest-dev libgmock-dev
  libssl-dev openssl libgcrypt20-dev libcurl4-openssl-dev zlib1g-dev libarchive-dev libisal-dev
  libpcre3-dev libsqlite3-dev libexpat1-dev libpng-dev libpacparser-dev
  libpsl-dev libpsl5 publicsuffix
  nlohmann-json3-dev
  qtbase5-dev qtwebengine5-dev qtwayland5 qttranslations5-l10n xvfb xauth libxcb1-dev weston
  fonts-freefont-ttf fonts-dejavu-core fonts-liberation2
  python3 python3-cryptography python3-botan
  qpdf mupdf-tools poppler-utils hyperfine time unzip gnupg pigz
  libfile-mimeinfo-perl python3-aiosmtpd
  libresolv-wrapper libnss-wrapper
  xdg-utils
  x11-apps fonts-wqy-microhei
  e2fsprogs
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "tools/install-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and there is no sudo here: run 'bash tools/install-deps.sh' once as root," >&2
    echo "then run the scripts as this user with --no-install (bash tools/run-local.sh --no-install," >&2
    echo "bash tools/run-tests.sh --no-install)." >&2
    exit 1
  fi
  SUDO=(sudo)
fi
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
