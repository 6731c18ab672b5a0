#!/usr/bin/env bash
# The main job: the whole story on one machine. The simulated daemon serves
# the example YANG module (examples/router.yang) and the AAA module, both
# compiled by quorz_yangc; the example provider dp_router and the AAA bridge
# register with it; then the command line quorzctl reads operational data
# from the provider, commits a configuration change that the provider's
# transaction callbacks see, runs an action (whose notification the daemon
# keeps), and commits a change to the AAA data that the bridge writes into
# its AAA file. Installs what is missing and builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup-deps.sh
build=${QUORZ_MAIN_BUILD_DIR:-build/main}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORZ_TESTS=OFF -DQUORZ_BENCH=OFF >/dev/null
cmake --build "$build" --target quorz_aaa_bridge quorz_sim_modules quorzctl dp_router router_schema \
    -j "$(nproc)" >/dev/null
b=$root/$build

dir=$(mktemp -d)
pids=()
cleanup() {
    exec 7>&- 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT

step() { printf '\n=== %s\n' "$*"; }
run() {
    printf '$ %s\n' "$*"
    "$@"
}
ctl() { run quorzctl "$@"; }
quorzctl() { "$b/tools/quorzctl/quorzctl" "$@"; }
# Waits (up to 30 s) for a line in a log; gives up at once if the process died.
wait_for() {
    for _ in $(seq 1 600); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        kill -0 "$3" 2>/dev/null || break
        sleep 0.05
    done
    echo "main-job: gave up waiting for '$2':" >&2
    cat "$1" >&2
    exit 1
}
# The lines a program logged since the last call for that log.
declare -A seen
new_lines() {
    local n
    n=$(wc -l <"$1")
    sed -n "$((${seen[$1]:-0} + 1)),${n}p" "$1" | sed 's/^/    /'
    seen[$1]=$n
}

step "1. The simulated daemon on 127.0.0.1:4565 serves two YANG modules compiled by quorz_yangc:"
echo "    examples/router.yang (quorz-router) and sim/yang/quorz-aaa.yang (the AAA data, its names"
echo "    pinned to the hashes the AAA bridge knows), with its running datastore in $dir/running.db"
"$b/sim/quorz_sim" --serve --port 4565 --quiet --schema "$b/examples/router.schema" \
    --db "$dir/running.db" >"$dir/daemon.log" 2>&1 &
daemon=$!
pids+=("$daemon")
wait_for "$dir/daemon.log" "^listening on " "$daemon"
new_lines "$dir/daemon.log"

step "2. The example provider dp_router registers: /router/system (configuration through its"
echo "    transaction callbacks), /router/state/counter (operational, bulk replies), the rpc"
echo "    clear-counters and the notification stream router-events"
"$b/examples/dp_router" -n 5 >"$dir/router.log" 2>&1 &
router=$!
pids+=("$router")
wait_for "$dir/daemon.log" "PROVIDER router registered" "$router"
new_lines "$dir/router.log"
new_lines "$dir/daemon.log"

step "3. The AAA bridge registers for the callpoint aaa, serving $dir/aaa.conf"
cp sim/scenarios/demo.conf "$dir/aaa.conf"
mkfifo "$dir/bridge.in"
exec 7<>"$dir/bridge.in" # the bridge runs while its standard input stays open
(cd "$dir" && exec "$b/bridge/quorz_aaa_bridge" -c "$dir/aaa.conf" <&7 >"$dir/bridge.log" 2>&1) &
bridge=$!
pids+=("$bridge")
wait_for "$dir/daemon.log" "PROVIDER aaa registered" "$bridge"
new_lines "$dir/daemon.log"

step "4. quorzctl reads operational data from the provider"
ctl show /router/state
ctl get '/router/state/counter{3}/packets'

step "5. quorzctl commits a configuration change (one transaction); the provider's callbacks see it"
cat >"$dir/config.batch" <<'EOF'
set /router/system/hostname edge-1
create /router/system/interface{eth0}
set /router/system/interface{eth0}/mtu 9000
set /router/system/interface{eth0}/enabled true
EOF
sed 's/^/    /' "$dir/config.batch"
ctl commit -f "$dir/config.batch"
echo "  the provider printed:"
new_lines "$dir/router.log"
ctl show /router/system

step "6. quorzctl runs the rpc clear-counters; the provider answers and sends a notification"
ctl action /clear-counters errors-only=false
echo "  the provider printed:"
new_lines "$dir/router.log"
ctl get '/router/state/counter{3}/packets'
echo "  the daemon keeps the notification:"
new_lines "$dir/daemon.log" | grep NOTIFICATION || true
ctl notifications

step "7. The AAA file before"
cat "$dir/aaa.conf"

step "8. quorzctl commits a change to the AAA data: user dave added, command rule 2 removed"
cat >"$dir/aaa.batch" <<'EOF'
create /aaa/user{dave}
set /aaa/user{dave}/uid 1004
set /aaa/user{dave}/gid 100
set /aaa/user{dave}/info Dave
set /aaa/user{dave}/home /home/dave
set /aaa/user{dave}/shell /bin/bash
delete /aaa/cmdrule{2}
EOF
sed 's/^/    /' "$dir/aaa.batch"
ctl commit -f "$dir/aaa.batch"
echo "  the daemon saw the bridge ask for an AAA reload:"
new_lines "$dir/daemon.log" | grep "AAA reload" || true
ctl show '/aaa/user{dave}'

step "9. The AAA file after: written by the bridge in the transaction's commit"
cat "$dir/aaa.conf"

step "10. The user sessions: each command's session ended with it, so only this one is listed"
ctl sessions
