#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, fuzz targets included), runs every test,
# then runs the concurrency tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

jobs=$(nproc)
build=${QUORZ_BUILD_DIR:-build/ci}
tsan=${QUORZ_TSAN_BUILD_DIR:-build/tsan}

export CC=clang CXX=clang++
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORZ_SANITIZE=ON -DQUORZ_FUZZ=ON -DQUORZ_BENCH=OFF
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 1500

cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORZ_TSAN=ON -DQUORZ_BENCH=OFF
cmake --build "$tsan" -j "$jobs"
ctest --test-dir "$tsan" -j "$jobs" --output-on-failure --timeout 600 --no-tests=ignore
