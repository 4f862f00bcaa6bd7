#!/usr/bin/env bash
# QUORVANE in headless Ardour with DISPLAY unset, while an X server owns
# display 0 and then goes away: the host must not die with it. Runs in user,
# network and mount namespaces of its own, so that its X server on display 0
# is private to the test (other tests' X servers stay out of reach, and this
# one out of theirs). Only the X server's own folders are made private, never
# all of /tmp: the checkout, the build and the run's files may all lie under
# /tmp and must stay in sight.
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

# The socket folder is the mount point of the private one below. Where no X
# server has run yet it is made as an X server makes it for itself: open to
# all, sticky.
[ -d /tmp/.X11-unix ] || mkdir -p -m 1777 /tmp/.X11-unix

# Inside: an empty socket folder of its own, so that display 0's socket is the
# test's and no other server's socket is seen (the abstract socket lives in
# the private network namespace); no lock file (-nolock, honoured as the
# namespace's root), as the locks in the shared /tmp belong to the servers
# outside: the lock of one on display 0 would stop this one from starting, and
# this one's lock would keep theirs off display 0; and a folder of its
# own for the keymap the server compiles at start (it would otherwise go to
# /var/lib/xkb or /tmp under a name fixed by the display number, where a
# server on display 0 outside could meet it).
unshare -r -n -m bash -c '
    set -euo pipefail
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
    [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb

    Xvfb :0 -nolisten tcp -nolock > "$work/xvfb.log" 2>&1 &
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
