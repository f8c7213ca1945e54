#!/usr/bin/env bash
# Builds the core library, the parts above it that stand on their own (the
# account store, the server's in-call messages and the call's event channel,
# the encrypted frames' layout, AV1 OBUs) and their tests with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/ and
# runs those tests; any sanitizer report fails. The media engine, the WebRTC
# bridge, the LiveKit client, the call and the UI are left out, as their
# build would take longer than a CI run can spare; KEST_SANITIZE_LIVEKIT=1
# adds the LiveKit client and its tests. Sourced, kest_sanitize expects the
# services (kest_services_start), as the store tests meet the credential
# store and the LiveKit ones the fake media server and a browser; run as a
# command, it starts them itself.
kest_sanitize() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local out="$root/build-sanitize"
  local jobs=${KEST_JOBS:-$(nproc)}
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  fi
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  mkdir -p "$out"
  # -O1 and line tables only (-g1) keep the build and the run quick while the
  # reports still name files and lines.
  local targets=(core_tests sanitized_parts_tests)
  [[ "${KEST_SANITIZE_LIVEKIT:-0}" == 1 ]] && targets+=(livekit_tests)
  if ! { cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize "${launcher[@]}" -DKEST_SANITIZE_PARTS=ON \
           -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1 $flags" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1 $flags" \
           -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$flags" -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="$flags" &&
         cmake --build "$out" -j "$jobs" --target "${targets[@]}"; } >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log"
    echo "the sanitizer build failed" >&2
    return 1
  fi

  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  local asan="strict_string_checks=1:detect_stack_use_after_return=1"
  # These tests exit a forked child while the I/O runtime's threads run;
  # the leak check there sees only the other threads' unscanned stacks.
  local forked_exits="InitLogging.*"
  local failed=0
  _kest_sanitized "$out" tests/core/core_tests "-$forked_exits" "$asan:detect_leaks=1" "$jobs" || failed=1
  _kest_sanitized "$out" tests/core/core_tests "$forked_exits" "$asan:detect_leaks=0" 1 || failed=1
  _kest_sanitized "$out" tests/sanitize/sanitized_parts_tests "*" "$asan:detect_leaks=1" "$jobs" || failed=1
  if [[ "${KEST_SANITIZE_LIVEKIT:-0}" == 1 ]]; then
    _kest_sanitized "$out" tests/livekit/livekit_tests "*" "$asan:detect_leaks=1" "$jobs" || failed=1
  fi
  return $failed
}

# Runs one sanitized test program in `shards` parts at once; a report ends
# the part with a failure and its log is shown.
_kest_sanitized() {  # <build folder> <program> <gtest filter> <ASAN_OPTIONS> <shards>
  local out=$1 program=$2 filter=$3 options=$4 shards=$5
  local name shard pids=() failed=0
  name=$(basename "$program")
  for ((shard = 0; shard < shards; shard++)); do
    ASAN_OPTIONS="$options" KEST_ICE_ADDRESSES=127.0.0.1 GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
      "$out/$program" --gtest_brief=1 --gtest_filter="$filter" >"$out/$name.$shard.log" 2>&1 &
    pids+=($!)
  done
  for ((shard = 0; shard < shards; shard++)); do
    if ! wait "${pids[$shard]}"; then
      tail -n 60 "$out/$name.$shard.log"
      echo "$name ($filter) part $shard failed under the sanitizers" >&2
      failed=1
    fi
  done
  return $failed
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  source "$(dirname "$0")/services.sh"
  kest_services_start
  kest_sanitize
fi
