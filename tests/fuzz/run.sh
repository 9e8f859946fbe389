#!/usr/bin/env bash
# Runs the fuzz harnesses of the fuzz preset, each for a fixed time, from the
# committed corpus (tests/fuzz/corpus/<target>), several at once.
#
#   tests/fuzz/run.sh [-t SECONDS] [-j JOBS] [-w WORKDIR] [TARGET ...]
#
#   -t SECONDS  time per target (default 20)
#   -j JOBS     targets run at once (default: all of them)
#   -w WORKDIR  where the working corpus, the logs and the findings go
#               (default build/fuzz/run); a second run continues from the
#               corpus the first one grew there
#   TARGET      univariate, bivariate, cubature, normal, student, api, records
#               (default: all)
#
# Build first: cmake --preset fuzz && cmake --build --preset fuzz.
# A crash, a hang (over 10 s for one input) or a failed check stops its
# target; the input is saved as WORKDIR/findings/<target>/crash-* (timeout-*,
# leak-*, oom-*), and the script exits with status 1 after all targets ended.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

seconds=20
jobs=0
work=build/fuzz/run
while getopts "t:j:w:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    w) work=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j JOBS] [-w WORKDIR] [TARGET ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(univariate bivariate cubature normal student api records)
[ "$jobs" -le 0 ] && jobs=${#targets[@]}

bin=$root/build/fuzz/tests/fuzz
mkdir -p "$work"
work=$(cd "$work" && pwd)

run_one() {
  local t=$1
  local exe=$bin/fuzz_$t
  local corpus=$work/corpus/$t findings=$work/findings/$t log=$work/$t.log
  if [ ! -x "$exe" ]; then
    echo "fuzz_$t: not built ($exe)" > "$log"
    return 1
  fi
  mkdir -p "$corpus" "$findings"
  cp -n "$root/tests/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null
  local extra=()
  [ "$t" = records ] && extra=(-max_len=2048)
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${extra[@]}" -artifact_prefix="$findings/" "$corpus" > "$log" 2>&1
}

start=$(date +%s)
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done

passed=0
failed=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  log=$work/$t.log
  if wait "${pids[$i]}"; then status=ok; passed=$((passed + 1)); else status=FAILED; failed=$((failed + 1)); fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(ls "$work/corpus/$t" 2>/dev/null | wc -l)
  echo "fuzz_$t: $status, ${runs:-?} executions in ${seconds} s, corpus of $corpus inputs"
  if [ "$status" = FAILED ]; then
    grep -E "check failed|while calling|ERROR|SUMMARY|runtime error|Test unit written|not built" "$log" | head -20 | sed 's/^/    /'
    echo "    log: $log"
  fi
done
echo "fuzzing: $(( $(date +%s) - start )) s in all, findings in $work/findings"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
