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
set -- "${objects[@]}"
rank_of() {
    local dir r=0
    dir=$(basename "$(dirname "$1")")
    for l in "${layers[@]}"; do
        [ "$l" = "$dir" ] && { echo "$r"; return; }
        r=$((r + 1))
    done
    echo "no layer for $1" >&2
    exit 2
}
name_of() { echo "$(basename "$(dirname "$1")")/$(basename "$1")"; }
defs=$(mktemp)
trap 'rm -f "$defs"' EXIT
for o in "$@"; do
    r=$(rank_of "$o")
    nm --defined-only "$o" | awk -v r="$r" -v f="$(name_of "$o")" \
        'NF == 3 && $2 ~ /^[TDBRVW]$/ {print $3 "\t" r "\t" f}'
done | sort -t $'\t' -u -k1,1 >"$defs"
bad=0
for o in "$@"; do
    r=$(rank_of "$o")
    while IFS=$'\t' read -r sym owner file; do
        if [ "$owner" -gt "$r" ]; then
            echo "upward: $(name_of "$o") uses $(echo "$sym" | c++filt) from $file"
            bad=1
        fi
    done < <(nm -u "$o" | awk '{print $2}' | sort -u | join -t $'\t' - "$defs")
done
for src in "$libdir"/*/*.cc "$libdir"/*/*.c "$libdir"/*/*.h; do
    layer=$(basename "$(dirname "$src")")
    case " ${layers[*]} " in *" $layer "*) ;; *) continue ;; esac
    r=$(rank_of "$src")
    for inc in $(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$src" | sort -u); do
        case " ${layers[*]} " in *" $inc "*) ;; *) continue ;; esac
        if [ "$(rank_of "$libdir/$inc/x")" -gt "$r" ]; then
            echo "upward: $(name_of "$src") includes a header of $inc"
            bad=1
        fi
    done
done
[ "$bad" -eq 0 ] && echo "layers run one way: ${layers[*]}"
exit "$bad"
