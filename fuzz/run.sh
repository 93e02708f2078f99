#!/usr/bin/env bash
# Runs the fuzz targets of a fuzzing build (cmake -DVORL_FUZZ=ON with clang).
#
#   fuzz/run.sh replay BUILD           every input of fuzz/regressions, of
#                                      fuzz/seeds and of examples/ through
#                                      both targets, once each (CI: the same
#                                      inputs and the same result on every
#                                      machine)
#   fuzz/run.sh explore BUILD TARGET [RUNS]
#                                      a fixed-seed exploring run of RUNS
#                                      inputs (default the CI figure below)
#                                      from the seeds; what it explores
#                                      depends on the machine's timing, so it
#                                      is run by hand, not in CI
#   fuzz/run.sh long BUILD TARGET [SECONDS] [libFuzzer options...]
#                                      a run with a fresh random seed (default
#                                      one hour) that keeps its corpus in
#                                      BUILD/fuzz-corpus-TARGET between runs
#
# TARGET is fuzz_job (the whole job) or fuzz_reader (the statement reader).
# Inputs that crash are written to BUILD/fuzz-artifacts/; once the fault is
# mended, copy the input into fuzz/regressions/ so that CI replays it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
mode=${1:?usage: $0 replay|explore|long BUILD [TARGET] [RUNS|SECONDS]}
build=$(cd "${2:?build folder}" && pwd)
artifacts=$build/fuzz-artifacts/
mkdir -p "$artifacts"

# The same options everywhere: inputs up to 4 KB (the examples are smaller),
# the keyword dictionary, and the job's own stdout and stderr closed
# (libFuzzer and the sanitizers keep theirs). Memory: no one allocation of
# more than 8 MB, far above what an input of a few kilobytes needs but below
# what any size it declares a million times too large would take, so an
# allocation made before its size is checked against the input is a finding
# (fuzz/regressions holds such mistyped studies); the process as a whole,
# with the sanitizers' own memory, stays under 2.5 GB.
common=(-max_len=4096 -rss_limit_mb=2560 -malloc_limit_mb=8 "-dict=$here/vorl.dict"
        -close_fd_mask=3 "-artifact_prefix=$artifacts")
seeds=("$top/examples" "$here/seeds" "$here/regressions")

# The targets write each input and the job's files to a folder of their
# own; in memory when the machine has a tmpfs, since that is most of an
# input's time on a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# Inputs per target of an exploring run: about a minute each.
declare -A explore_runs=([fuzz_job]=12000 [fuzz_reader]=30000)

case "$mode" in
  replay)
    shopt -s nullglob
    inputs=("$here"/regressions/* "$here"/seeds/* "$top"/examples/*.inp)
    for target in fuzz_job fuzz_reader; do
      "$build/fuzz/$target" "${common[@]}" -timeout=120 "${inputs[@]}"
    done
    echo "replayed ${#inputs[@]} inputs through fuzz_job and fuzz_reader, nothing found"
    ;;
  explore)
    target=${3:?target}
    runs=${4:-${explore_runs[$target]}}
    corpus=$build/fuzz-explore-corpus-$target
    rm -rf "$corpus"
    mkdir -p "$corpus"
    start=$(date +%s)
    # Without address randomisation, a fixed seed and no corpus reload by the
    # clock the run is as repeatable as libFuzzer allows on one machine;
    # inputs that run into its time limit still make it differ between
    # machines.
    norandom=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
    VORL_FUZZ_DIR=${TMPDIR:-/tmp}/vorl-fuzz-explore-$target-$(printf '%s' "$build" | cksum | cut -d' ' -f1) \
      "${norandom[@]}" "$build/fuzz/$target" "${common[@]}" -timeout=60 -reload=0 -seed=1 -runs="$runs" \
      -print_final_stats=1 "$corpus" "${seeds[@]}"
    echo "$target: $runs inputs from seed 1 in $(($(date +%s) - start)) s, nothing found"
    ;;
  long)
    target=${3:?target}
    seconds=${4:-3600}
    shift $(($# < 4 ? $# : 4))
    corpus=$build/fuzz-corpus-$target
    mkdir -p "$corpus"
    # A valid job may be large (a PIM of millions of cells listed under
    # DEBUG takes a minute in this build): only a very slow input counts.
    "$build/fuzz/$target" "${common[@]}" -timeout=300 -max_total_time="$seconds" -print_final_stats=1 "$@" \
      "$corpus" "${seeds[@]}"
    ;;
  *)
    echo "usage: $0 replay|explore|long BUILD [TARGET] [RUNS|SECONDS]" >&2
    exit 2
    ;;
esac
