#!/usr/bin/env bash
# The long fuzz campaign: runs fuzz targets side by side for a given time,
# each with its own workers, starting from its corpus in fuzz/corpus/, and
# prints one line per target: executions, executions per second per worker,
# coverage (cov, ft), new inputs and faults found. Exits non-zero if any
# worker found a fault (its input is kept as OUT/TARGET-crash-* and the like).
#
#   fuzz/run_campaign.sh BUILD_DIR OUT_DIR SECONDS TARGET:WORKERS...
#   e.g. fuzz/run_campaign.sh build-fuzz /tmp/campaign 3600 detect:6 raw:3
#
# BUILD_DIR is a build configured with clang and -DAACDEC_FUZZ=ON; the target
# TARGET is its program fuzz/fuzz_TARGET. AACDEC_FUZZ_MAX_LEN (default 1024)
# bounds the input length. With AACDEC_FUZZ_MERGE=1 the inputs that add
# coverage are merged into fuzz/corpus/TARGET afterwards (libFuzzer's
# -merge=1 on edges only, which keeps the smallest inputs that cover edges
# the corpus does not yet cover).
set -uo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
seconds=$3
shift 3
max_len=${AACDEC_FUZZ_MAX_LEN:-1024}
mkdir -p "$out"
out=$(cd "$out" && pwd)

declare -a names=()
for spec in "$@"; do
  target=${spec%%:*}
  workers=${spec##*:}
  bin="$build/fuzz/fuzz_$target"
  if [ ! -x "$bin" ]; then
    echo "no program $bin" >&2
    exit 2
  fi
  seeds="$root/fuzz/corpus/$target"
  mkdir -p "$out/$target/corpus" "$out/$target/logs"
  [ -d "$seeds" ] || seeds=
  # Each worker writes fuzz-N.log in its working directory.
  (cd "$out/$target/logs" &&
   ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 nice "$bin" \
     -workers="$workers" -jobs="$workers" -max_total_time="$seconds" -max_len="$max_len" \
     -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$out/$target-" "$out/$target/corpus" $seeds >"$out/$target/logs/main.log" 2>&1) &
  names+=("$target")
done
wait

status=0
printf '%-10s %8s %14s %14s %8s %8s %8s %7s\n' target workers executions exec/s/worker cov ft new faults
for target in "${names[@]}"; do
  logs="$out/$target/logs"
  execs=$(cat "$logs"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}')
  rates=$(cat "$logs"/fuzz-*.log 2>/dev/null | awk '/stat::average_exec_per_sec/ {s += $2; n++} END {if (n) printf "%d", s / n; else print 0}')
  workers=$(ls "$logs"/fuzz-*.log 2>/dev/null | wc -l)
  cov=$(cat "$logs"/fuzz-*.log 2>/dev/null | sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/p' | sort -n | tail -1)
  new=$(ls "$out/$target/corpus" | wc -l)
  faults=$(ls "$out" | grep -cE "^$target-(crash|timeout|oom|leak|slow-unit)-")
  [ "$faults" -eq 0 ] || status=1
  printf '%-10s %8s %14s %14s %8s %8s %8s %7s\n' "$target" "$workers" "$execs" "$rates" \
    "${cov%% *}" "${cov##* }" "$new" "$faults"
  if [ "${AACDEC_FUZZ_MERGE:-0}" = 1 ] && [ "$faults" -eq 0 ]; then
    mkdir -p "$root/fuzz/corpus/$target"
    ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_$target" -merge=1 -use_counters=0 -max_len="$max_len" \
      "$root/fuzz/corpus/$target" "$out/$target/corpus" >"$logs/merge.log" 2>&1 || status=1
  fi
done
exit $status
