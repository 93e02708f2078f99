#!/usr/bin/env bash
# The whole fit, by the program itself, of one benchmark study of each of
# four families (written by bench/family_inputs.cpp): random-effects live
# recaptures (data type 135, 255 histories at the default 101 nodes),
# N-mixture counts (117, 500 sites), Huggins captures with a random effect
# on p and an individual covariate (145, 4,343 animals) and three-state live
# recaptures (9, 10,000 animals). Each is fitted with its variance matrix at
# one thread and at eight (or at all threads when there are fewer); a line a
# run gives the wall and CPU time, the function evaluations and the -2logL
# of the listing.
#   bench/families.sh [BUILD_DIR]     (default build/release)
# CPUS_ONE and CPUS_MANY (taskset lists, e.g. CPUS_ONE=1 CPUS_MANY=0-7) pin
# the runs at one thread and at eight to those processors: on a machine whose
# processors differ in speed, or are shared, an unpinned run at one thread
# may land on a fast one and the ratio then says little.
# REPEAT=n runs each study n times at the two thread counts in turn (one
# thread, then eight, and again) and ends each study with the median wall
# time at each count and their ratio: the speed of this machine's processors
# moves from run to run (the first runs of a quiet machine are the slowest),
# so a ratio of two single runs made one after the other says little.
# Exits with 1 when a fit does not end in NORMAL EXIT, or when the -2logL
# printed at the two thread counts differs in any character: the sums of a
# fit are the same to the bit however many threads share them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)  # the runs start in folders of their own
work=$build/bench/families
mkdir -p "$work"
"$build/bench/vorl_family_inputs" "$work"
many=$(( $(nproc) < 8 ? $(nproc) : 8 ))
repeat=${REPEAT:-1}
failed=0
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-15s %7s %9s %9s %6s  %s\n' study threads wall/s cpu/s evals -2logL
for study in cjs_random nmixture huggins_random multistate; do
  m2ll_one=
  walls_one= walls_many=
  for ((run = 1; run <= repeat; run++)); do
    for threads in 1 "$many"; do
      out=$work/$study/t$threads
      mkdir -p "$out"
      rm -f "$out/fit.lst" "$out/fit.res" "$out/fit.vcv"
      start=$(date +%s.%N)
      # bash's times: user and system CPU of the children after the run.
      # A failed run must not end the script (set -e) before its status is kept.
      cpus=${CPUS_MANY:-}
      [ "$threads" = 1 ] && cpus=${CPUS_ONE:-}
      pin=()
      [ -n "$cpus" ] && pin=(taskset -c "$cpus")
      ( cd "$out"; status=0
        "${pin[@]}" "$build/vorl" nocolor batch threads="$threads" i=../../$study.inp o=fit.lst r=fit.res v=fit.vcv \
          >stdout.txt 2>stderr.txt || status=$?
        echo "$status" >status.txt; times ) > "$out/times.txt"
      end=$(date +%s.%N)
      cpu=$(tail -1 "$out/times.txt" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
      wall=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
      evals=$(sed -n 's/^ Number of function evaluations was \([0-9]*\) .*/\1/p' "$out/fit.lst" 2>/dev/null | head -1)
      m2ll=$(sed -n 's/^ -2logL {[^}]*} = *\([^ ]*\).*/\1/p' "$out/fit.lst" 2>/dev/null | head -1)
      printf '%-15s %7s %9.3f %9.3f %6s  %s\n' "$study" "$threads" "$wall" "$cpu" "${evals:--}" "${m2ll:--}"
      if [ "$threads" = 1 ]; then walls_one+="$wall "; else walls_many+="$wall "; fi
      if [ "$(cat "$out/status.txt")" != 0 ] || ! grep -q "STOP NORMAL EXIT" "$out/stderr.txt"; then
        echo "  $study at threads=$threads did not end in NORMAL EXIT (status $(cat "$out/status.txt")): see $out" >&2
        failed=1
      elif [ -z "$m2ll" ]; then
        echo "  $study at threads=$threads: no -2logL in $out/fit.lst" >&2
        failed=1
      elif [ -z "$m2ll_one" ]; then
        m2ll_one=$m2ll
      elif [ "$m2ll" != "$m2ll_one" ]; then
        echo "  $study: -2logL $m2ll_one at the first run but $m2ll at threads=$threads" >&2
        failed=1
      fi
    done
  done
  if [ "$repeat" -gt 1 ]; then
    one=$(echo "$walls_one" | median)
    more=$(echo "$walls_many" | median)
    awk -v s="$study" -v a="$one" -v b="$more" -v n="$many" -v r="$repeat" \
      'BEGIN { printf "%-15s median of %d: %.3f s at 1 thread, %.3f s at %d: %.2fx\n", s, r, a, b, n, a / b }'
  fi
done
exit $failed
