#!/usr/bin/env bash
# quorzctl against the simulated daemon, end to end. One case per run:
#
#   cli_test.sh CASE BUILD_FILES...
#
#   commands         every command against the daemon serving the example
#                    module and the example provider dp_router
#   faults           a daemon that is not running, stops answering or is
#                    killed mid-command; unknown paths, bad values, bad
#                    batch files, bad command lines
#   provider_faults  a provider that crashes, hangs or refuses in prepare:
#                    the commit fails and the datastore keeps its state
#   example          the example provider and the AAA bridge in one
#                    transaction (the bridge needs port 4565)
#
# Every daemon and provider is started here and stopped by its pid.
set -uo pipefail
case_name=$1 sim=$2 ctl=$3 router=$4 fault_provider=$5 bridge=$6 router_schema=$7
fault_schema=$8 aaa_conf=$9

dir=$(mktemp -d)
pids=()
fails=0
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    exec 7>&- 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi; }

# Polls (up to 20 s) until the file has a line matching the pattern; gives
# up at once when the process PID (if given) has ended.
wait_for() {
    for _ in $(seq 1 400); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        if [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null; then break; fi
        sleep 0.05
    done
    echo "gave up waiting for '$2' in $1:"
    cat "$1"
    return 1
}

# The daemon on a free port: start_daemon SCHEMA [ARGS...]; sets sim_pid and port.
start_daemon() {
    local schema=$1 log=$dir/sim.$RANDOM.log
    shift
    "$sim" --serve --port "${daemon_port:-0}" --schema "$schema" --db "$dir/running.db" "$@" \
        >"$log" 2>&1 &
    sim_pid=$!
    pids+=("$sim_pid")
    sim_log=$log
    wait_for "$log" "^listening on " "$sim_pid" || exit 1
    port=$(sed -n 's/^listening on //p' "$log" | head -1)
}

stop() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# Runs quorzctl with the port: sets out, err (standard error) and rc.
q() {
    out=$(timeout 60 "$ctl" --port "$port" --timeout 20 "$@" 2>"$dir/stderr")
    rc=$?
    err=$(cat "$dir/stderr")
}

one_line() { [ -n "$err" ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ]; }

start_router() {
    "$router" -p "$port" "$@" >"$dir/router.log" 2>&1 &
    pids+=($!)
    router_pid=$!
    wait_for "$dir/router.log" "registered" "$router_pid" || exit 1
}

# Every line of the command's help for each command named.
lists_commands() {
    local c
    for c in "$@"; do grep -q "^  $c" <<<"$out" || return 1; done
}

case_commands() {
    start_daemon "$router_schema" --quiet
    start_router -n 1500

    q help
    check "help lists every command" \
        '[ $rc -eq 0 ] && lists_commands get set create delete show commit action sessions notifications'

    q set /router/system/hostname r1
    check "set commits through the provider" \
        '[ $rc -eq 0 ] && [ -z "$err" ] && grep -q "commit: set /router/system/hostname = r1" "$dir/router.log"'
    q get /router/system/hostname
    check "get reads the provider's value" '[ $rc -eq 0 ] && [ "$out" = r1 ]'

    cat >"$dir/batch" <<'EOF2'
# a batch: one transaction
create /router/system/interface{eth0}
set /router/system/interface{eth0}/mtu 9000
set /router/system/interface{eth0}/enabled true

set /router/system/contact "Ops \"A\" Team"
EOF2
    q commit -f "$dir/batch"
    check "commit -f applies a batch as one transaction" '[ $rc -eq 0 ] && [ "$out" = "committed 4 edits" ]'
    check "the provider's commit saw every edit" \
        'grep -q "create /router/system/interface{eth0}$" "$dir/router.log" && grep -q "interface{eth0}/mtu = 9000" "$dir/router.log" && grep -q "contact = Ops \"A\" Team" "$dir/router.log"'

    expected='system
  hostname r1
  contact "Ops \"A\" Team"
  interface eth0
    mtu 9000
    enabled true'
    q show /router/system
    check "show prints a subtree as indented text" '[ $rc -eq 0 ] && [ "$out" = "$expected" ]'
    expected='{
  "rt:system": {
    "hostname": "r1",
    "contact": "Ops \"A\" Team",
    "interface": [
      {
        "name": "eth0",
        "mtu": 9000,
        "enabled": true
      }
    ]
  }
}'
    q --json show /router/system
    check "show --json" '[ $rc -eq 0 ] && [ "$out" = "$expected" ]'

    expected='counter 2
  name port-2
  packets 2000
  errors 1'
    q show '/router/state/counter{2}'
    check "show of one entry of the provider's list" '[ $rc -eq 0 ] && [ "$out" = "$expected" ]'
    q get '/router/state/counter{1500}/packets'
    check "get of an operational leaf" '[ $rc -eq 0 ] && [ "$out" = 1500000 ]'
    q show /router/state/counter
    check "show reads the whole 1500-entry list in bulk" \
        '[ $rc -eq 0 ] && [ $(grep -c "^counter " <<<"$out") -eq 1500 ] && [ "$(grep "^counter " <<<"$out" | tail -1)" = "counter 1500" ]'
    q --json show /router/state
    check "show --json of the list" '[ $rc -eq 0 ] && [ $(grep -c "\"packets\": " <<<"$out") -eq 1500 ]'

    q action /clear-counters errors-only=true
    check "action runs the rpc and prints its output" '[ $rc -eq 0 ] && [ "$out" = "cleared 1500" ]'
    q get '/router/state/counter{2}/errors'
    check "the action's effect" '[ "$out" = 0 ]'
    q action /clear-counters errors-only=maybe
    check "a parameter value its type refuses" \
        '[ $rc -eq 1 ] && one_line && grep -q "bad value maybe for the parameter errors-only" <<<"$err"'
    q action /clear-counters nosuch=1
    check "an unknown parameter" '[ $rc -eq 1 ] && one_line && grep -q "has no parameter nosuch" <<<"$err"'
    q action /router/system
    check "action of a node that is no action" '[ $rc -eq 1 ] && one_line'

    # The notification travels on a socket of its own: it may reach the
    # daemon just after the action's answer.
    for _ in $(seq 1 100); do
        q notifications
        grep -q '^notification 1' <<<"$out" && break
        sleep 0.05
    done
    check "the daemon kept the provider's notification and shows it" \
        '[ $rc -eq 0 ] && grep -q "^notification 1" <<<"$out" && grep -q "stream router-events" <<<"$out" && grep -q "^  counters-cleared" <<<"$out" && grep -q "^    cleared 1500" <<<"$out" && grep -q "^    by admin" <<<"$out"'
    q --json notifications 1
    check "notifications --json" \
        '[ $rc -eq 0 ] && grep -q "\"cleared\": 1500" <<<"$out" && grep -q "\"stream\": \"router-events\"" <<<"$out"'

    q --user operator sessions
    check "sessions lists this session" \
        '[ $rc -eq 0 ] && grep -Eq "^\* +[0-9]+ +operator +cli +127\.0\.0\.1" <<<"$out"'

    q delete '/router/system/interface{eth0}'
    check "delete goes through the provider" \
        '[ $rc -eq 0 ] && grep -q "commit: delete /router/system/interface{eth0}" "$dir/router.log"'
    q create '/router/system/interface{lo}'
    q delete '/router/system/interface{lo}'
    check "a provider's refusal is the command's error" \
        '[ $rc -eq 1 ] && one_line && grep -q "lo cannot be removed" <<<"$err"'
    expected='system
  hostname r1
  contact "Ops \"A\" Team"
  interface lo'
    q show /router/system
    check "what was deleted is gone" '[ "$out" = "$expected" ]'

    q commit -f - <<<'set /router/system/contact "on call"'
    q get /router/system/contact
    check "commit -f - reads the batch from standard input" '[ $rc -eq 0 ] && [ "$out" = "on call" ]'
}

