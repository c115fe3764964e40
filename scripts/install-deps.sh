#!/usr/bin/env bash
# Installs what building and testing vexlo-cli needs on Debian 12 (run as root).
# With the argument "dist", also what building and checking the portable executable and
# the Debian package needs (scripts/build-portable.sh, scripts/build-deb.sh, scripts/prove-*.sh).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libcli11-dev libcurl4-openssl-dev libzip-dev libssl-dev zlib1g-dev libisal-dev uuid-dev
  nlohmann-json3-dev libexpected-dev
  googletest libgtest-dev libgmock-dev
  zip p7zip-full python3 bash openssl
  zsh fish
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes; llvm-symbolizer for reports
  clang-14 libclang-rt-14-dev llvm-14
)
if [ "${1:-}" = dist ]; then
  packages+=(
    dpkg-dev autoconf automake libtool make nasm binutils file libc-ares-dev
    lintian mmdebstrap busybox-static
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
