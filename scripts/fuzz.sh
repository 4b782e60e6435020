#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (a build folder of
# its own, build-fuzz/) and runs each for a bounded time, starting from its
# seed corpus. Exits non-zero when a target finds a crash, a sanitizer
# report, a leak, a time-out or a memory blow-up; the input is kept in
# <build>/findings/ and the target's log in <build>/fuzz-logs/.
#
#     scripts/fuzz.sh <seconds per target> [target ...]
#
# Targets: dispatcher upsman_reply snmp_values tree_file ini xml viewer_replies (default all).
# KELDA_FUZZ_BUILD  build folder (default build-fuzz)
# KELDA_FUZZ_JOBS   targets run at once (default 1)
# KELDA_FUZZ_RUNS   also stop a target after this many runs (default: time only)
# Inputs a run finds are kept in <build>/corpus/<target>/ and used again by
# the next run; the seeds in tests/fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <seconds per target> [target ...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
((${#targets[@]})) || targets=(dispatcher upsman_reply snmp_values tree_file ini xml viewer_replies)
build=${KELDA_FUZZ_BUILD:-build-fuzz}
jobs=${KELDA_FUZZ_JOBS:-1}
runs=${KELDA_FUZZ_RUNS:-}
if [ -n "$runs" ] && ! [[ "$runs" =~ ^[0-9]+$ ]]; then
  echo "KELDA_FUZZ_RUNS must be a number" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DKELDA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz
mkdir -p "$build/findings" "$build/fuzz-logs"

# run_target <name>: one bounded run; 0 when it found nothing.
run_target() {
  local name=$1 max_len=4096
  [ "$name" = dispatcher ] && max_len=16384
  [ "$name" = tree_file ] && max_len=8192
  [ "$name" = viewer_replies ] && max_len=8192
  mkdir -p "$build/corpus/$name"
  local log="$build/fuzz-logs/$name.log"
  local limit=()
  [ -n "$runs" ] && limit=(-runs="$runs")
  if "$build/bin/fuzz_$name" -max_total_time="$seconds" "${limit[@]}" -timeout=60 -rss_limit_mb=4096 -max_len="$max_len" \
       -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
       "$build/corpus/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    echo "fuzz $name: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
    return 0
  fi
  echo "fuzz $name: FINDING (log $log)" >&2
  grep -E 'ERROR|SUMMARY|Test unit written|^(written|a |the |an |integer|real)' "$log" | head -n 20 >&2 || true
  return 1
}
export -f run_target
export build seconds runs
# A smaller quarantine than AddressSanitizer's 256 MiB: fresh memory is slow
# to get on a virtual machine, and runs are short.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=32"

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}