case_faults() {
    # A daemon that is not running: its port, right after it stopped.
    start_daemon "$fault_schema"
    stop "$sim_pid"
    q get /local/a
    check "no daemon: one line, status 1" \
        '[ $rc -eq 1 ] && one_line && grep -q "^quorzctl: cannot connect to the daemon" <<<"$err"'

    q frobnicate
    check "an unknown command is a usage error" '[ $rc -eq 2 ] && one_line'
    q set /local/a
    check "a missing argument is a usage error" \
        '[ $rc -eq 2 ] && one_line && grep -q "usage: quorzctl set PATH VALUE" <<<"$err"'
    "$ctl" --port 99999 get /x 2>/dev/null
    rc=$?
    check "a bad option value is a usage error" '[ $rc -eq 2 ]'

    start_daemon "$fault_schema"
    q set /local/a 1
    check "set" '[ $rc -eq 0 ]'
    # /served has a callpoint and no provider yet.
    q show
    check "show of everything leaves out a subtree no provider serves, says so, fails" \
        '[ $rc -eq 1 ] && [ "$out" = "$(printf "local\n  a 1")" ] && one_line && grep -q "show /qf:served: no data provider serves the callpoint served" <<<"$err"'
    q --json show
    check "and the JSON of the rest is whole" \
        '[ $rc -eq 1 ] && [ "$(tr -d " \n" <<<"$out")" = "{\"qf:local\":{\"a\":1}}" ]'
    q show /served
    check "show of that subtree alone fails" '[ $rc -eq 1 ] && [ -z "$out" ] && one_line'
    q get /local/zz
    check "an unknown path" \
        '[ $rc -eq 1 ] && one_line && grep -q "unknown path /local/zz: no such tag: zz" <<<"$err"'
    q get /nosuch
    check "an unknown top-level node" '[ $rc -eq 1 ] && one_line && grep -q "unknown path /nosuch" <<<"$err"'
    q get local/a
    check "a relative path" '[ $rc -eq 1 ] && one_line'
    q set /local/a 12x
    check "a value its type refuses" '[ $rc -eq 1 ] && one_line && grep -q "bad value 12x for /local/a" <<<"$err"'
    q set /local/a 99999999999
    check "a value out of range" '[ $rc -eq 1 ] && one_line'
    q get /local
    check "get of a container" '[ $rc -eq 1 ] && one_line && grep -q "is not a leaf" <<<"$err"'
    q get '/local/a%s%n%x'
    check "conversions in a path are text, not a format" '[ $rc -eq 1 ] && one_line'

    printf 'set /local/a 5\nset /local/a 6\nset /local/zz 7\n' >"$dir/bad_path"
    q commit -f "$dir/bad_path"
    check "a batch with an unknown path names its line" \
        '[ $rc -eq 1 ] && one_line && grep -q "bad_path:3: unknown path /local/zz" <<<"$err"'
    printf 'set /local/a 5\nmodify /local/a 6\n' >"$dir/bad_edit"
    q commit -f "$dir/bad_edit"
    check "a batch with a bad line names it" \
        '[ $rc -eq 1 ] && one_line && grep -q "bad_edit:2: unknown edit \"modify\"" <<<"$err"'
    printf 'set /local/a 5\nset /local/a ten\n' >"$dir/bad_value"
    q commit -f "$dir/bad_value"
    check "a batch with a bad value names its line" \
        '[ $rc -eq 1 ] && one_line && grep -q "bad_value:2: bad value ten" <<<"$err"'
    printf 'set /local/a 5\ndelete /local/a\ndelete /local/a\n' >"$dir/refused"
    q commit -f "$dir/refused"
    check "an edit the daemon refuses names its line" \
        '[ $rc -eq 1 ] && one_line && grep -q "refused:3: /local/a: item does not exist" <<<"$err"'
    q get /local/a
    check "nothing of a failed batch was committed" '[ "$out" = 1 ]'
    q commit -f "$dir/nosuch"
    check "a batch file that cannot be read" '[ $rc -eq 1 ] && one_line'

    # A daemon that stops answering: every request has a time-out.
    kill -STOP "$sim_pid"
    timeout 30 "$ctl" --port "$port" --timeout 1 get /local/a >/dev/null 2>"$dir/stderr"
    rc=$?
    err=$(cat "$dir/stderr")
    kill -CONT "$sim_pid"
    check "a daemon that does not answer: time-out, one line" \
        '[ $rc -eq 1 ] && one_line && grep -q "no answer from the daemon within 1 s" <<<"$err"'

    # A daemon killed while a command waits for it (the provider hangs in
    # prepare, so the commit is in the middle of its transaction).
    stop "$sim_pid"
    start_daemon "$fault_schema" --provider-timeout 60000
    "$fault_provider" "$port" hang >"$dir/hang.log" 2>&1 &
    pids+=($!)
    wait_for "$dir/hang.log" ready || exit 1
    printf 'set /local/a 2\nset /served/b x\n' >"$dir/mixed"
    timeout 30 "$ctl" --port "$port" --timeout 20 commit -f "$dir/mixed" >/dev/null 2>"$dir/stderr" &
    local cmd=$!
    wait_for "$sim_log" "MAAPI set_elem .*served" || exit 1
    kill -9 "$sim_pid"
    wait "$cmd"
    rc=$?
    err=$(cat "$dir/stderr")
    check "a daemon killed mid-command: one line, status 1" \
        '[ $rc -eq 1 ] && one_line && grep -q "the daemon closed the connection" <<<"$err"'
}

