#!/usr/bin/env bash
# cmake --install into a DESTDIR, then the installed programs used from there as a user would:
# the demo guest from anywhere with --demo (a first run copies it, a second keeps what the first
# changed), the assembler, disassembler and disk tool, the manual pages, desktop entry and
# completion in their places. Argument: the build directory.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/vorn-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log"
usr=$work/root/usr
for program in vorn vorn-asm vorn-dis vorn-disk; do
    [ -x "$usr/bin/$program" ] || fail "no $program in bin/"
    [ -s "$usr/share/man/man1/$program.1.gz" ] || fail "no manual page $program(1)"
    [ -s "$usr/share/bash-completion/completions/$program" ] || fail "no completion for $program"
done
[ -x "$usr/bin/vorn-test" ] || fail "no vorn-test in bin/"
[ -s "$usr/share/man/man1/vorn-test.1.gz" ] || fail "no manual page vorn-test(1)"
for file in share/vorn/demo/vorn.bin share/vorn/demo/demo.dsk share/vorn/demo/startup.txt \
            share/doc/vorn/copyright; do
    [ -s "$usr/$file" ] || fail "no $file"
done
if [ -x "$usr/bin/vorn-fltk" ]; then
    [ -s "$usr/share/applications/vorn.desktop" ] || fail "no desktop entry"
    [ -s "$usr/share/icons/hicolor/48x48/apps/vorn.png" ] || fail "no icon"
    grep -qx 'Exec=vorn-fltk --demo' "$usr/share/applications/vorn.desktop" || fail "desktop Exec"
    [ "$(readlink "$usr/share/man/man1/vorn-fltk.1.gz")" = vorn.1.gz ] || fail "vorn-fltk(1)"
fi
# The editor extension where the build could pack it, whole (an editor installs it from here).
for vsix in "$build"/vorn-6809-*.vsix; do
    [ -e "$vsix" ] || continue
    cmp -s "$vsix" "$usr/share/vorn/$(basename "$vsix")" || fail "$(basename "$vsix") not installed"
done
zcat "$usr/share/man/man1/vorn.1.gz" | grep -q -- '\\-\\-demo' || fail "vorn(1) lacks --demo"

# The completion loads and offers vorn's options.
bash -c "source '$usr/share/bash-completion/completions/vorn'; COMP_WORDS=('$usr/bin/vorn' --de);
         COMP_CWORD=1; _vorn; printf '%s\n' \"\${COMPREPLY[@]}\"" >"$work/complete"
grep -qx -- --demo "$work/complete" || fail "completion of --de: $(cat "$work/complete")"

# The demo from a directory outside the tree, in the user's own copy (XDG data directory).
mkdir "$work/elsewhere"
cd "$work/elsewhere"
export XDG_DATA_HOME=$work/data
printf 'MOUNT demo.dsk 1\rFILL 1 2 5 AA\rEXIT\r' | "$usr/bin/vorn" --demo --headless >"$work/screen1"
grep -q "Emulator: Drive #1 Was Changed --- Rewritten" "$work/screen1" || fail "first demo run"
copy=$XDG_DATA_HOME/vorn/demo
[ -s "$copy/vorn.bin" ] || fail "the demo was not copied to $copy"
cmp -s "$copy/demo.dsk" "$usr/share/vorn/demo/demo.dsk" && fail "the change went nowhere"
printf 'MOUNT demo.dsk 1\rREAD 1 2 5\rEXIT\r' | "$usr/bin/vorn" --demo --headless >"$work/screen2"
grep -q "0000: AA AA AA AA" "$work/screen2" || fail "a second run lost the first run's change"
cmp -s "$usr/share/vorn/demo/demo.dsk" "$build/guest/shipped/demo.dsk" || fail "the installed demo changed"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "files left in the start directory: $(ls "$work/elsewhere")"

# The tools from bin/.
printf ' ORG $1000\n LDA #$41\n RTS\n' >"$work/p.asm"
"$usr/bin/vorn-asm" "$work/p.asm" -o "$work/p.bin" || fail "vorn-asm"
"$usr/bin/vorn-dis" "$work/p.bin" --base 0x1000 | grep -q "LDA" || fail "vorn-dis"
"$usr/bin/vorn-disk" create "$work/d.dsk" --tracks 2 --sectors 4 || fail "vorn-disk create"
"$usr/bin/vorn-disk" info "$work/d.dsk" | grep -q 4 || fail "vorn-disk info"
"$usr/bin/vorn" --version | grep -q "Version 1.33" || fail "vorn --version"
printf ' ORG $1000\nTWICE ASLA\n RTS\n' >"$work/t.asm"
printf 'load t.asm\nsetup\n set S=8000\nend\ntable call TWICE\n A | A\n 21 | 42\nend\n' >"$work/t.vt"
"$usr/bin/vorn" test "$work/t.vt" | grep -q "^1 passed, 0 failed" || fail "vorn test from bin/"
echo PASS
