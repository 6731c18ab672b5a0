#!/usr/bin/env bash
# bridge_bench.sh BUILD_DIR
# The bridge answering get_elem for every leaf of 1024 users, driven over
# loopback by the simulated daemon ({walk} reads every leaf of every table).
# The floor is the same run on a file with no users, so the difference is the
# time spent on the 1024 users' get_next and get_elem requests.
set -euo pipefail
build=${1:-build/bench}
root=$(cd "$(dirname "$0")/../.." && pwd)
sim=$build/sim/quorz_sim bridge=$build/bridge/quorz_aaa_bridge
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
{
    echo "[users]"
    for i in $(seq 1 1024); do printf 'user%04d\t%d\t100\tUser-%d\t/home/user%d\t/bin/sh\n' "$i" $((1000 + i)) "$i" "$i"; done
    printf '\n[groups]\nadmin\t100\tuser0001\n\n[cmdrules]\n\n[datarules]\n'
} >"$dir/full.conf"
printf '[users]\n\n[groups]\nadmin\t100\tuser0001\n\n[cmdrules]\n\n[datarules]\n' >"$dir/empty.conf"
printf '{session, 1, "admin"}.\n{trans, 1, 1, read}.\n{walk, 1}.\n{finish, 1, false}.\n' >"$dir/walk.scn"
run() {
    cp "$dir/$1.conf" "$dir/aaa.conf"
    local start end
    start=$(date +%s%N)
    (cd "$dir" && "$root/$sim" --port 4565 --scenario "$dir/walk.scn" -- "$root/$bridge" -c "$dir/aaa.conf" >"$dir/$1.out")
    end=$(date +%s%N)
    grep -q "SCENARIO PASSED" "$dir/$1.out"
    echo $(((end - start) / 1000))
}
best_full=0 best_empty=0
for _ in 1 2 3; do
    f=$(run full); e=$(run empty)
    if [ "$best_full" -eq 0 ] || [ "$f" -lt "$best_full" ]; then best_full=$f; fi
    if [ "$best_empty" -eq 0 ] || [ "$e" -lt "$best_empty" ]; then best_empty=$e; fi
done
requests=$(grep -c '^GOT get_' "$dir/full.out")
base=$(grep -c '^GOT get_' "$dir/empty.out")
n=$((requests - base))
echo "full file: ${best_full} us, empty file: ${best_empty} us, ${n} requests for the users"
awk -v f="$best_full" -v e="$best_empty" -v n="$n" \
    'BEGIN { printf "per request (get_next/get_elem round trip through the daemon simulator): %.1f us, %.0f requests/s\n", (f - e) / n, n / ((f - e) / 1e6) }'
