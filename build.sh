#!/usr/bin/env bash
# Build vorl and run it.
#   ./build.sh example   install what is missing, build, run the bundled example
#   ./build.sh test      install what is missing, build the normal and the checked
#                        build, and run every test in both; then build the fuzz
#                        targets (clang, libFuzzer) and run them for a fixed
#                        number of inputs from a fixed seed (fuzz/run.sh)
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

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  example)
    need_packages
    build build/release -DVORL_CHECKED=OFF
    mkdir -p build/example
    rc=0
    ( cd build/example &&
      "$top/build/release/vorl" i="$top/examples/live.inp" o=live.lst r=live.res v=live.vcv nocolor ) || rc=$?
    echo "--- listing written to build/example/live.lst (residuals live.res, variances live.vcv) ---"
    cat build/example/live.lst
    exit $rc
    ;;
  test)
    need_packages
    build build/release -DVORL_CHECKED=OFF
    build build/checked -DVORL_CHECKED=ON
    status=0
    ( cd build/release && ctest --output-on-failure -j "$jobs" ) || status=1
    ( cd build/checked && ctest --output-on-failure -j "$jobs" ) || status=1
    build build/fuzz -DVORL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
    ( cd build/fuzz && ctest --output-on-failure ) || status=1
    exit $status
    ;;
  *)
    echo "usage: $0 example|test" >&2
    exit 2
    ;;
esac
