#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time; a crash, a
# sanitizer report or a broken check fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${KEST_FUZZ_SECONDS:-20}
out="$root/build-fuzz"

build() {  # build <dir> <compiler>
  mkdir -p "$1"
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  fi
  if ! { cmake -S "$root/fuzz" -B "$1" -G Ninja -DCMAKE_CXX_COMPILER="$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           "${launcher[@]}" &&
         cmake --build "$1" -j "${KEST_JOBS:-$(nproc)}"; } >"$1/build.log" 2>&1; then
    tail -n 40 "$1/build.log"
    echo "building the fuzz targets with $2 failed" >&2
    exit 1
  fi
}

run() {  # run <dir> <target> [libFuzzer flags...]
  local dir=$1 target=$2
  shift 2
  local corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz_$target: ${seconds}s"
  if ! "$dir/fuzz_$target" -max_total_time="$seconds" -print_final_stats=0 "$@" \
       -artifact_prefix="$out/crash-$target-" "$corpus" "$root/fuzz/seeds/$target" >"$out/$target.log" 2>&1; then
    tail -n 40 "$out/$target.log"
    echo "fuzz_$target failed; the input is in $out/crash-$target-*" >&2
    exit 1
  fi
}

# Each fuzzer runs on one core: as many run at once as there are build jobs.
jobs=${KEST_JOBS:-$(nproc)}
running=0
failed=0
start() {  # start <dir> <target> [libFuzzer flags...]
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run "$@" &
  running=$((running + 1))
}

build "$out" clang++-14
build "$out/gcc" g++
for target in packet_trailer av1_obu error_text json frame_decryptor rtp_video_depacketizer; do
  start "$out" "$target"
done
for target in sdp signal_response room_model records server_msg meeting_link account_file; do
  start "$out/gcc" "$target" -use_value_profile=1
done
for ((; running > 0; running--)); do
  wait -n || failed=1
done
exit $failed
