#!/usr/bin/env bash
# vorn --tty in a real terminal (tmux): the screen drawn in colour, keys typed and translated,
# the menu key and its status line, and the terminal put back when vorn ends.
# Arguments: the vorn executable, the vorn-asm executable, the test monitor source, the directory
# of ports.inc.
set -euo pipefail
vorn=$1 asm=$2 source=$3 ports=$4
work=$(mktemp -d /tmp/vorn-tty-XXXXXX)
session=vorn-tty-$$
tmux_() { tmux -L "$session" "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

"$asm" "$source" -o "$work/vorn.bin" -f image -I "$ports"
fail() { echo "FAIL: $*"; echo "--- pane:"; tmux_ capture-pane -p -t "$session" || true; exit 1; }
pane() { tmux_ capture-pane -p -t "$session"; }

# Waits until the pane shows the text (a fixed string), at most 10 s.
wait_for() {
    for _ in $(seq 100); do
        tmux_ capture-pane -p -t "$session" | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "the pane never showed '$1'"
}

tmux_ new-session -d -s "$session" -x 100 -y 30 \
    "cd '$work' && stty -g >before && '$vorn' --tty; echo \"status=\$?\" >status; stty -g >after; sleep 60"
wait_for "READY"
wait_for "Ctrl-] menu    [x] Suspend  [x] CapSwitch  [x] Autodate"

# The banner is magenta, typed text green, and the cursor a red cell after it.
tmux_ capture-pane -p -e -t "$session" | grep -q $'\e\\[95mWin95 Vorn emulation' || fail "banner colour"
tmux_ send-keys -t "$session" "hello"
wait_for "READYHELLO"
tmux_ capture-pane -p -e -t "$session" | grep -q $'HELLO\e\\[30m\e\\[101m ' || fail "cursor cell"

# Keys as the desktop delivers them: Enter 0D, Backspace 08, Ctrl-A 01.
tmux_ send-keys -t "$session" k Enter k BSpace k C-a
wait_for "K0D"
wait_for "K08K01"

# The menu: Ctrl-] shows the letters; c switches CapSwitch off and the status line says so.
tmux_ send-keys -t "$session" C-]
wait_for "> r Reset f Flush a Abort x Exit s Suspend c CapSwitch d Autodate h About w Save"
tmux_ send-keys -t "$session" c
wait_for "[ ] CapSwitch"
tmux_ send-keys -t "$session" "q"
wait_for "K01q"

# About holds the guest until a key closes it; that key is not typed.
tmux_ send-keys -t "$session" C-] h
wait_for "Version 1.33 - May 31st, 1996   (any key)"
tmux_ send-keys -t "$session" z
wait_for "Ctrl-] menu"
tmux_ send-keys -t "$session" "Q"
wait_for "K01qQ"
tmux_ capture-pane -p -t "$session" | grep -q "K01qQ" || fail "about key typed"

# Save State writes the whole machine now and the guest runs on; a key closes the notice.
tmux_ send-keys -t "$session" C-] w
wait_for "State saved in $work/vorn.state   (any key)"
[ -s "$work/vorn.state" ] || fail "no state file"
tmux_ send-keys -t "$session" z
wait_for "Ctrl-] menu"

# Delete erases as Backspace does; the other cursor and function keys send nothing. (CapSwitch
# is off now: the monitor's command letters are typed in upper case.)
tmux_ send-keys -t "$session" K DC K Up F5 Left '!'
wait_for "K01qQK08K21"
# A character of a UTF-8 terminal is one byte: its Latin-1 code, else '?'.
for character in 'é' '€'; do
    tmux_ send-keys -t "$session" K
    tmux_ send-keys -t "$session" -l "$character"
done
wait_for "K01qQK08K21KE9K3F"

# Shrunk below 80 x 24 the terminal shows one line instead of a muddle; grown again, the whole
# screen and its status line come back.
tmux_ resize-window -t "$session" -x 79 -y 30
wait_for "vorn needs 80 x 24; this terminal is 79 x 30"
tmux_ resize-window -t "$session" -x 100 -y 23
wait_for "vorn needs 80 x 24; this terminal is 100 x 23"
tmux_ resize-window -t "$session" -x 100 -y 30
wait_for "K01qQK08K21"
wait_for "Ctrl-] menu"
tmux_ capture-pane -p -t "$session" | grep -q "Win95 Vorn emulation" || fail "banner not redrawn"
tmux_ capture-pane -p -t "$session" | grep -q "vorn needs" && fail "the notice stayed"

# Exit from the menu: the shutdown lines stay on screen, the terminal is as it was.
tmux_ send-keys -t "$session" C-] x
wait_for "Emulator Exiting Normally"
wait_for "vorn has ended"
for _ in $(seq 100); do [ -s "$work/after" ] && break; sleep 0.1; done
[ "$(cat "$work/status")" = "status=0" ] || fail "exit status $(cat "$work/status")"
cmp -s "$work/before" "$work/after" || fail "terminal settings not restored"

