#!/usr/bin/env bash
# The test script's stage (scripts/test_stage, as scripts/test runs it) in a
# fake checkout whose build folder's tests leave processes running: a child
# running a program of the build, a child that exec'd another program, an
# orphan, and a daemon in a session of its own. Each is ended and listed;
# two programs of the same build started outside the stage, one in a process
# group of its own as the script's build queue is and one in another session
# as a user's run by hand is, keep running. Then the same from the checkout
# reached through a symbolic link.
#   stage_leftovers.sh <scripts folder>
set -euo pipefail
scripts="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
outside=()
cleanup() {
    local pid
    for pid in "${outside[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

checkout="$work/checkout"
mkdir -p "$checkout/scripts" "$checkout/build/bench" "$work/pids"
cp "$scripts/test_stage" "$scripts/reap" "$checkout/scripts/"
ln -s checkout "$work/link"
# A program of the build: sleep under another name, given a number of this
# run's own so that its command lines are this test's alone.
program="$checkout/build/bench/qvn_bench_stand_in"
cp "$(command -v sleep)" "$program"
sleep_program="$(command -v sleep)"
tag="9$$"

command_line() {  # <pid>: prints nothing when no such process runs
    { tr '\0' ' ' < "/proc/$1/cmdline"; } 2>/dev/null || true
}

# Outside the stage: started before it, by this shell, and left running.
set -m
"$program" "${tag}01" &
set +m
queue_like="$!"
disown "$queue_like"
outside+=("$queue_like")
setsid -f bash -c 'echo $$ > "$0"; exec "$@"' "$work/pids/by_hand" "$program" "${tag}02"
for _ in $(seq 500); do
    [ "$(command_line "$(cat "$work/pids/by_hand" 2>/dev/null || echo 0)")" = "$program ${tag}02 " ] && break
    sleep 0.01
done
by_hand="$(cat "$work/pids/by_hand")"
outside+=("$by_hand")

# The stage's variables, as scripts/test keeps them.
test_jobs=4
for where in checkout link; do
    dir="$work/$where/build"
    rm -f "$work"/pids/left_*
    # kind | what it leaves running
    leftovers=(
        "child      | $dir/bench/qvn_bench_stand_in ${tag}11"
        "exec_child | $sleep_program ${tag}12"
        "orphan     | $dir/bench/qvn_bench_stand_in ${tag}13"
        "daemon     | $sleep_program ${tag}14"
    )
    {
        echo "add_test(passes \"true\")"
        for entry in "${leftovers[@]}"; do
            kind="$(echo "${entry%%|*}" | tr -d ' ')"
            echo "add_test(leaves_$kind \"bash\" \"$here/leave_behind.sh\" $kind \"$work/pids/left_$kind\" ${entry#*| })"
        done
    } > "$dir/CTestTestfile.cmake"

    status=0
    skips=""
    source "$work/$where/scripts/test_stage"
    run_tests fake "$dir"
    [ "$status" = 0 ] || fail "$where: the stage failed: $skips"

    expected=""
    for entry in "${leftovers[@]}"; do
        kind="$(echo "${entry%%|*}" | tr -d ' ')"
        line="${entry#*| }"
        expected+="  $line"$'\n'
        pid="$(cat "$work/pids/left_$kind" 2>/dev/null || echo 0)"
        [ "$pid" != 0 ] || fail "$where: the $kind test left nothing"
        if [ "$(command_line "$pid")" = "$line " ]; then
            fail "$where: the $kind left running ($line) was not ended"
            kill -KILL "$pid"
        fi
    done
    listed="$(printf '%s\n' "$skips" | sed -n '/^fake: processes its tests left running, ended$/,/^[^ ]/p' | grep '^  ' | sort || true)"
    [ "$listed" = "$(printf '%s' "$expected" | sort)" ] \
        || fail "$where: the listing is"$'\n'"$listed"$'\n'"and should be"$'\n'"$expected"

    [ "$(command_line "$queue_like")" = "$program ${tag}01 " ] \
        || fail "$where: the program of the build in the script's session was ended"
    [ "$(command_line "$by_hand")" = "$program ${tag}02 " ] \
        || fail "$where: the program of the build run by hand in another session was ended"
done

# A failed test is named in the summary with the last lines it printed, the
# only trace of it CI keeps.
dir="$work/failing/build"
mkdir -p "$dir"
cp -r "$checkout/scripts" "$work/failing/"
echo 'add_test(prints_and_fails "bash" "-c" "for i in $(seq 40); do echo output line $i; done; exit 1")' > "$dir/CTestTestfile.cmake"
status=0
skips=""
source "$work/failing/scripts/test_stage"
run_tests fake "$dir" > /dev/null
[ "$status" = 1 ] || fail "a failed test did not fail the stage"
tail_lines="$(printf '%s\n' "$skips" | sed -n '/^  prints_and_fails, the last lines it printed:$/,$p' | grep -c '^      output line' || true)"
[ "$tail_lines" = 25 ] && printf '%s\n' "$skips" | grep -q '^      output line 40$' \
    || fail "the summary does not end with the failed test's last lines:"$'\n'"$skips"

[ "$failures" = 0 ] || exit 1
echo "every leftover ended and listed, every program started outside the stage still running, a failed test's last lines in the summary"
