#!/usr/bin/env bash
# The whole fit of the benchmark study (bench/study.h) with its variance
# matrix, by the program itself, at one thread and at all threads: wall
# time, CPU time, and the listing's own timings and -2logL.
#   bench/fit.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=$build/bench/fit
mkdir -p "$work"
[ -f "$work/study.inp" ] || "$build/bench/vorl_study_input" "$work/study.inp"
all=$(nproc)
for threads in 1 "$all"; do
  out=$work/t$threads
  mkdir -p "$out"
  start=$(date +%s.%N)
  # bash's times: user and system CPU of the children after the run.
  ( cd "$out" && "$OLDPWD/$build/vorl" nocolor batch threads="$threads" i=../study.inp o=fit.lst r=fit.res v=fit.vcv \
      >/dev/null 2>&1; times ) > "$out/times.txt"
  end=$(date +%s.%N)
  cpu=$(tail -1 "$out/times.txt" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
  printf 'threads=%-3s wall %.2f s  cpu %.2f s\n' "$threads" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$cpu"
  grep -E "Number of function evaluations|numerical optimization, CPU|To compute VC matrix|^ -2logL \{" "$out/fit.lst" | sed 's/^/    /'
done
