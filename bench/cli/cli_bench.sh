#!/usr/bin/env bash
# cli_bench.sh [BUILD_DIR]   (a Release build with the benchmarks, default build/bench)
#
# The command line against the simulated daemon on loopback, each figure the
# median of three runs:
#   1. a 10,000-edit transaction committed with `quorzctl commit -f` into the
#      daemon's own datastore (5,000 list entries created, each given a leaf),
#      in edits per second of the whole command;
#   2. the same through a provider's transaction callbacks: 10,000 edits below
#      dp_router's callpoint (5,000 interfaces created, each given an mtu),
#      which the daemon hands to the provider one by one when the transaction
#      is applied, then prepare and commit;
#   3. `quorzctl show` of dp_router's 100,000-entry operational list, which it
#      serves with bulk object replies (1024 entries per reply), in entries per
#      second of the whole command and of the list read alone (the command
#      less the same command showing one entry: start-up, schema, session).
set -euo pipefail
build=${1:-build/bench}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
sim=$build/sim/quorz_sim ctl=$build/tools/quorzctl/quorzctl router=$build/examples/dp_router
yangc=$build/tools/yang/quorz_yangc
for f in "$sim" "$ctl" "$router" "$yangc"; do
    [ -x "$f" ] || { echo "cli_bench: $f is missing; build $build first" >&2; exit 2; }
done
dir=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$dir"
}
trap cleanup EXIT

"$yangc" -p "$root/tools/yang" -o "$dir/bench.schema" "$root/bench/cli/bench.yang" \
    "$root/examples/router.yang" "$root/sim/yang/quorz-aaa.yang"

wait_for() {
    for _ in $(seq 1 600); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "cli_bench: gave up waiting for '$2' in $1" >&2
    cat "$1" >&2
    exit 1
}

now_us() { echo $(($(date +%s%N) / 1000)); }

# median_of_3 VAR COMMAND...: the median time of three runs, in
# microseconds, into VAR. before_each (if set) runs before each, untimed.
median_of_3() {
    local var=$1 t0 t1 i times=()
    shift
    for i in 1 2 3; do
        if [ -n "${before_each:-}" ]; then $before_each; fi
        t0=$(now_us)
        "$@" >"$dir/out" 2>"$dir/err" || { echo "cli_bench: $* failed:" >&2; cat "$dir/err" >&2; exit 1; }
        t1=$(now_us)
        times+=($((t1 - t0)))
    done
    printf -v "$var" '%s' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)"
}

start_daemon() {
    rm -f "$dir/running.db"
    "$sim" --serve --port 0 --quiet --schema "$dir/bench.schema" --db "$dir/running.db" \
        --provider-timeout 60000 >"$dir/sim.log" 2>&1 &
    sim_pid=$!
    pids+=("$sim_pid")
    wait_for "$dir/sim.log" "^listening on "
    port=$(sed -n 's/^listening on //p' "$dir/sim.log" | head -1)
}

start_router() {
    "$router" -q -p "$port" -n "$1" >"$dir/router.log" 2>&1 &
    router_pid=$!
    pids+=("$router_pid")
    wait_for "$dir/router.log" registered
}

q() { "$ctl" --port "$port" --timeout 120 "$@"; }

sim_pid= router_pid=
# 1. Batch mode into the datastore. Each run starts from an empty
#    datastore: the daemon is restarted.
for i in $(seq 1 5000); do
    printf 'create /bench/item{%d}\nset /bench/item{%d}/label item-%d\n' "$i" "$i" "$i"
done >"$dir/local.batch"
fresh_daemon() {
    if [ -n "${router_pid:-}" ]; then kill "$router_pid"; wait "$router_pid" 2>/dev/null || true; fi
    if [ -n "${sim_pid:-}" ]; then kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; fi
    router_pid=
    start_daemon
}
before_each=fresh_daemon
median_of_3 local_us q commit -f "$dir/local.batch"
grep -q 'committed 10000 edits' "$dir/out"

# 2. The same count of edits through the provider's transaction callbacks.
for i in $(seq 1 5000); do
    printf 'create /router/system/interface{if%d}\nset /router/system/interface{if%d}/mtu 1500\n' "$i" "$i"
done >"$dir/provider.batch"
fresh_provider() {
    fresh_daemon
    start_router 1
}
before_each=fresh_provider
median_of_3 provider_us q commit -f "$dir/provider.batch"
grep -q '10000 changes applied' "$dir/router.log"

# 3. show of a 100,000-entry list served in bulk.
before_each=
fresh_daemon
start_router 100000
median_of_3 show_us q show /router/state/counter
entries=$(grep -c '^counter ' "$dir/out")
[ "$entries" -eq 100000 ]
median_of_3 one_us q show '/router/state/counter{1}'

awk -v l="$local_us" -v p="$provider_us" -v s="$show_us" -v o="$one_us" -v n="$entries" 'BEGIN {
    printf "commit -f, 10000 edits into the datastore:            %8.3f s  %9.0f edits/s\n", l / 1e6, 10000 / (l / 1e6)
    printf "commit -f, 10000 edits through provider callbacks:   %8.3f s  %9.0f edits/s\n", p / 1e6, 10000 / (p / 1e6)
    printf "show of a %d-entry list served in bulk:          %8.3f s  %9.0f entries/s\n", n, s / 1e6, n / (s / 1e6)
    printf "  the list read alone (less a one-entry show, %.3f s): %6.3f s  %9.0f entries/s\n", o / 1e6, (s - o) / 1e6, n / ((s - o) / 1e6)
}'
