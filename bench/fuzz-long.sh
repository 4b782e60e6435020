#!/usr/bin/env bash
# Long fuzzing runs: every target (or the ones named) for the given time,
# four at once (KELDA_FUZZ_JOBS), then each target's runs, coverage (cov:
# edges, ft: features) and speed from its log.
#
#     bench/fuzz-long.sh <seconds per target> [target ...]
#
# KELDA_FUZZ_RUNS=<n> stops a target after n runs when that comes first.
#
# The corpus grows in build-fuzz/corpus/<target>/ from run to run; findings
# stop the run and are kept in build-fuzz/findings/ (see scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 <seconds per target> [target ...]" >&2
  exit 2
fi
status=0
KELDA_FUZZ_JOBS=${KELDA_FUZZ_JOBS:-4} bash scripts/fuzz.sh "$@" || status=$?
build=${KELDA_FUZZ_BUILD:-build-fuzz}
for log in "$build"/fuzz-logs/*.log; do
  [ -e "$log" ] || continue
  name=$(basename "$log" .log)
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  speed=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}' || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "$name: runs ${runs:-?} ${last:-} exec/s ${speed:-?}"
done
exit "$status"
