#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the application.
# Idempotent: packages already present are skipped, and apt is only touched when
# something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev
  libglib2.0-dev libwxgtk3.2-dev libwxgtk-webview3.2-dev
  xvfb xauth dbus dbus-x11 xdotool x11-utils imagemagick webp
  chromium nodejs npm
  libwebkit2gtk-4.0-dev
  libsecp256k1-dev
  python3-mnemonic
  libsimdjson-dev
  jq
  clang-format
  minisign
  stress-ng
)

# One question to dpkg for all of them: `make build` asks it every time.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { sub(/:.*/, "", $1); printf "%s ", $1 }')"
missing=()
for p in "${PACKAGES[@]}"; do
  if [[ "$installed" != *" $p "* ]]; then
    # nodejs/npm may come from elsewhere than Debian: a working binary is enough.
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "[install-deps] installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f web/package.json ]; then
  stamp=web/node_modules/.install-stamp
  if [ ! -f "$stamp" ] || [ web/package-lock.json -nt "$stamp" ]; then
    echo "[install-deps] npm ci in web/"
    (cd web && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
fi
