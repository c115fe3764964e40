#!/usr/bin/env bash
# Release package download benchmark.
#
# Builds a release package (an incompressible image archive plus a few thousand small
# client and config files, packed with `7z a -tzip -mem=AES256`), serves it on
# 127.0.0.1 and times, alternately, several runs of
#   (a) download_bench: DownloadRelease, i.e. download + SHA-256 + extraction in one pass
#       over the body and one over the package, as `vexlo-cli install` does it;
#   (b) curl -o pkg.zip URL && sha256sum pkg.zip && 7z x -p... pkg.zip
# and reports the medians of wall-clock and CPU (user + system) time, the ratios a/b
# and the peak resident memory of (a).
#
# With STATIC_PREFIX set (the libcurl/libzip prefix of scripts/build-portable.sh, e.g.
# build-portable/prefix), a third contender (c), download_bench linked fully static as the
# portable executable is, runs right after each (a) run: paired runs of static against
# dynamic.
#
# Usage: bench/run.sh [package-size-MiB ...]      (default: 1024 2048)
# Environment: RUNS (runs per contender and size, default 3),
#              BUILD_TYPE (CMake build type of the drivers, default RelWithDebInfo),
#              STATIC_PREFIX (see above),
#              BENCH_DIR (scratch folder, default bench/out; needs about 4x the largest size free).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024 2048)
runs=${RUNS:-3}
build_type=${BUILD_TYPE:-RelWithDebInfo}
static_prefix=${STATIC_PREFIX:-}
[ -z "$static_prefix" ] || static_prefix=$(cd "$static_prefix" && pwd)
lock=${VEXLO_BUILD_LOCK:-/tmp/vexlo-build.lock}
work=${BENCH_DIR:-$here/out}
password='bench-Pw-0123456789-abcdefghij'  # 30 printable characters, like the real one
client_files=2000
config_files=1000

for tool in cmake ninja 7z curl sha256sum python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
mkdir -p "$work"
df -h "$work"

echo "== building download_bench ($build_type build)"
cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVEXLO_BUILD_BENCH=ON \
  -DVEXLO_BUILD_TESTS=OFF >/dev/null
flock "$lock" ninja -C "$work/build" download_bench >/dev/null
driver=$work/build/download_bench
if [ -n "$static_prefix" ]; then
  echo "== building the static download_bench ($build_type build, -static)"
  cmake -S "$repo" -B "$work/build-static" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVEXLO_BUILD_BENCH=ON \
    -DVEXLO_BUILD_TESTS=OFF -DVEXLO_STATIC=ON -DVEXLO_STATIC_PREFIX="$static_prefix" >/dev/null
  flock "$lock" ninja -C "$work/build-static" download_bench >/dev/null
  static_driver=$work/build-static/download_bench
fi

served=$work/served
bucket=$served/SelfHosted/vx-self-hosted
rm -rf "$served" "$work/port"
mkdir -p "$bucket"
python3 "$here/serve.py" "$served" "$work/port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$work/port")"

# make_package <size-MiB> <version>: writes the package into the bucket.
make_package() {
  local size=$1 version=$2 src=$work/src
  rm -rf "$src"
  mkdir -p "$src/images" "$src/compose"
  python3 - "$src" "$client_files" "$config_files" <<'PY'
import os, random, sys
root, clients, configs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(1)
for i in range(clients):  # client update files: half binary, half text
    d = os.path.join(root, "client", "app-%02d" % (i % 20))
    os.makedirs(d, exist_ok=True)
    size = rnd.randint(1024, 16384)
    data = os.urandom(size) if i % 2 else (("client file %d line\n" % i) * (size // 20)).encode()
    with open(os.path.join(d, "file-%04d.bin" % i), "wb") as f:
        f.write(data)
for i in range(configs):  # configuration files: text
    d = os.path.join(root, "config", "service-%02d" % (i % 25))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "setting-%04d.conf" % i), "w") as f:
        f.write("key_%d = value %d\n" % (i, i) * rnd.randint(20, 200))
for name in ("base", "minio", "postgres", "metrics", "traefik"):
    with open(os.path.join(root, "compose", name + "_compose.yaml"), "w") as f:
        f.write("services:\n  %s:\n    image: example/%s\n" % (name, name) * 20)
PY
  local small_mib
  small_mib=$(du -sm "$src" | cut -f1)
  head -c "$(( (size - small_mib) * 1024 * 1024 ))" /dev/urandom >"$src/images/vx-self-hosted_$version.tar"
  local pkg=$bucket/vx-self-hosted_$version.zip
  rm -f "$pkg"
  (cd "$src" && 7z a -tzip -mem=AES256 -p"$password" "$pkg" . >/dev/null)
  rm -rf "$src"
}

