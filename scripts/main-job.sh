#!/usr/bin/env bash
# The main job: the AAA bridge serving a sample AAA file to the simulated
# daemon. Installs what is missing, builds, shows the file, lets the daemon
# read every table through the protocol and commit one change (a new user,
# a removed command rule), then shows the rewritten file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup-deps.sh
build=${QUORZ_MAIN_BUILD_DIR:-build/main}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORZ_TESTS=OFF -DQUORZ_BENCH=OFF >/dev/null
cmake --build "$build" --target quorz_aaa_bridge quorz_sim_modules -j "$(nproc)" >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp sim/scenarios/demo.conf "$dir/aaa.conf"

echo "=== The AAA file before: $dir/aaa.conf"
cat "$dir/aaa.conf"
echo
echo "=== The simulated daemon starts quorz_aaa_bridge on it and drives it"
echo "    (GOT lines are the daemon's requests and the bridge's replies)"
(cd "$dir" && "$root/$build/sim/quorz_sim" --port 4565 --scenario "$root/sim/scenarios/demo.scn" \
    -- "$root/$build/bridge/quorz_aaa_bridge" -c "$dir/aaa.conf")
echo
echo "=== The AAA file after the committed transaction (user dave added, command rule 2 removed)"
cat "$dir/aaa.conf"
