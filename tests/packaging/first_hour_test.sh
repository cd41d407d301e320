#!/usr/bin/env bash
# The first hour of a new user, from the top of the source tree: ./run into a build tree of its
# own, a session that changes the demo disk, then cmake --install. The session's changes land in
# the user's copy of the demo, never in what the build ships; the install that follows ./run
# works and installs every program. Argument: the source directory.
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/vorn-first-hour-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export HOME=$work/home XDG_DATA_HOME=$work/home/data
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY

cd "$work"
printf 'MOUNT demo.dsk 1\rFILL 1 2 5 AA\rEXIT\r' |
  VORN_BUILD_DIR=$work/build "$source/run" --headless >"$work/screen" 2>"$work/run.log" ||
  fail "./run ended with $?: $(tail -5 "$work/run.log")"
grep -q "Emulator: Drive #1 Was Changed --- Rewritten" "$work/screen" || fail "the session: $(cat "$work/screen")"
copy=$XDG_DATA_HOME/vorn/demo
cmp -s "$copy/demo.dsk" "$work/build/guest/shipped/demo.dsk" && fail "the change is not in $copy"
cmp -s "$work/build/demo/demo.dsk" "$work/build/guest/shipped/demo.dsk" || fail "build/demo was changed"
[ -z "$(ls -A "$work" | grep -v -x -e build -e home -e screen -e run.log)" ] ||
  fail "files left where ./run was started: $(ls "$work")"

# Even a demo changed by hand is put back by the next build, and the install takes the shipped one.
printf 'x' >>"$work/build/demo/demo.dsk"
cmake --build "$work/build" --target demo >/dev/null
cmp -s "$work/build/demo/demo.dsk" "$work/build/guest/shipped/demo.dsk" || fail "a build did not restore build/demo"

cmake --install "$work/build" --prefix "$work/usr" >"$work/install.log" 2>&1 ||
  fail "cmake --install after ./run: $(tail -5 "$work/install.log")"
for program in vorn vorn-asm vorn-dis vorn-disk; do
  [ -x "$work/usr/bin/$program" ] || fail "no $program installed"
done
cmp -s "$work/usr/share/vorn/demo/demo.dsk" "$work/build/guest/shipped/demo.dsk" || fail "the installed demo is not the shipped one"
echo PASS
