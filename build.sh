#!/usr/bin/env bash
# Build vorl and run it.
#   ./build.sh example   install what is missing, build, run the bundled example
#   ./build.sh test      install what is missing, build the normal and the checked
#                        build and run every test in both, each in a process of
#                        its own; run the normal build's tests once more in one
#                        shuffled order (a seed that changes per run and is
#                        printed; VORL_SHUFFLE_SEED=n repeats it); run the tests
#                        whose oracles call LAPACK with OpenBLAS in place of the
#                        reference BLAS; then build the fuzz targets (clang,
#                        libFuzzer) and replay the regressions, seeds and
#                        examples through them (fuzz/run.sh)
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

need_packages() {
  local want=(g++ cmake ninja-build make pkg-config libgtest-dev libgmock-dev googletest
              libblas-dev liblapack-dev gfortran libbenchmark-dev
              clang libclang-rt-14-dev libomp-14-dev)
  local missing=()
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing missing Debian packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
  fi
}

# The library folders of the reference BLAS and LAPACK, for LD_LIBRARY_PATH:
# the tests run with them whatever the machine's chosen BLAS is.
reference_blas_path() {
  local blas lapack
  blas=$(dpkg -L libblas3 | grep '/libblas\.so\.3$' | head -n 1)
  lapack=$(dpkg -L liblapack3 | grep '/liblapack\.so\.3$' | head -n 1)
  echo "$(dirname "$blas"):$(dirname "$lapack")"
}

# OpenBLAS (with its LAPACK), unpacked under build/ from the Debian package
# instead of installed: installing it would make it the BLAS of every program
# on the machine. Prints the folder that holds its libblas.so.3.
openblas_path() {
  local dest=$top/build/openblas lib
  lib=$(find "$dest" -name libblas.so.3 -path '*openblas*' -printf '%h\n' 2>/dev/null | head -n 1)
  if [ -z "$lib" ]; then
    mkdir -p "$dest/deb"
    ( cd "$dest/deb" && { apt-get download -qq libopenblas0-pthread 2>/dev/null ||
        { apt-get update -qq && apt-get download -qq libopenblas0-pthread; }; } ) >&2
    dpkg-deb -x "$dest"/deb/libopenblas0-pthread_*.deb "$dest"
    lib=$(find "$dest" -name libblas.so.3 -path '*openblas*' -printf '%h\n' | head -n 1)
  fi
  echo "$lib"
}

# Every test of one build in one shuffled order, split over one process per
# processor (a test still runs after whatever its process ran before it):
# each test must pass whatever ran before it. Quiet unless the order fails.
shuffled() {  # DIR SEED
  local seed=$2 shard failed pids
  pids=()
  for ((shard = 0; shard < jobs; shard++)); do
    ( cd "$1/tests/work" &&
      GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard ../vorl_tests --gtest_shuffle --gtest_random_seed=$seed ) \
      >"$1/tests/shuffled-$seed-$shard.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for ((shard = 0; shard < jobs; shard++)); do
    if ! wait "${pids[$shard]}"; then
      cat "$1/tests/shuffled-$seed-$shard.log"
      echo "$1: a test failed in shuffled order $seed, part $shard of $jobs (log $1/tests/shuffled-$seed-$shard.log)"
      failed=1
    fi
  done
  ((failed)) && return 1
  echo "$1: all tests passed in shuffled order $seed"
}

build() {  # build DIR [cmake options...] [-- build options...]
  local dir=$1 configure=()
  shift
  while (($#)) && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  (($#)) && shift
  cmake -S "$top" -B "$dir" -G Ninja "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "$@"
}

case "${1:-}" in
  example)
    need_packages
    build build/release -DVORL_CHECKED=OFF -- --target vorl
    mkdir -p build/example
    rc=0
    ( cd build/example &&
      "$top/build/release/vorl" i="$top/examples/live.inp" o=live.lst r=live.res v=live.vcv nocolor ) || rc=$?
    echo "--- listing written to build/example/live.lst (residuals live.res, variances live.vcv) ---"
    cat build/example/live.lst
    exit $rc
    ;;
  test)
    start=$(date +%s)
    need_packages
    build build/release -DVORL_CHECKED=OFF
    build build/checked -DVORL_CHECKED=ON
    status=0
    reference=$(reference_blas_path)
    openblas=$(openblas_path)
    seed=${VORL_SHUFFLE_SEED:-$((($(od -An -N4 -tu4 /dev/urandom) % 99999) + 1))}
    echo "== build/release: every test, then every test in shuffled order $seed (VORL_SHUFFLE_SEED=$seed repeats it)"
    ( cd build/release && LD_LIBRARY_PATH=$reference ctest --output-on-failure -j "$jobs" ) || status=1
    shuffled build/release "$seed" || status=1
    # The program links no BLAS or LAPACK (a test checks it), so the machine's
    # BLAS can change only the oracles that call LAPACK: those run again with
    # OpenBLAS in place of the reference BLAS.
    echo "== build/release: the LAPACK oracles with OpenBLAS as the system BLAS"
    ( cd build/release && LD_LIBRARY_PATH=$openblas ctest --output-on-failure -j "$jobs" -R 'Lapack|vorl_links_no_blas' ) ||
      status=1
    echo "== build/checked: every test"
    ( cd build/checked && LD_LIBRARY_PATH=$reference ctest --output-on-failure -j "$jobs" ) || status=1
    echo "== build/fuzz: the regressions, seeds and examples through each fuzz target"
    build build/fuzz -DVORL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
    ( cd build/fuzz && ctest --output-on-failure ) || status=1
    echo "== ./build.sh test took $(($(date +%s) - start)) s"
    exit $status
    ;;
  *)
    echo "usage: $0 example|test" >&2
    exit 2
    ;;
esac
