#!/usr/bin/env bash
# QUORVANE on mono and stereo tracks in headless Ardour, Strict I/O on and
# off: the bounced output must be the input times the section gain.
set -euo pipefail
bundle="$1"
here="$(cd "$(dirname "$0")" && pwd)"

source "$here/headless_env.sh"
qvn_ardour_setup "$bundle"

qvn_ardour_lua 240 "$here/mono_tracks.lua"
echo "$out"
grep -q '^PASS$' <<< "$out"
