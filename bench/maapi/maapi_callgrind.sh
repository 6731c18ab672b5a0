#!/usr/bin/env bash
# maapi_callgrind.sh [BUILD_DIR] [N]
# Instructions per request on the client side under callgrind: the library's
# maapi_get_elem (one leaf) and maapi_get_values (20 leaves) round trips
# beside the raw loop that moves frames of the same sizes. Only the client
# loop functions are counted (not the peer thread, not start-up); the
# kernel's share of each system call is invisible to callgrind.
# Needs valgrind.
set -euo pipefail
build=${1:-build/bench}
n=${2:-2000}
prog=$build/bench/maapi/maapi_callgrind
command -v valgrind >/dev/null || { echo "maapi_callgrind.sh needs valgrind" >&2; exit 2; }
[ -x "$prog" ] || { echo "no $prog (build with -DQUORZ_BENCH=ON)" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
count() {  # mode loop-function -> instructions per round trip
    valgrind --tool=callgrind --toggle-collect="$2" --callgrind-out-file="$dir/$1.out" \
        "$prog" "$1" "$n" >/dev/null 2>"$dir/$1.log"
    local total
    total=$(awk '/^(summary|totals):/ {print $2; exit}' "$dir/$1.out")
    echo $((total / n))
}
printf '%-12s %14s %14s %8s\n' request library raw ratio
for what in elem values; do
    lib=$(count "get_$what" library_loop)
    raw=$(count "raw_$what" raw_loop)
    awk -v w="get_$what" -v l="$lib" -v r="$raw" \
        'BEGIN { printf "%-12s %14d %14d %8.1f\n", w, l, r, l / r }'
done
echo "(instructions per round trip, client side, $n round trips each)"