# User plus system seconds from a `/usr/bin/time -v` report.
cpu_seconds() { awk -F: '/User time|System time/ {t += $2} END {printf "%.2f\n", t}' "$1"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
now() { date +%s.%N; }

# time_driver <name> <driver>: one DownloadRelease run into $work/<name>; appends its wall
# and CPU seconds and its peak RSS to $work/<name>.times, .cpu and .rss.
time_driver() {
  local name=$1 exe=$2 t0 t1
  rm -rf "${work:?}/$name" && mkdir "$work/$name" && sync
  t0=$(now)
  VX_RELEASE_BASE_URL=$base VX_ZIP_PASSWORD=$password \
    /usr/bin/time -v -o "$work/$name.time" "$exe" "$version" "$sha" "$work/$name" >/dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc >>"$work/$name.times"
  cpu_seconds "$work/$name.time" >>"$work/$name.cpu"
  awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/$name.time" >>"$work/$name.rss"
}

results=$work/results.txt
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')  host: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "7z: $(7z i 2>/dev/null | grep -m1 7-Zip || true)"
  echo "curl: $(curl --version | head -1)"
  echo "runs per contender: $runs"
} | tee "$results"

for size in "${sizes[@]}"; do
  version="1.0.$size"
  echo "== building a $size MiB package"
  make_package "$size" "$version"
  pkg=$bucket/vx-self-hosted_$version.zip
  sha=$(sha256sum "$pkg" | cut -d' ' -f1)
  entries=$(7z l -slt "$pkg" | grep -c '^Path = ' || true)
  url="$base/SelfHosted/vx-self-hosted/vx-self-hosted_$version.zip"
  echo "package: $(du -m "$pkg" | cut -f1) MiB, $((entries - 1)) entries"

  : >"$work/a.times"; : >"$work/b.times"; : >"$work/a.cpu"; : >"$work/b.cpu"; : >"$work/a.rss"
  : >"$work/c.times"; : >"$work/c.cpu"; : >"$work/c.rss"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for run in $(seq "$runs"); do
    # (a), and the static (c) right before or after it, alternately.
    if [ -n "$static_prefix" ] && ((run % 2 == 0)); then time_driver c "$static_driver"; fi
    time_driver a "$driver"
    if [ -n "$static_prefix" ] && ((run % 2 == 1)); then time_driver c "$static_driver"; fi
    if [ -n "$static_prefix" ]; then
      printf 'run %d: c (static) %.2f s (cpu %.2f s, peak RSS %d KiB)\n' "$run" "$(tail -1 "$work/c.times")" \
        "$(tail -1 "$work/c.cpu")" "$(tail -1 "$work/c.rss")"
    fi

    rm -rf "$work/b" && mkdir "$work/b" && sync
    t0=$(now)
    (cd "$work/b" && PW=$password URL=$url /usr/bin/time -v -o "$work/b.time" sh -c \
      'curl -sS -o pkg.zip "$URL" && sha256sum pkg.zip >/dev/null && 7z x -p"$PW" -y pkg.zip >/dev/null')
    t1=$(now)
    echo "$t1 - $t0" | bc >>"$work/b.times"
    cpu_seconds "$work/b.time" >>"$work/b.cpu"
    printf 'run %d: a %.2f s (cpu %.2f s, peak RSS %d KiB), b %.2f s (cpu %.2f s)\n' "$run" \
      "$(tail -1 "$work/a.times")" "$(tail -1 "$work/a.cpu")" "$(tail -1 "$work/a.rss")" \
      "$(tail -1 "$work/b.times")" "$(tail -1 "$work/b.cpu")"
  done
  # Both contenders unpacked the same tree.
  diff -r -x "*.zip" "$work/a" "$work/b" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
  if [ -n "$static_prefix" ]; then
    diff -r "$work/a" "$work/c" >/dev/null || { echo "static driver extracted another tree" >&2; exit 1; }
    c=$(median <"$work/c.times")
    ccpu=$(median <"$work/c.cpu")
    a_med=$(median <"$work/a.times")
    acpu_med=$(median <"$work/a.cpu")
    printf 'size %5d MiB: static c wall %.2f s, cpu %.2f s, peak RSS %.1f MiB | c/a wall %.2f, cpu %.2f\n' \
      "$size" "$c" "$ccpu" "$(echo "$(sort -n "$work/c.rss" | tail -1) / 1024" | bc -l)" \
      "$(echo "$c / $a_med" | bc -l)" "$(echo "$ccpu / $acpu_med" | bc -l)" | tee -a "$results"
  fi

  a=$(median <"$work/a.times")
  b=$(median <"$work/b.times")
  acpu=$(median <"$work/a.cpu")
  bcpu=$(median <"$work/b.cpu")
  rss=$(sort -n "$work/a.rss" | tail -1)
  printf 'size %5d MiB (%d entries): wall a %.2f s, b %.2f s, ratio %.2f | cpu a %.2f s, b %.2f s, ratio %.2f | a peak RSS %.1f MiB\n' \
    "$size" "$((entries - 1))" "$a" "$b" "$(echo "$a / $b" | bc -l)" "$acpu" "$bcpu" "$(echo "$acpu / $bcpu" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)" | tee -a "$results"
  rm -rf "$work/a" "$work/b" "$work/c" "$pkg"
done
