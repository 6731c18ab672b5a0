#!/usr/bin/env bash
# check_layers.sh LIB_DIR LAYER... -- OBJECT...
# The library's folders are layers, listed from the bottom up; each object
# and source file belongs to the layer named by its folder. An object may use
# symbols defined by its own layer or by layers listed before it, and a source
# may include headers of those layers only; a symbol or header taken from a
# later layer is a call upward and fails the check, naming the files.
set -euo pipefail
libdir=$1
shift
layers=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do layers+=("$1"); shift; done
shift
# CMake hands the object list over as one argument separated by ';'.
objects=()
for a in "$@"; do IFS=';' read -r -a parts <<<"$a"; objects+=("${parts[@]}"); done
order="${layers[*]}"

# The layer of a path is the name of its folder: "lib/wire/wire.cc" and
# ".../quorz_obj.dir/wire/wire.cc.o" both belong to wire.
symbols=$( { nm -A --defined-only "${objects[@]}" | sed 's/^/D /'
             nm -A -u "${objects[@]}" | sed 's/^/U /'; } 2>/dev/null)
includes=$(cd "$libdir" && grep -H -o '^#include "[a-z_]*/' -- */*.cc */*.c */*.h 2>/dev/null || true)

{ printf '%s\n' "$symbols" | sed 's/^/S /'; printf '%s\n' "$includes" | sed 's/^/I /'; } |
awk -v order="$order" '
function layer_of(path,   n, parts) {
    n = split(path, parts, "/")
    return n >= 2 ? parts[n - 1] : ""
}
function base_of(path,   n, parts) {
    n = split(path, parts, "/")
    return layer_of(path) "/" parts[n]
}
BEGIN {
    n = split(order, names, " ")
    for (k = 1; k <= n; ++k) rank[names[k]] = k
}
$1 == "S" && $2 == "D" && NF == 5 && $4 ~ /^[TDBRVW]$/ {
    file = $3; sub(/:[^:]*$/, "", file)
    if (!($5 in owner)) { owner[$5] = rank[layer_of(file)]; owner_file[$5] = base_of(file) }
    next
}
$1 == "S" && $2 == "U" {
    file = $3; sub(/:$/, "", file)
    uses[++nuses] = file; used[nuses] = $NF
    next
}
$1 == "I" {
    split($2, f, ":"); inc = $3; sub(/^"/, "", inc); sub(/\/$/, "", inc)
    src = f[1]; lay = src; sub(/\/.*/, "", lay)
    if ((lay in rank) && (inc in rank) && rank[inc] > rank[lay]) {
        print "upward: " src " includes a header of " inc; bad = 1
    }
}
END {
    for (k = 1; k <= nuses; ++k) {
        s = used[k]
        if (!(s in owner)) continue
        if (owner[s] > rank[layer_of(uses[k])]) {
            print "upward: " base_of(uses[k]) " uses " s " from " owner_file[s]; bad = 1
        }
    }
    if (!bad) print "layers run one way: " order
    exit bad
}' | c++filt
