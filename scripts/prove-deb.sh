#!/usr/bin/env bash
# Checks the Debian package (scripts/build-deb.sh): lintian finds no error and no
# warning, and in a fresh Debian 12 root made with
# mmdebstrap, `apt-get install ./vexlo-cli_*.deb` pulls in its dependencies,
# `vexlo-cli --version` runs from /usr/bin with completions and manual page in place,
# and `apt-get purge` leaves none of the package's files behind.
#
# Usage: scripts/prove-deb.sh [package]   (default: dist/vexlo-cli_*_amd64.deb)
# Needs root (mmdebstrap) and deb.debian.org.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "prove-deb: skipped (needs root for mmdebstrap)"
  exit 0
fi
deb=${1:-$(ls "$repo"/dist/vexlo-cli_*_amd64.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "prove-deb: no package (scripts/build-deb.sh builds it)" >&2; exit 1; }
for tool in lintian mmdebstrap; do
  command -v "$tool" >/dev/null || { echo "prove-deb: needs $tool (scripts/install-deps.sh dist)" >&2; exit 1; }
done
version=$(dpkg-deb -f "$deb" Version)

# Every tag is shown, down to information and pedantic ones (README.md explains those);
# an error or a warning fails.
echo "== lintian $(basename "$deb")"
lintian --display-level '>=pedantic' --fail-on error,warning "$deb" ||
  { echo "prove-deb: FAILED: lintian" >&2; exit 1; }
echo "ok - lintian: no errors, no warnings"

echo "== install, run and purge in a fresh Debian 12 root"
tmp=$(mktemp -d /tmp/vexlo-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cp "$deb" "$tmp/"
name=$(basename "$deb")
# Every step runs inside mmdebstrap's customize phase; the root itself is thrown away.
cat >"$tmp/check.sh" <<EOF
#!/bin/sh
set -eu
cd /tmp
apt-get install -y -qq ./$name </dev/null >/tmp/apt-install.log 2>&1 || { cat /tmp/apt-install.log; exit 1; }
out=\$(/usr/bin/vexlo-cli --version)
echo "\$out"
case "\$out" in "vexlo-cli version $version, commit: "*) ;; *) echo "unexpected --version output" >&2; exit 1 ;; esac
for f in /usr/bin/vexlo-cli /usr/share/bash-completion/completions/vexlo-cli \\
         /usr/share/zsh/vendor-completions/_vexlo-cli /usr/share/fish/vendor_completions.d/vexlo-cli.fish \\
         /usr/share/man/man1/vexlo-cli.1.gz /usr/share/doc/vexlo-cli/copyright /usr/share/doc/vexlo-cli/changelog.gz; do
  [ -s "\$f" ] || { echo "missing after install: \$f" >&2; exit 1; }
done
bash -c '. /usr/share/bash-completion/completions/vexlo-cli && complete -p vexlo-cli' >/dev/null ||
  { echo "the bash completion does not load" >&2; exit 1; }
dpkg -L vexlo-cli | sort >/tmp/files.txt
apt-get purge -y -qq vexlo-cli </dev/null >/tmp/apt-purge.log 2>&1 || { cat /tmp/apt-purge.log; exit 1; }
if dpkg-query -W -f='\${Status}' vexlo-cli 2>/dev/null | grep -q installed; then echo "still installed" >&2; exit 1; fi
left=0
while read -r f; do
  # Folders other packages share may stay; no file of the package may.
  if [ -e "\$f" ] && [ ! -d "\$f" ]; then echo "left after purge: \$f" >&2; left=1; fi
done </tmp/files.txt
[ \$left = 0 ]
[ ! -e /usr/share/doc/vexlo-cli ] || { echo "left after purge: /usr/share/doc/vexlo-cli" >&2; exit 1; }
echo "installed, ran and purged cleanly"
EOF
chmod 755 "$tmp/check.sh"
start=$(date +%s)
mmdebstrap --quiet --variant=apt --mode=root \
  --customize-hook="copy-in $tmp/$name $tmp/check.sh /tmp" \
  --customize-hook='chroot "$1" /tmp/check.sh' \
  bookworm /dev/null http://deb.debian.org/debian ||
  { echo "prove-deb: FAILED: install test in a fresh Debian 12 root" >&2; exit 1; }
echo "ok - apt-get install, vexlo-cli --version, apt-get purge in a fresh Debian 12 root ($(($(date +%s) - start)) s)"
echo "prove-deb: 2 passed, 0 failed"
