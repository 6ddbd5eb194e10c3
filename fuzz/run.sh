#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for SECONDS
# (default 60), all at once, each on its own core when there are enough.
# Prints per target the executions, the coverage reached and the findings.
# A finding's input is left in fuzz/findings/TARGET/; once the fault is
# mended, move it into fuzz/corpus/TARGET/ so that the test suite replays it.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(script values link terminal lines clients files)
flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DZM_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null
root=$(pwd)
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/work/$t" "fuzz/findings/$t"
  # Absolute paths: some targets change their working directory.
  ( cd "fuzz/findings/$t" &&
    "$root/build-fuzz/fuzz/fuzz_$t" -max_total_time="$secs" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$root/fuzz/findings/$t/" \
      "$root/build-fuzz/work/$t" "$root/fuzz/corpus/$t" \
      >"$root/build-fuzz/work/$t.log" 2>&1 || true ) &
done
wait
printf '%-10s %14s %10s %8s %s\n' target executions coverage seconds findings
for t in "${targets[@]}"; do
  log="build-fuzz/work/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
  found=$(find "fuzz/findings/$t" -type f | wc -l)
  printf '%-10s %14s %10s %8s %s\n' "$t" "$execs" "$cov" "$secs" "$found"
done
