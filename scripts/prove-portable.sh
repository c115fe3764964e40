#!/usr/bin/env bash
# Proves that the portable executable runs on its own: in a chroot folder holding only
# the executable, a CA bundle, /etc/hosts, /etc/resolv.conf, /dev/null and a stand-in
# docker (a shell script run by a static busybox), it prints its version, installs a
# stack and updates it from a loopback release bucket (tests/e2e/bucket_server.py,
# outside the chroot, same network), and talks HTTPS with certificate checks.
#
# Usage: scripts/prove-portable.sh [executable]   (default: dist/vx-self-hosted-cli-linux-amd64)
# Needs root (chroot, mknod), python3, 7z, openssl and busybox-static (installed when missing).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$repo/dist/vx-self-hosted-cli-linux-amd64}
if [ "$(id -u)" != 0 ]; then
  echo "prove-portable: skipped (needs root for chroot)"
  exit 0
fi
[ -x "$exe" ] || { echo "prove-portable: $exe not found (scripts/build-portable.sh builds it)" >&2; exit 1; }
if [ -f "$exe.sha256" ]; then (cd "$(dirname "$exe")" && sha256sum --quiet -c "$(basename "$exe").sha256"); fi
if ! dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q "install ok installed"; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends busybox-static </dev/null >/dev/null
fi

tmp=$(mktemp -d /tmp/vexlo-portable-XXXXXX)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "prove-portable: FAILED: $*" >&2
  exit 1
}
checks=0
pass() {
  checks=$((checks + 1))
  echo "ok - $*"
}

# The chroot.
chroot=$(command -v chroot)
root=$tmp/root
mkdir -p "$root"/{bin,etc/ssl/certs,dev,root,srv,state}
cp "$exe" "$root/bin/vexlo-cli"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
printf 'nameserver 127.0.0.1\n' >"$root/etc/resolv.conf"
mknod -m 666 "$root/dev/null" c 1 3
cp /bin/busybox "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
ln -s busybox "$root/bin/cat"
# Stand-in docker: answers what install and update ask, logs every call.
cat >"$root/bin/docker" <<'EOF'
#!/bin/sh
echo "docker $*" >>/state/calls.log
case "$1" in
  version) echo 24.0.7 ;;
  load)
    [ -f "$3" ] || { echo "open $3: no such file or directory" >&2; exit 1; }
    echo "Loaded image: vx-self-hosted:latest" ;;
  ps) ;;
  stop|rm) echo vx_backend ;;
  compose)
    shift
    files= verb=
    while [ $# -gt 0 ]; do
      if [ "$1" = -f ]; then files="$files $2"; shift 2; continue; fi
      [ -n "$verb" ] || verb=$1
      shift
    done
    case "$verb" in
      version) echo "Docker Compose version 2.20.3" ;;
      config) echo "name: compose"; cat $files ;;
      ps) ;;
      up|stop|down) echo "compose $verb done" ;;
      *) exit 1 ;;
    esac ;;
  *) exit 1 ;;
esac
EOF
chmod 755 "$root/bin/docker"

# The release bucket, outside the chroot.
bucket=$tmp/bucket
mkdir -p "$bucket/SelfHosted/vx-self-hosted" "$bucket/SelfHosted/vx-self-hosted-cli"
password='portable-Proof-Passw0rd-for-pk'
python3 "$repo/tests/e2e/bucket_server.py" "$bucket" >"$tmp/port" &
server=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(head -1 "$tmp/port")
[ -n "$port" ] || fail "bucket server did not start"

version_line=$(env -i "$chroot" "$root" /bin/vexlo-cli --version)
[[ "$version_line" =~ ^vexlo-cli\ version\ ([0-9][^,]*),\ commit:\ .+$ ]] || fail "--version printed: $version_line"
pass "--version in the chroot: $version_line"
tool_version=${BASH_REMATCH[1]}
printf '{"entries":[{"version":"%s","changelog":"this release"}]}' "$tool_version" \
  >"$bucket/SelfHosted/vx-self-hosted-cli/RELEASES"

entries=
# publish <version>: packs the release fixture with an image archive of the version,
# AES-256 encrypted as real releases are, and lists it as the latest release.
publish() {
  local v=$1 tree=$tmp/pkg-$1 zip=$bucket/SelfHosted/vx-self-hosted/vx-self-hosted_$1.zip
  cp -r "$repo/tests/fixtures/release" "$tree"
  echo "image archive of backend $v" >"$tree/images/vx-self-hosted_$v.tar"
  (cd "$tree" && 7z a -bso0 -bsp0 -tzip -mem=AES256 -p"$password" "$zip" . >/dev/null)
  local hash
  hash=$(sha256sum "$zip" | cut -d' ' -f1)
  entries="${entries:+$entries,}{\"pgk\":\"$v\",\"client\":\"1.11.0\",\"backend\":\"$v\",\"config\":\"$v\",\"changelog\":\"release $v\",\"hash\":\"$hash\"}"
  printf '{"entries":[%s]}' "$entries" >"$bucket/SelfHosted/vx-self-hosted/RELEASES"
}

# run <base-url> <args...>: the executable in the chroot, with a bare environment.
run() {
  local base=$1
  shift
  timeout 120 env -i PATH=/bin HOME=/root USER=root LANG=C VX_RELEASE_BASE_URL="$base" \
    VX_ZIP_PASSWORD="$password" VX_NON-INTERACTIVE=true ${EXTRA_ENV:-} "$chroot" "$root" /bin/vexlo-cli "$@" 2>&1
}
env_value() { grep "^$1=" "$root/srv/vexlo/.env" | cut -d= -f2-; }

