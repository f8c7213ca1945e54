#!/usr/bin/env bash
# Runs copies of one test at the same time; fails when any copy fails.
# Usage: parallel_copies.sh <copies> <test executable> <gtest filter>
set -u
copies=$1 executable=$2 filter=$3
logs=$(mktemp -d)
pids=()
for i in $(seq "$copies"); do
  "$executable" --gtest_filter="$filter" >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in $(seq "$copies"); do
  if ! wait "${pids[$((i - 1))]}"; then
    failed=1
    echo "copy $i failed:"
    grep -E "Failure|trace|FAILED|\.cpp:[0-9]+" -A3 "$logs/$i.log" | head -40
  fi
done
rm -rf "$logs"
exit $failed
