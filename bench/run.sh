#!/usr/bin/env bash
# Benchmark of `vexlo-cli install` and `vexlo-cli update` against the shell pipeline
#   curl -o pkg.zip URL && sha256sum pkg.zip && 7z x -p... pkg.zip
# on the same WinZip AES-256 package from the same loopback bucket (127.0.0.1, HTTP and
# HTTPS with a throw-away certificate trusted through SSL_CERT_FILE / --cacert).
#
# Scenarios (package, scheme, command):
#   stored     an incompressible image of SIZE MiB, stored (7z -mx0)     HTTP   install
#   deflated   a tar stream of system files of SIZE MiB, deflated (-mx1)  HTTP   install
#   small      3,000 small files (about 23 MiB), deflated                 HTTP   install
#   https      the stored package                                         HTTPS  install
#   update     the stored package as a newer release                      HTTP   update
#   fixed      the bare release tree (a few KiB): the fixed cost of a run HTTP   install
# Runs of the tool (a) and the pipeline (b) alternate (who goes first too), each into an
# empty folder after the outputs of both are removed (see settle); medians of wall time,
# CPU time (user + system, children included), and the highest peak resident set size
# of (a) reported by GNU time.
#
# Usage: bench/run.sh [SIZE-MiB]          (default 1024)
# Environment: RUNS (runs per contender and scenario, default 3), SCENARIOS (default
#   "fixed stored deflated small https update"), BENCH_DIR (scratch, default bench/out;
#   needs about 5x SIZE free), PROFILE=1 (one more run of the tool per scenario under
#   `perf record`; the top symbols go to BENCH_DIR/profile-<scenario>.txt), SETTLE
#   (seconds of pause before each run, default 2).
# The stand-in docker is bench/standin-docker.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
size=${1:-1024}
runs=${RUNS:-3}
scenarios=${SCENARIOS:-"fixed stored deflated small https update"}
work=${BENCH_DIR:-$here/out}
password='bench-Pw-0123456789-abcdefghij'  # 30 printable characters, like the real one
cli_version=1.1.0

for tool in cmake ninja 7z curl sha256sum python3 openssl tar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
mkdir -p "$work"

echo "== building vexlo-cli (RelWithDebInfo)"
cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_BUILD_TESTS=OFF \
  -DVEXLO_CLI_VERSION=$cli_version >/dev/null
ninja -C "$work/build" vexlo-cli >/dev/null
cli=$work/build/vexlo-cli

# Stand-in docker on PATH, ahead of the system folders.
mkdir -p "$work/bin"
cp "$here/standin-docker.sh" "$work/bin/docker"
export PATH="$work/bin:/usr/bin:/bin"

# A throw-away certificate for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

bucket=$work/bucket
stack=$bucket/SelfHosted/vx-self-hosted
rm -rf "$bucket" "$work/port" "$work/tls-port"
mkdir -p "$stack" "$bucket/SelfHosted/vx-self-hosted-cli"
echo "{\"entries\":[{\"version\":\"$cli_version\",\"changelog\":\"bench\"}]}" \
  >"$bucket/SelfHosted/vx-self-hosted-cli/RELEASES"
python3 "$here/serve.py" "$bucket" "$work/port" &
server=$!
python3 "$here/serve.py" "$bucket" "$work/tls-port" --tls "$work/cert.pem" "$work/key.pem" &
tls_server=$!
trap 'kill $server $tls_server 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && [ -s "$work/tls-port" ] && break; sleep 0.1; done
http_base="http://127.0.0.1:$(cat "$work/port")"
https_base="https://127.0.0.1:$(cat "$work/tls-port")"

# make_package <kind> <version> <backend>: the release tree with the kind's payload,
# packed into the bucket as vx-self-hosted_<version>.zip.
make_package() {
  local kind=$1 version=$2 backend=$3 tree=$work/tree level=-mx5
  rm -rf "$tree"
  cp -r "$repo/tests/fixtures/release" "$tree"
  local image=$tree/images/vx-self-hosted_$backend.tar
  case $kind in
    bare) echo "image $backend" >"$image" ;;
    stored)
      head -c "$((size * 1024 * 1024))" /dev/urandom >"$image"
      level=-mx0 ;;
    deflated)
      # Like an image's layers: a tar stream of system files.
      (tar -cf - -C /usr lib share include 2>/dev/null || true) | head -c "$((size * 1024 * 1024))" >"$image"
      level=-mx1 ;;
    small)
      echo "image $backend" >"$image"
      python3 - "$tree/client" <<'PY'
