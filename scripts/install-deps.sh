#!/usr/bin/env bash
# Installs what building and testing vexlo-cli needs on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libcli11-dev libcurl4-openssl-dev libzip-dev libssl-dev zlib1g-dev uuid-dev
  nlohmann-json3-dev libexpected-dev
  googletest libgtest-dev libgmock-dev
  zip p7zip-full python3 bash openssl
  zsh fish
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
