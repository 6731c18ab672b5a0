#!/usr/bin/env bash
# run_with_sim.sh SIM BRIDGE AAA_FILE [SIM_OPTIONS...] -- [BRIDGE_OPTIONS...]
# Copies AAA_FILE into a fresh folder and runs the simulated daemon, which
# starts the bridge on that copy and drives it; the daemon's exit status is
# the result. With QUORZ_TEST_SECRET set, the daemon and the bridge share that
# access secret through a file named by QUORZ_IPC_ACCESS_FILE.
set -euo pipefail
sim=$1 bridge=$2 conf=$3
shift 3
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
[ $# -gt 0 ] && shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$conf" "$dir/aaa.conf"
if [ -n "${QUORZ_TEST_SECRET:-}" ]; then
  printf '%s\n' "$QUORZ_TEST_SECRET" > "$dir/secret"
  chmod 600 "$dir/secret"
  export QUORZ_IPC_ACCESS_FILE="$dir/secret"
fi
cd "$dir"
"$sim" --port 4565 "${sim_args[@]}" -- "$bridge" "$@" -c "$dir/aaa.conf"
