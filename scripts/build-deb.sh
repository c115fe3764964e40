#!/usr/bin/env bash
# Builds the Debian package dist/vexlo-cli_<version>_amd64.deb: a Release build tree
# (build-deb) and `cpack -G DEB` (binary, completions, manual page, copyright and
# changelog; Depends computed from the binary by dpkg-shlibdeps).
#
# Usage: scripts/build-deb.sh [extra cmake arguments]
# Environment: VEXLO_BUILD_LOCK (default /tmp/vexlo-build.lock): the build runs under
# flock on it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build-deb
lock=${VEXLO_BUILD_LOCK:-/tmp/vexlo-build.lock}
command -v dpkg-shlibdeps >/dev/null || { echo "build-deb.sh: needs dpkg-dev (scripts/install-deps.sh dist)" >&2; exit 1; }

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF "$@" >/dev/null
flock "$lock" cmake --build "$build"
rm -f "$build"/vexlo-cli_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mkdir -p "$repo/dist"
rm -f "$repo"/dist/vexlo-cli_*.deb
cp "$build"/vexlo-cli_*_amd64.deb "$repo/dist/"
ls -l "$repo"/dist/vexlo-cli_*.deb
dpkg-deb --info "$repo"/dist/vexlo-cli_*.deb | sed -n '/Package:/,$p'
dpkg-deb --contents "$repo"/dist/vexlo-cli_*.deb
