#!/usr/bin/env bash
# lock_conflict.sh SIM BRIDGE AAA_FILE
# Another process holds the lockf lock on the AAA file: the bridge's
# trans_lock must answer the daemon "in use" (-4) and the run goes on.
set -euo pipefail
sim=$1 bridge=$2 conf=$3
dir=$(mktemp -d)
cp "$conf" "$dir/aaa.conf"
fifo="$dir/ready"
mkfifo "$fifo"
python3 - "$dir/aaa.conf" "$fifo" <<'PY' &
import fcntl, sys, time
f = open(sys.argv[1], "r+")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").write("locked\n")
time.sleep(120)
PY
holder=$!
trap 'kill $holder 2>/dev/null || true; rm -rf "$dir"' EXIT
read -r _ < "$fifo"
cd "$dir"
"$sim" --port 4565 --steps locked -- "$bridge" -c "$dir/aaa.conf"