case_provider_faults() {
    start_daemon "$fault_schema" --provider-timeout 1000
    q set /local/a 1
    check "the datastore's own part commits" '[ $rc -eq 0 ]'
    printf 'set /local/a 2\nset /served/b x\n' >"$dir/mixed"
    local mode provider
    for mode in crash hang refuse; do
        "$fault_provider" "$port" "$mode" >"$dir/$mode.log" 2>&1 &
        provider=$!
        pids+=("$provider")
        wait_for "$dir/$mode.log" ready || exit 1
        q commit -f "$dir/mixed"
        case $mode in
            crash) want='the provider (closed its socket|went away)' ;;
            hang) want='the provider did not answer in time' ;;
            refuse) want='refused by the test' ;;
        esac
        check "a provider that does '$mode' in prepare fails the commit" \
            '[ $rc -eq 1 ] && one_line && grep -Eq "^quorzctl: commit failed: $want" <<<"$err"'
        q get /local/a
        check "after '$mode' the datastore keeps the last committed state" '[ $rc -eq 0 ] && [ "$out" = 1 ]'
        stop "$provider"
    done
    stop "$sim_pid"
    start_daemon "$fault_schema"
    q get /local/a
    check "the committed state is what a restarted daemon reads" '[ "$out" = 1 ]'
}

