#!/usr/bin/env bash
# QUORVANE in headless Ardour with DISPLAY unset, while an X server owns
# display 0 and then goes away: the host must not die with it. Runs in user,
# network and mount namespaces of its own, so that its X server on display 0
# is private to the test (other tests' X servers stay out of reach, and this
# one out of theirs).
set -euo pipefail
bundle="$1"
here="$(cd "$(dirname "$0")" && pwd)"

source "$here/headless_env.sh"
qvn_ardour_setup "$bundle"

command -v Xvfb > /dev/null || { echo "Xvfb is not installed (scripts/setup installs it)"; exit 77; }
if ! unshare -r -n -m true 2> /dev/null; then
    echo "no user namespaces here: display 0 cannot be made private to the test"
    exit 77
fi

export QVN_SYNC_DIR="$work/sync" work here
mkdir -p "$QVN_SYNC_DIR"

# Inside: a private /tmp (with the run's directory bound back into it), so
# that display 0's socket and lock file are the test's own.
unshare -r -n -m bash -c '
    set -euo pipefail
    exec 3< "$work"
    mount -t tmpfs tmpfs /tmp
    mkdir -p "$work"
    mount -c --bind /proc/self/fd/3 "$work"
    exec 3<&-
    mkdir -p /tmp/.X11-unix

    Xvfb :0 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 300); do
        [ -S /tmp/.X11-unix/X0 ] && break
        kill -0 $xvfb 2> /dev/null || break
        sleep 0.1
    done
    [ -S /tmp/.X11-unix/X0 ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }

    unset DISPLAY
    timeout 240 ardour7-lua "$here/display_gone.lua" > "$work/ardour.log" 2>&1 &
    ardour=$!
    while [ ! -e "$QVN_SYNC_DIR/loaded" ] && kill -0 $ardour 2> /dev/null; do sleep 0.1; done
    kill $xvfb
    wait $xvfb || true
    touch "$QVN_SYNC_DIR/gone"

    rc=0
    wait $ardour || rc=$?
    cat "$work/ardour.log"
    echo "ardour7-lua exit status $rc"
    [ $rc -eq 0 ] && grep -q "^PASS$" "$work/ardour.log"
'
