#!/usr/bin/env bash
# Closing the terminal vorn runs in under a shell: the shell and the terminal's hang-up send
# SIGHUP to vorn more than once. The guest's changes must reach the disk image all the same.
# Arguments: the vorn executable, the vorn-asm executable, the test monitor source, the directory
# of ports.inc.
set -euo pipefail
vorn=$1 asm=$2 source=$3 ports=$4
work=$(mktemp -d /tmp/vorn-hangup-XXXXXX)
session=vorn-hangup-$$
tmux_() { tmux -L "$session" "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$asm" "$source" -o "$work/vorn.bin" -f image -I "$ports"

wait_for() {
    for _ in $(seq 100); do
        tmux_ capture-pane -p -t "$session" | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    tmux_ capture-pane -p -t "$session" || true
    fail "the pane never showed '$1'"
}

for round in 1 2 3; do
    python3 -c 'import sys; d = bytearray(b"." * 4096); d[551] = 4; sys.stdout.buffer.write(d)' >"$work/disk.img"
    rm -f "$work/pid"
    tmux_ new-session -d -s "$session" -x 100 -y 30 "bash --norc --noprofile -i"
    tmux_ send-keys -t "$session" "cd '$work' && sh -c 'echo \$\$ >pid; exec \"$vorn\" --tty'" Enter
    wait_for "READY"
    # The test monitor: m mounts disk.img on drive 1, w fills its first sector with Z.
    tmux_ send-keys -t "$session" m w
    wait_for "MWOK"
    pid=$(cat "$work/pid")
    tmux_ kill-server
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "round $round: vorn still runs after the terminal closed"
    head -c 256 "$work/disk.img" | grep -q '^Z\{256\}$' || fail "round $round: the change did not reach disk.img"
    [ -e "$work/disk.img.vorn-journal" ] && fail "round $round: a journal was left beside disk.img"
done
echo PASS
