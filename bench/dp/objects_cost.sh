#!/usr/bin/env bash
# Instructions per entry of quorz_data_reply_next_object_arrays under
# callgrind: the encoding of a batch of five-leaf objects and the write of
# the reply (libc's write wrapper included), not the request's reading and
# dispatch nor the daemon side.
#
# Needs valgrind (Debian package "valgrind"; this script installs nothing)
# and a build with benchmarks on (-DQUORZ_BENCH=ON), Release for figures
# that mean something:
#
#   bench/dp/objects_cost.sh [BUILD_DIR] [REQUESTS]
#
# BUILD_DIR defaults to build/bench, REQUESTS to 400. Reports batches of
# 10, 100 and 1,000 objects. Callgrind counts are deterministic, so one run
# of each batch is the figure.
set -euo pipefail

build=${1:-build/bench}
n=${2:-400}
prog=$build/bench/dp/objects_cost

source "$(dirname "$0")/../common/callgrind.sh"
need_program objects_cost.sh "$prog" "$build"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for batch in 10 100 1000; do
    file=$out/$batch.cg
    valgrind --tool=callgrind --callgrind-out-file="$file" --collect-atstart=no \
        --toggle-collect=quorz_data_reply_next_object_arrays "$prog" "$batch" "$n" \
        >"$out/$batch.log" 2>&1 || {
        cat "$out/$batch.log" >&2
        exit 1
    }
    entries=$(sed -n 's/^entries: *\([0-9]*\).*/\1/p' "$out/$batch.log")
    total=$(instructions "$file")
    printf 'batch %5d: %4d instructions per entry (%d entries)\n' "$batch" \
        $((total / entries)) "$entries"
done
