#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds everything and runs every test:
# the layer check, the C++ suite (warnings as errors), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the page's type check and its logic and browser tests, the benchmarks,
# and the fuzz targets for 30 s each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# Each phase's wall time, to keep the whole run within CI's limit.
phase_start=$(date +%s)
phase_done() {
  echo "== $1: $(($(date +%s) - phase_start)) s"
  phase_start=$(date +%s)
}

# Layers point down: fails at once on an include of a higher layer.
bash tools/check-layers.sh

bash tools/install-deps.sh
bash tools/build-page.sh
# The page's type check: a misspelt command name or argument key still builds, and only this
# finds it.
(cd web && npm run --silent check)
phase_done "dependencies and page"

# Unity builds (each target's sources compiled a few to one file) spare the shared headers
# most of their parsing; debug information is line tables only, enough for every backtrace
# and sanitizer report, and far cheaper to compile; lld links in a fraction of ld's time.
fast=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
  -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
# The libraries and executables under test at -O2; the test executables' own code at -O0,
# as in build/sanitize, since it is 62 % of the compile time and none of what ships.
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON "${fast[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVELMORA_TEST_OPTIONS=-O0
cmake --build build/ci -j "$jobs"
phase_done "build/ci"

# One clang tree for the sanitizer suite and the fuzz targets, so that each library is
# compiled once for both; -O1 as tools/fuzz.sh builds them, which also runs the suite faster.
# The test executables' own code, 62 % of the compile time, is built at -O0.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON "${fast[@]}" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DVELMORA_TEST_OPTIONS=-O0 -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
phase_done "build/sanitize"

# Benchmarks print figures; they pass or fail nothing.
if [ -d build/ci/bench ]; then
  for bench in build/ci/bench/velmora_bench_*; do
    [ -x "$bench" ] && { echo "== $(basename "$bench")"; "$bench" --quick; }
  done
fi
phase_done "benchmarks"

# The fuzz targets, built above in build/sanitize; a crash fails the run.
VELMORA_FUZZ_BUILD=build/sanitize bash tools/fuzz.sh
phase_done "fuzz targets"

# The page: logic tests, then browser tests against the real native side of build/ci.
(cd web && npm test)
phase_done "page logic tests"
(cd web && VELMORA_BUILD_DIR=../build/ci npm run test:e2e)
phase_done "page browser tests"

# Tests that drive a real window or browser skip the sanitizer build (label no_sanitize).
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -LE no_sanitize
phase_done "ctest build/sanitize"
# Last, so that ctest's summary closes the output.
ctest --test-dir build/ci --output-on-failure -j "$jobs"
