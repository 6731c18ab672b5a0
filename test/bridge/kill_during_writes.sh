#!/usr/bin/env bash
# kill_during_writes.sh SIM BRIDGE AAA_DUMP AAA_FILE SCENARIO ROUNDS
# Kills the bridge with SIGKILL at many points of the daemon's write
# transactions. Afterwards the AAA file must always load and hold either the
# old users or the old users plus the complete new one, never a mix or a
# truncation.
set -uo pipefail
sim=$1 bridge=$2 dump=$3 conf=$4 scenario=$5 rounds=${6:-12}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
users_of() { awk '/^\[groups\]/{exit} !/^#/ && NF>=6 {print $1}' "$1" | sort | tr '\n' ' '; }
"$dump" "$conf" >"$dir/old" || { echo "the original file does not load"; exit 1; }
old_users=$(users_of "$dir/old")
saw_old=0 saw_new=0
for round in $(seq 1 "$rounds"); do
    cp "$conf" "$dir/aaa.conf"
    rm -f "$dir/aaa.conf.prep" "$dir/aaa.conf.ckp"
    (cd "$dir" && exec "$sim" --port 4565 --scenario "$scenario" --exit-timeout 2000 \
        -- "$bridge" -c "$dir/aaa.conf" >"$dir/sim.out" 2>&1) &
    simpid=$!
    # The bridge is killed a little later each round.
    for _ in $(seq 1 200); do
        pid=$(pgrep -f "quorz_aaa_bridge -c $dir/aaa.conf" | head -1)
        [ -n "$pid" ] && break
        sleep 0.005
    done
    # Each round kills the bridge a little later, from just after start-up
    # to the end of the transaction.
    sleep "$(awk -v r="$round" -v n="$rounds" 'BEGIN { printf "%.3f", 0.15 + 0.45 * r / n }')"
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    wait "$simpid" 2>/dev/null
    if ! "$dump" "$dir/aaa.conf" >"$dir/dump"; then
        echo "round $round: the AAA file does not load"; cat "$dir/aaa.conf"; exit 1
    fi
    users=$(users_of "$dir/dump")
    with_new=$(printf '%s\n' $old_users simuser | sort | tr '\n' ' ')
    if [ "$users" != "$old_users" ] && [ "$users" != "$with_new" ]; then
        echo "round $round: unexpected users: $users"; exit 1
    fi
    if [ "$users" = "$old_users" ]; then saw_old=$((saw_old + 1)); else saw_new=$((saw_new + 1)); fi
    echo "round $round: file loads, users: $users"
done
echo "kill test: $rounds rounds, every file whole ($saw_old old, $saw_new new)"