# Runs vorn --tty afresh, sends it signal $1 once the guest is up, and checks the exit status
# $2 and that the terminal was put back.
signal_ends_it() {
  rm -f "$work/status" "$work/after"
  tmux_ respawn-pane -k -t "$session" \
      "cd '$work' && sh -c 'echo \$\$ >pid; exec \"$vorn\" --tty'; echo \"status=\$?\" >status; stty -g >after; sleep 60"
  wait_for "READY"
  kill "-$1" "$(cat "$work/pid")"
  for _ in $(seq 100); do [ -s "$work/after" ] && break; sleep 0.1; done
  [ "$(cat "$work/status")" = "status=$2" ] || fail "exit status $(cat "$work/status") after SIG$1, not $2"
  cmp -s "$work/before" "$work/after" || fail "terminal settings not restored after SIG$1"
}

# A signal ends it as a closed window would, and the terminal is restored too; a hang-up with
# 128 + 1 like any other. A crash still puts the terminal back before the process dies.
signal_ends_it TERM 143
wait_for "Emulator Exiting Normally"
signal_ends_it HUP 129
signal_ends_it SEGV 139
# The saved state resumes with the screen as it was when it was saved.
tmux_ respawn-pane -k -t "$session" "cd '$work' && '$vorn' --tty --load-state vorn.state; sleep 60"
wait_for "K01qQ"
tmux_ capture-pane -p -t "$session" | grep -q "K01qQK08" && fail "the state holds a later screen"
# Started in a small terminal: the notice at once, the screen once it is large enough; the modes
# the command line switched off are off from the start.
tmux_ resize-window -t "$session" -x 70 -y 20
tmux_ respawn-pane -k -t "$session" "cd '$work' && '$vorn' --tty --capswitch off --autodate off; sleep 60"
wait_for "vorn needs 80 x 24; this terminal is 70 x 20"
tmux_ resize-window -t "$session" -x 90 -y 26
wait_for "READY"
wait_for "Ctrl-] menu    [x] Suspend  [ ] CapSwitch  [ ] Autodate"
tmux_ send-keys -t "$session" "q"
wait_for "READYq"

# Keys sent together are all handled before the screen is drawn: the status line shows what the
# menu letter did without waiting for another key.
tmux_ send-keys -t "$session" C-] s
wait_for "[ ] Suspend"
tmux_ send-keys -t "$session" C-] s C-] d
wait_for "[x] Suspend  [ ] CapSwitch  [x] Autodate"

# 80 x 24, the size most terminals open at: the guest's 24 rows show whole, the status goes to
# the terminal's title, and the menu key lays the modes and the letters over the bottom two rows
# while the guest stands still; they go again with the menu.
title() { tmux_ display -p -t "$session" '#{pane_title}'; }
wait_for_title() {
    for _ in $(seq 100); do title | grep -qF -- "$1" && return 0; sleep 0.1; done
    fail "the title never showed '$1' (it is '$(title)')"
}
tmux_ resize-window -t "$session" -x 80 -y 24
wait_for "Win95 Vorn emulation"
wait_for_title "vorn: Ctrl-] menu    [x] Suspend  [ ] CapSwitch  [x] Autodate"
[ "$(pane | head -2 | tail -1)" = "Win95 Vorn emulation" ] || fail "the banner is not on the second row"
tmux_ send-keys -t "$session" C-]
wait_for "> r Reset f Flush"
pane | tail -2 | head -1 | grep -qF "Ctrl-] menu    [x] Suspend" || fail "the menu does not show the modes"
tmux_ send-keys -t "$session" c
wait_for_title "[x] CapSwitch"
pane | grep -q "r Reset" && fail "the menu stayed over the screen"
# A row the menu covered is the guest's again: its text comes back.
for _ in $(seq 23); do tmux_ send-keys -t "$session" Enter; done
tmux_ send-keys -t "$session" -l "bottom"
wait_for "BOTTOM"
tmux_ send-keys -t "$session" C-] Escape
sleep 0.3
[ "$(pane | tail -1)" = "BOTTOM" ] || fail "the bottom row did not come back after the menu"
# Back to 25 rows: the status line is under the screen again.
tmux_ resize-window -t "$session" -x 80 -y 25
wait_for " Ctrl-] menu    [x] Suspend  [x] CapSwitch  [x] Autodate"
tmux_ resize-window -t "$session" -x 100 -y 30

