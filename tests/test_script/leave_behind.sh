#!/usr/bin/env bash
# A test of the fake build folder that the stage's test runs: it leaves one
# process running, in the way <kind> names, writes that process's id to
# <pid file>, waits until it runs the given command, and passes.
#   leave_behind.sh <kind> <pid file> <command> [argument ...]
set -euo pipefail
kind="$1" pid_file="$2"; shift 2
# What is left holds none of CTest's output pipes: CTest would wait for them.
exec > /dev/null 2>&1 < /dev/null
case "$kind" in
    child) "$@" & echo $! > "$pid_file" ;;
    exec_child) ( sleep 0.05; exec "$@" ) & echo $! > "$pid_file" ;;
    orphan) ( "$@" & echo $! > "$pid_file" ) ;;
    daemon) setsid -f bash -c 'echo $$ > "$0"; exec "$@"' "$pid_file" "$@" ;;
    *) exit 2 ;;
esac
for _ in $(seq 1000); do
    if [ -s "$pid_file" ] && [ "$(tr '\0' '\n' < "/proc/$(cat "$pid_file")/cmdline" 2>/dev/null)" = "$(printf '%s\n' "$@")" ]; then
        exit 0
    fi
    sleep 0.01
done
exit 1
