#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the sanitizers, seeds them and runs
# each for SECONDS (default 30). Usage: fuzz/run.sh [SECONDS] [TARGET...]
# A finding stops the run with the input saved as BUILD/artifacts/<target>-crash-*;
# replay it with BUILD/fuzz/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=${VEXLO_FUZZ_BUILD:-build-fuzz}
targets=("$@")
((${#targets[@]})) || targets=(zip_extract release_index config_json version env_reader)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DVEXLO_FUZZ=ON -DVEXLO_BUILD_TESTS=OFF ${VEXLO_FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"
./fuzz/make_corpus.sh "$build/seeds"
mkdir -p "$build/artifacts"

mkdir -p "$build/logs"
# Readable stack traces in reports.
if command -v llvm-symbolizer-14 >/dev/null; then export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-14); fi
for t in "${targets[@]}"; do
  # New inputs go to the corpus folder (kept between runs); the seeds are only read.
  mkdir -p "$build/corpus/$t"
  echo "== fuzz_$t: ${seconds} s"
  status=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$build/seeds/$t" >"$build/logs/$t.log" 2>&1 ||
    status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/logs/$t.log" || true
  if ((status != 0)); then
    tail -n 60 "$build/logs/$t.log"
    echo "fuzz_$t found a failure (exit status $status): input in $build/artifacts/, log in $build/logs/$t.log"
    exit 1
  fi
done