# The rows that scroll off are kept: Shift+PgUp shows them and the status line says where; the
# menu key and PgUp do too (for terminals that keep Shift+PgUp); any other key goes back to the
# live screen and on to the guest.
tmux_ send-keys -t "$session" -l "$(for i in $(seq 101 140); do printf '%s\r' "$i"; done)"
wait_for "140"
tmux_ send-keys -t "$session" S-PPage
wait_for " Scrollback: lines"
pane | grep -qx "110" || fail "Shift+PgUp did not show the rows that scrolled off"
pane | grep -qx "140" && fail "the live screen is still shown"
tmux_ send-keys -t "$session" 9
wait_for "Ctrl-] menu"
sleep 0.2
pane | grep -qx "9" || fail "the key did not reach the guest on the live screen"
tmux_ send-keys -t "$session" C-] PPage
wait_for " Scrollback: lines"
pane | grep -qx "110" || fail "Ctrl-] PgUp did not show the scrollback"
tmux_ send-keys -t "$session" BSpace
wait_for "Ctrl-] menu"
pane | grep -qx "140" || fail "Backspace did not go back to the live screen"

# A bracketed paste is text: a CR LF is one Enter, a Ctrl-] in it opens no menu.
printf '71\x1d\r\n72\n' >"$work/paste.txt"
tmux_ load-buffer "$work/paste.txt"
tmux_ paste-buffer -p -r -t "$session"
wait_for "72"
sleep 0.2
pane | grep -A1 -x "71" | grep -qx "72" || fail "the paste's line ends are not one Enter each"
pane | grep -q "r Reset" && fail "a Ctrl-] in a paste opened the menu"

# A state whose drive cannot be restored says so on the notice row and, once the terminal is put
# back, on standard error; the guest's screen comes back as it was saved, cursor and all.
head -c 4096 /dev/zero >"$work/disk.img"
tmux_ respawn-pane -k -t "$session" "cd '$work' && '$vorn' --tty --save-state drive.state; sleep 60"
wait_for "READY"
tmux_ send-keys -t "$session" m
wait_for "READYM"
tmux_ send-keys -t "$session" C-] w
wait_for "State saved in $work/drive.state"
tmux_ send-keys -t "$session" z C-] a
rm "$work/disk.img"
tmux_ respawn-pane -k -t "$session" \
    "cd '$work' && '$vorn' --tty --load-state drive.state 2>notes; echo \"status=\$?\"; sleep 60"
wait_for " Emulator: Drive #1 disk.img cannot be opened"
pane | head -24 | grep -q "cannot be opened" && fail "the note was written over the guest's screen"
tmux_ send-keys -t "$session" q
wait_for "READYMQ"
tmux_ send-keys -t "$session" C-] x
wait_for "status=0"
grep -q "vorn: Emulator: Drive #1 disk.img cannot be opened" "$work/notes" || fail "the note is not on standard error"

# A key map gives the cursor and function keys bytes, as written whatever CapSwitch does; keys it
# leaves out still send nothing, and Delete still erases. A faulty map is a bad start.
cat >"$work/test.keymap" <<'MAP'
Home "Kq"        # K then q: 71, as written although CapSwitch is on
Ctrl+Up "K\x01"
MAP
tmux_ respawn-pane -k -t "$session" \
    "cd '$work' && '$vorn' --tty --keymap '$(dirname "$0")/../../examples/ansi.keymap' --keymap test.keymap; sleep 60"
wait_for "READY"
tmux_ send-keys -t "$session" Home C-Up k Up DC
wait_for "READYK71K01K08"
tmux_ respawn-pane -k -t "$session" \
    "cd '$work' && '$vorn' --tty --keymap '$(dirname "$0")/../../examples/ansi.keymap'; sleep 60"
wait_for "READY"
tmux_ send-keys -t "$session" k F5 k Up
wait_for "READYK1B[15~K1B[A"
printf 'Up "x"\nup "y"\n' >"$work/bad.keymap"
tmux_ respawn-pane -k -t "$session" \
    "cd '$work' && '$vorn' --tty --keymap bad.keymap; echo \"status=\$?\"; sleep 60"
wait_for "bad.keymap: line 2: Up is named twice"
wait_for "status=3"
# Stopped from outside, vorn gives the terminal back to the shell; continued (fg), it takes it
# again: raw keys and the whole screen drawn anew.
tmux_ respawn-pane -k -t "$session" "cd '$work' && PS1='shell> ' exec bash --norc -i"
wait_for "shell>"
tmux_ send-keys -t "$session" "'$vorn' --tty" Enter
wait_for "READY"
kill -TSTP "$(pgrep -P "$(tmux_ display -p -t "$session" '#{pane_pid}')")"
wait_for "Stopped"
tmux_ send-keys -t "$session" fg Enter
wait_for "Win95 Vorn emulation"
tmux_ send-keys -t "$session" q
wait_for "READYQ"
echo "PASS"
