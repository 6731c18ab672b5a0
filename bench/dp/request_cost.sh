#!/usr/bin/env bash
# Instructions per get_elem request under callgrind: the library serving it
# through quorz_fd_ready, against a plain read/write loop serving the same
# frames (raw_serve_one). Counts cover the serving call and everything it
# calls (libc's read and write wrappers included on both sides), not the
# daemon side that writes requests and reads replies.
#
# Needs valgrind (Debian package "valgrind"; this script installs nothing)
# and a build with benchmarks on (-DQUORZ_BENCH=ON), Release for figures
# that mean something:
#
#   bench/dp/request_cost.sh [BUILD_DIR] [REQUESTS]
#
# BUILD_DIR defaults to build/bench, REQUESTS to 20000. Callgrind counts are
# deterministic, so one run of each side is the figure.
set -euo pipefail

build=${1:-build/bench}
n=${2:-20000}
prog=$build/bench/dp/request_cost

source "$(dirname "$0")/../common/callgrind.sh"
need_program request_cost.sh "$prog" "$build"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# count SIDE FUNCTION: instructions per request inside FUNCTION.
count() {
    local side=$1 fn=$2 file=$out/$1.cg
    valgrind --tool=callgrind --callgrind-out-file="$file" --collect-atstart=no \
        --toggle-collect="$fn" "$prog" "$side" "$n" >"$out/$side.log" 2>&1 || {
        cat "$out/$side.log" >&2
        exit 1
    }
    echo $(($(instructions "$file") / n))
}

lib=$(count lib quorz_fd_ready)
raw=$(count raw raw_serve_one)
echo "requests:           $n"
echo "raw read/write:     $raw instructions per request"
echo "library:            $lib instructions per request"
awk -v l="$lib" -v r="$raw" 'BEGIN { printf "library / raw:      %.2f\n", l / r }'