# Install, with the bucket named through /etc/hosts (c-ares reads it; no NSS).
publish 1.0.0
out=$(run "http://localhost:$port" install --install_dir /srv/vexlo --domain vx.example.com --metrics) ||
  fail "install exited $?: $out"
grep -q "^Installation complete.$" <<<"$out" || fail "install printed: $out"
grep -q '"pgk":"1.0.0"' "$root/srv/vexlo/config.json" || fail "config.json: $(cat "$root/srv/vexlo/config.json")"
[ "$(env_value DOMAIN_NAME)" = vx.example.com ] || fail ".env: no DOMAIN_NAME=vx.example.com"
[ "$(env_value KEYCLOAK_PASSWORD | wc -c)" = 17 ] || fail ".env: no 16-character KEYCLOAK_PASSWORD"
[ "$(env_value GRAFANA_USER_ID):$(env_value GRAFANA_GROUP_ID)" = 0:0 ] || fail ".env: Grafana ids are not 0:0"
grep -q "^docker load -i /srv/vexlo/vx_tmp[0-9]*/images/vx-self-hosted_1.0.0.tar$" "$root/state/calls.log" ||
  fail "no docker load of the 1.0.0 image: $(cat "$root/state/calls.log")"
pass "install in the chroot (release 1.0.0 over http://localhost, secrets and user ids, image loaded)"
env_before=$(sha256sum "$root/srv/vexlo/.env")

# Update to a newer release.
: >"$root/state/calls.log"
publish 1.1.0
out=$(run "http://127.0.0.1:$port" update --install_dir /srv/vexlo) || fail "update exited $?: $out"
grep -q "^Update complete.$" <<<"$out" || fail "update printed: $out"
grep -q '"pgk":"1.1.0","client":"1.11.0","backend":"1.1.0"' "$root/srv/vexlo/config.json" ||
  fail "config.json after update: $(cat "$root/srv/vexlo/config.json")"
[ "$(sha256sum "$root/srv/vexlo/.env")" = "$env_before" ] || fail "update changed .env"
grep -q "^docker load -i .*/images/vx-self-hosted_1.1.0.tar$" "$root/state/calls.log" ||
  fail "no docker load of the 1.1.0 image: $(cat "$root/state/calls.log")"
ls "$root/srv/vexlo" | grep -q vx_tmp && fail "update left its download folder"
pass "update in the chroot (1.0.0 -> 1.1.0, .env untouched, new image loaded)"

# HTTPS: a bucket with a certificate for 127.0.0.1. Trusted through SSL_CERT_FILE it
# answers; with only the system CA bundle the certificate is refused.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
cp "$tmp/cert.pem" "$root/etc/bucket-cert.pem"
python3 "$repo/tests/e2e/bucket_server.py" "$bucket" --tls "$tmp/cert.pem" "$tmp/key.pem" >"$tmp/tls-port" &
tls_server=$!
for _ in $(seq 100); do [ -s "$tmp/tls-port" ] && break; sleep 0.1; done
tls_port=$(head -1 "$tmp/tls-port")
out=$(EXTRA_ENV=SSL_CERT_FILE=/etc/bucket-cert.pem run "https://127.0.0.1:$tls_port" check_update \
  --install_dir /srv/vexlo) || { kill $tls_server; fail "check_update over HTTPS exited $?: $out"; }
grep -q "^No newer release available$" <<<"$out" || { kill $tls_server; fail "check_update printed: $out"; }
set +e
out=$(run "https://127.0.0.1:$tls_port" check_update --install_dir /srv/vexlo)
code=$?
set -e
kill $tls_server
[ $code = 1 ] && grep -qi "certificate" <<<"$out" || fail "an untrusted certificate gave exit $code: $out"
pass "HTTPS in the chroot (trusted certificate answers; untrusted: $(tail -1 <<<"$out"))"

# No account database in the chroot (a static glibc cannot load NSS modules anyway):
# the metrics stack needs the user's ids, which come from USER/HOME and the process
# then; without them install says so and writes no .env.
set +e
out=$(timeout 120 env -i PATH=/bin VX_RELEASE_BASE_URL="http://127.0.0.1:$port" VX_ZIP_PASSWORD="$password" \
  VX_NON-INTERACTIVE=true "$chroot" "$root" /bin/vexlo-cli install --install_dir /srv/second \
  --domain vx.example.com --metrics 2>&1)
code=$?
set -e
[ $code = 1 ] && grep -q "cannot look up the current user's ids" <<<"$out" ||
  fail "install without an account entry, USER or HOME gave exit $code: $out"
[ ! -e "$root/srv/second/.env" ] || fail "install without user ids wrote .env"
pass "no account entry and no USER/HOME: $(tail -1 <<<"$out")"

# With an /etc/passwd entry the static executable finds the account itself (glibc's
# built-in "files" lookup), without USER or HOME.
grep '^root:' /etc/passwd >"$root/etc/passwd"
out=$(timeout 120 env -i PATH=/bin VX_RELEASE_BASE_URL="http://127.0.0.1:$port" VX_ZIP_PASSWORD="$password" \
  VX_NON-INTERACTIVE=true "$chroot" "$root" /bin/vexlo-cli install --install_dir /srv/third \
  --domain vx.example.com --metrics 2>&1) || fail "install with /etc/passwd, without USER/HOME exited $?: $out"
grep -q "^GRAFANA_USER_ID=0$" "$root/srv/third/.env" || fail "install with /etc/passwd: no GRAFANA_USER_ID=0"
rm "$root/etc/passwd"
pass "an /etc/passwd entry and no USER/HOME: install finds the user's ids"

echo "prove-portable: $checks passed, 0 failed"
