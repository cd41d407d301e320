#!/usr/bin/env bash
# The terminal debugger in a real terminal (tmux): Ctrl-] g stops the guest and shows the
# debugger screen, commands run on its command line, continue brings the guest's screen back
# exactly as it was, a breakpoint stops the guest again, and the guest then runs on to its end.
# Arguments: the vorn executable, the vorn-asm executable, the test monitor source, the directory
# of ports.inc.
set -euo pipefail
vorn=$1 asm=$2 source=$3 ports=$4
work=$(mktemp -d /tmp/vorn-ttydebug-XXXXXX)
session=vorn-ttydebug-$$
tmux_() { tmux -L "$session" "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

"$asm" "$source" -o "$work/vorn.bin" -f image -l "$work/monitor.lst" -I "$ports"
pane() { tmux_ capture-pane -p -t "$session"; }
fail() { echo "FAIL: $*"; echo "--- pane:"; pane || true; exit 1; }
wait_for() {
    for _ in $(seq 100); do
        pane | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "the pane never showed '$1'"
}
type_line() { tmux_ send-keys -t "$session" -l "$1"; tmux_ send-keys -t "$session" Enter; }

tmux_ new-session -d -s "$session" -x 100 -y 30 \
    "cd '$work' && '$vorn' --tty --debug-log named.log; echo \"status=\$?\" >status; sleep 60"
wait_for "READY"
tmux_ send-keys -t "$session" "hi"
wait_for "READYHI"
wait_for "g debugger"
sleep 0.5
pane >"$work/guest-before"

# The menu key and g: the debugger screen, stopped between two instructions.
tmux_ send-keys -t "$session" C-] g
wait_for "Stopped by the user"
wait_for "(debug)"
wait_for " PC=CD"
pane | grep -qE '^> CD[0-9A-F]{2}  ' || fail "no instruction marked as the next"

type_line "symbols monitor.lst"
wait_for "symbols from monitor.lst"
type_line "regs"
wait_for "(debug) regs"
type_line "break ECHO"
wait_for "Breakpoint 1 at"
type_line "bogus"
wait_for "Error: unknown command 'bogus' (help lists them)"

# continue: the guest's screen exactly as it was.
type_line "continue"
same=
for _ in $(seq 100); do
    pane >"$work/guest-after"
    if diff "$work/guest-before" "$work/guest-after" >/dev/null; then same=1; break; fi
    sleep 0.1
done
[ -n "$same" ] || fail "the guest's screen did not come back as it was"

# A key makes the guest echo it: the breakpoint stops it there, and step runs one instruction.
tmux_ send-keys -t "$session" "z"
wait_for "Breakpoint 1 at"
pane | grep -qE '^>\*CE[0-9A-F]{2}  B7 E0 05     STA   CONDAT' || fail "the breakpoint line is not marked"
type_line "step"
wait_for "Stepped"
type_line "delete all"
wait_for "Deleted 1"
type_line "c"
wait_for "READYHIZ"

tmux_ send-keys -t "$session" C-] x
for _ in $(seq 50); do [ -s "$work/status" ] && break; sleep 0.1; done
[ "$(cat "$work/status" 2>/dev/null)" = "status=0" ] || fail "exit status $(cat "$work/status" 2>/dev/null)"
# The log named on the command line has each stop and each command.
for line in "Stopped by the user" "> regs" "Breakpoint 1 at" "> step"; do
    grep -qF -- "$line" "$work/named.log" || fail "no '$line' in the log: $(cat "$work/named.log")"
done
tmux_ kill-session -t "$session"

# A script's log without --debug-log: standard error is the screen, so the log waits until the
# terminal is put back, and the guest's screen holds none of it meanwhile.
printf 'regs\ncontinue\n' >"$work/script"
rm -f "$work/status"
tmux_ new-session -d -s "$session" -x 100 -y 30 \
    "cd '$work' && '$vorn' --tty --debug --debug-script script 2>log; echo \"status=\$?\" >status; sleep 60"
wait_for "READY"
sleep 0.3
if pane | grep -qE 'PC=CD|> regs'; then fail "the debugger's log was drawn over the guest's screen"; fi
[ ! -s "$work/log" ] || fail "the log reached standard error while the screen was up: $(cat "$work/log")"
tmux_ send-keys -t "$session" C-] x
for _ in $(seq 50); do [ -s "$work/status" ] && break; sleep 0.1; done
[ "$(cat "$work/status" 2>/dev/null)" = "status=0" ] || fail "exit status $(cat "$work/status" 2>/dev/null)"
grep -q '^> regs' "$work/log" || fail "no command in the log: $(cat "$work/log")"
grep -q '^PC=CD00 ' "$work/log" || fail "no registers in the log: $(cat "$work/log")"
echo "PASS"
