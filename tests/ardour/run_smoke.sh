#!/usr/bin/env bash
# Runs the headless Ardour smoke test against a built QUORVANE.vst3 bundle, in
# a HOME of its own so that no user setting or plug-in cache takes part.
set -euo pipefail
bundle="$1"
here="$(cd "$(dirname "$0")" && pwd)"

source "$here/headless_env.sh"
qvn_ardour_setup "$bundle"
echo "$scan"
grep -q 'vendor="BROLLTANE" category="Fx" version="1.0.1"' <<< "$scan" || { echo "unexpected class info"; exit 1; }

qvn_ardour_lua 240 "$here/smoke.lua"
echo "$out"
grep -q '^PASS$' <<< "$out"
