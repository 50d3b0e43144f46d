#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need, and the
# page-test npm packages. Idempotent: packages already present are not fetched again.
# Works as root or through sudo; non-interactive when CI is set (or stdin is not a terminal).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  # core libraries
  libsimdjson-dev nlohmann-json3-dev libcurl4-openssl-dev ca-certificates uuid-dev libbrotli-dev brotli
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev xdg-utils
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  xvfb xauth xdotool trayer jwm xcompmgr imagemagick x11-utils xserver-xephyr x11-xserver-utils
  chromium nodejs fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  apt_env=(env DEBIAN_FRONTEND=noninteractive)
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" "${apt_env[@]}" apt-get update -q
  "${sudo_cmd[@]}" "${apt_env[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm (the page tests drive Debian's chromium through playwright-core; never a downloaded browser)
if ! command -v npm >/dev/null 2>&1; then
  echo "npm not found: page tests need Node.js with npm" >&2
  exit 1
fi
if [ -f "$root/desktop/tests/page/package.json" ]; then
  (cd "$root/desktop/tests/page" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi) >/dev/null
fi
echo "dependencies ready"
