#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time; a crash,
# a sanitizer report or a broken check fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${KEST_FUZZ_SECONDS:-20}
out="$root/build-fuzz"
mkdir -p "$out"
if ! { cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$out" -j "$(nproc)"; } >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "building the fuzz targets failed" >&2
  exit 1
fi
for target in packet_trailer av1_obu error_text; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz_$target: ${seconds}s"
  "$out/fuzz_$target" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="$out/crash-$target-" "$corpus" "$root/fuzz/seeds/$target" >"$out/$target.log" 2>&1 || {
    tail -n 40 "$out/$target.log"
    echo "fuzz_$target failed; the input is in $out/crash-$target-*" >&2
    exit 1
  }
done