case_example() {
    cp "$aaa_conf" "$dir/aaa.conf"
    daemon_port=4565 start_daemon "$router_schema" --quiet
    start_router -n 4
    # The bridge exits when its standard input ends: a pipe held open.
    mkfifo "$dir/bridge.in"
    exec 7<>"$dir/bridge.in"
    (cd "$dir" && exec "$bridge" -c "$dir/aaa.conf" <&7 >"$dir/bridge.log" 2>&1) &
    pids+=($!)
    wait_for "$sim_log" "PROVIDER aaa registered" || exit 1

    q show '/aaa/user{alice}'
    check "the bridge serves the AAA data" '[ $rc -eq 0 ] && grep -q "^  uid 1001" <<<"$out"'
    cat >"$dir/batch" <<'EOF2'
set /router/system/hostname edge-1
create /aaa/user{dave}
set /aaa/user{dave}/uid 1004
set /aaa/user{dave}/gid 100
set /aaa/user{dave}/info Dave
set /aaa/user{dave}/home /home/dave
set /aaa/user{dave}/shell /bin/bash
delete /aaa/cmdrule{2}
EOF2
    q commit -f "$dir/batch"
    check "one transaction through both providers" '[ $rc -eq 0 ] && [ "$out" = "committed 8 edits" ]'
    check "the example provider saw its change" 'grep -q "hostname = edge-1" "$dir/router.log"'
    check "the bridge wrote the new user into the AAA file" \
        'grep -Eq "^dave[[:space:]]+1004[[:space:]]+100[[:space:]]+Dave" "$dir/aaa.conf"'
    check "and removed the command rule" \
        '! sed -n "/^\[cmdrules\]/,/^\[datarules\]/p" "$dir/aaa.conf" | grep -Eq "^2[[:space:]]"'
    q show /aaa/cmdrule
    check "the rule is gone" '[ $rc -eq 0 ] && grep -q "^cmdrule 1" <<<"$out" && ! grep -q "^cmdrule 2" <<<"$out"'
    q action /clear-counters
    check "the example's rpc" '[ "$out" = "cleared 4" ]'
    q show
    check "show of everything" \
        '[ $rc -eq 0 ] && grep -q "^  user dave" <<<"$out" && grep -q "^    hostname edge-1" <<<"$out"'
}

"case_$case_name"
[ $fails -eq 0 ]
