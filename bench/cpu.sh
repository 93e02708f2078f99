#!/usr/bin/env bash
# Processor time of a small fit at one thread and at eight: idle threads
# must wait without burning the processor, so the time at THREADS=8 should
# stay within twice that at THREADS=1.
#   bench/cpu.sh [BUILD_DIR] [ANIMALS]     (default build/release, 4000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
animals=${2:-4000}
work=$build/bench/cpu
mkdir -p "$work"
"$build/bench/vorl_study_input" "$work/small.inp" "$animals"
for threads in 1 8; do
  out=$work/t$threads
  mkdir -p "$out"
  start=$(date +%s.%N)
  ( cd "$out" && "$OLDPWD/$build/vorl" nocolor batch threads="$threads" i=../small.inp o=fit.lst r=fit.res v=fit.vcv \
      >/dev/null 2>&1; times ) > "$out/times.txt"
  end=$(date +%s.%N)
  cpu=$(tail -1 "$out/times.txt" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
  printf 'animals=%s threads=%s wall %.2f s  cpu %.2f s\n' "$animals" "$threads" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$cpu"
done