import os, random, sys
root, rnd = sys.argv[1], random.Random(1)
for i in range(3000):  # client files: half binary, half text, 1-15 KiB
    d = os.path.join(root, "app-%02d" % (i % 30))
    os.makedirs(d, exist_ok=True)
    n = rnd.randint(1024, 15 * 1024)
    data = os.urandom(n) if i % 2 else (("client file %d line %d\n" % (i, n)) * (n // 24 + 1))[:n].encode()
    with open(os.path.join(d, "file-%04d.bin" % i), "wb") as f:
        f.write(data)
PY
      ;;
  esac
  rm -f "$stack/vx-self-hosted_$version.zip"
  (cd "$tree" && 7z a -tzip -mem=AES256 $level -p"$password" "$stack/vx-self-hosted_$version.zip" . >/dev/null)
  rm -rf "$tree"
}

# index_entry <version> <backend>
index_entry() {
  local sha
  sha=$(sha256sum "$stack/vx-self-hosted_$1.zip" | cut -d' ' -f1)
  printf '{"pgk":"%s","client":"1.0.0","backend":"%s","config":"1.0.0","changelog":"bench","hash":"%s"}' \
    "$1" "$2" "$sha"
}

cpu_seconds() { awk -F: '/User time|System time/ {t += $2} END {printf "%.2f\n", t}' "$1"; }
peak_kib() { awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$1"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
now() { date +%s.%N; }

# On the development machine (a guest whose memory the hypervisor takes back once freed)
# touching memory again costs several times more a few seconds after it was freed than
# right away: 1 GiB written into the page cache took 0.2 s at once and 0.6-2.2 s 5-30 s
# later. So each run starts the same way for both contenders: the outputs of both
# removed, a `sync`, a pause of SETTLE seconds (default 2); and the order alternates.
settle() {
  sync
  sleep "${SETTLE:-2}"
}

results=$work/results.md
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "7z: $(7z i 2>/dev/null | grep -m1 7-Zip || true); curl: $(curl --version | head -1 | cut -d' ' -f1-2,5)"
  echo "size $size MiB, $runs runs per contender"
  echo
  echo "| scenario | command, payload, scheme | package | entries | (a) wall | (b) wall | a/b wall | (a) CPU | (b) CPU | (a) peak RSS | load avg |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
} | tee "$results"

# Installed stack at an older release, the starting point of every update run.
base_ready=
prepare_update_base() {
  [ -n "$base_ready" ] && return
  make_package bare 1.0.0 1.0.0
  echo "{\"entries\":[$(index_entry 1.0.0 1.0.0)]}" >"$stack/RELEASES"
  rm -rf "$work/update-base"
  VX_RELEASE_BASE_URL=$http_base VX_ZIP_PASSWORD=$password \
    "$cli" install --install_dir "$work/update-base" --domain vx.example --non-interactive >"$work/base.log" ||
    { cat "$work/base.log"; exit 1; }
  base_ready=1
}

for scenario in $scenarios; do
  base=$http_base curl_tls=() command=install kind=$scenario version=2.0.$RANDOM
  case $scenario in
    fixed) kind=bare ;;
    https) kind=stored base=$https_base curl_tls=(--cacert "$work/cert.pem") ;;
    update) kind=stored command=update ;;
  esac
  echo "== $scenario: building a $kind package"
  if [ "$command" = update ]; then
    prepare_update_base
    make_package "$kind" "$version" 2.0.0
    echo "{\"entries\":[$(index_entry 1.0.0 1.0.0),$(index_entry "$version" 2.0.0)]}" >"$stack/RELEASES"
  else
    make_package "$kind" "$version" 2.0.0
    echo "{\"entries\":[$(index_entry "$version" 2.0.0)]}" >"$stack/RELEASES"
  fi
  pkg=$stack/vx-self-hosted_$version.zip
  mib=$(du -m "$pkg" | cut -f1)
  entries=$(7z l -slt -p"$password" "$pkg" | grep -c '^Path = ' || true)
  entries=$((entries - 1))
  url="$base/SelfHosted/vx-self-hosted/vx-self-hosted_$version.zip"

  : >"$work/a.wall"; : >"$work/b.wall"; : >"$work/a.cpu"; : >"$work/b.cpu"; : >"$work/a.rss"
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  run_a() {
    rm -rf "$work/a" "$work/b"
    [ "$command" = update ] && cp -a "$work/update-base" "$work/a"
    settle
    local t0 t1
    t0=$(now)
    SSL_CERT_FILE=$work/cert.pem VX_RELEASE_BASE_URL=$base VX_ZIP_PASSWORD=$password \
      /usr/bin/time -v -o "$work/a.time" "$cli" "$command" --install_dir "$work/a" \
      $([ "$command" = install ] && echo --domain vx.example) --non-interactive >"$work/a.log" ||
      { cat "$work/a.log"; exit 1; }
    t1=$(now)
    echo "$t1 - $t0" | bc >>"$work/a.wall"
    cpu_seconds "$work/a.time" >>"$work/a.cpu"
    peak_kib "$work/a.time" >>"$work/a.rss"
  }
  run_b() {
    rm -rf "$work/a" "$work/b" && mkdir "$work/b"
    settle
    local t0 t1
    t0=$(now)
    (cd "$work/b" && PW=$password URL=$url /usr/bin/time -v -o "$work/b.time" sh -c \
      'curl -sS "$@" -o pkg.zip "$URL" && sha256sum pkg.zip >/dev/null && 7z x -p"$PW" -y pkg.zip >/dev/null' \
      sh "${curl_tls[@]}")
    t1=$(now)
    echo "$t1 - $t0" | bc >>"$work/b.wall"
    cpu_seconds "$work/b.time" >>"$work/b.cpu"
  }
  for run in $(seq "$runs"); do
    # Whoever goes first alternates.
    if [ $((run % 2)) = 1 ]; then run_a && run_b; else run_b && run_a; fi
    printf '  run %d: a %.2f s (cpu %.2f s, peak RSS %d KiB), b %.2f s (cpu %.2f s)\n' "$run" \
      "$(tail -1 "$work/a.wall")" "$(tail -1 "$work/a.cpu")" "$(tail -1 "$work/a.rss")" \
      "$(tail -1 "$work/b.wall")" "$(tail -1 "$work/b.cpu")"
  done
  if [ "${PROFILE:-}" = 1 ]; then
    rm -rf "$work/a" "$work/b"
    [ "$command" = update ] && cp -a "$work/update-base" "$work/a"
    settle
    SSL_CERT_FILE=$work/cert.pem VX_RELEASE_BASE_URL=$base VX_ZIP_PASSWORD=$password \
      perf record -q -F 999 -o "$work/perf.data" "$cli" "$command" --install_dir "$work/a" \
      $([ "$command" = install ] && echo --domain vx.example) --non-interactive >/dev/null 2>&1
    perf report -q -i "$work/perf.data" --no-children --sort dso,symbol >"$work/perf.txt" 2>/dev/null || true
    head -25 "$work/perf.txt" >"$work/profile-$scenario.txt"
  fi
  a=$(median <"$work/a.wall"); b=$(median <"$work/b.wall")
  acpu=$(median <"$work/a.cpu"); bcpu=$(median <"$work/b.cpu")
  rss=$(sort -n "$work/a.rss" | tail -1)
  label="$command, ${kind}"
  [ "$scenario" = https ] && label="$label, HTTPS" || label="$label, HTTP"
  printf '| %s | %s | %d MiB | %d | %.2f s | %.2f s | **%.2f** | %.2f s | %.2f s | %.1f MiB | %s |\n' \
    "$scenario" "$label" "$mib" "$entries" "$a" "$b" "$(echo "$a / $b" | bc -l)" "$acpu" "$bcpu" \
    "$(echo "$rss / 1024" | bc -l)" "$load_before" | tee -a "$results"
  rm -rf "$work/a" "$work/b" "$pkg"
done
