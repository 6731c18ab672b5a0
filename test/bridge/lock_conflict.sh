#!/usr/bin/env bash
# lock_conflict.sh SIM BRIDGE LOCK_HOLDER AAA_FILE
# Another process holds the lockf lock on the AAA file: the bridge's
# trans_lock must answer the daemon "in use" (-4) and the run goes on.
set -euo pipefail
sim=$1 bridge=$2 holder_prog=$3 conf=$4
dir=$(mktemp -d)
cp "$conf" "$dir/aaa.conf"
fifo="$dir/ready"
mkfifo "$fifo"
"$holder_prog" "$dir/aaa.conf" "$fifo" &
holder=$!
trap 'kill $holder 2>/dev/null || true; rm -rf "$dir"' EXIT
read -r _ < "$fifo"
cd "$dir"
"$sim" --port 4565 --steps locked -- "$bridge" -c "$dir/aaa.conf"
