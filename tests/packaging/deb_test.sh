#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack, checked by lintian, installed with
# apt-get on this machine, the demo run from a directory outside the tree, then removed, leaving
# nothing behind. Installing needs root; without it, or with a vorn package already installed
# (a user's own, never touched here), the test says so and is skipped (status 77).
# Argument: the build directory.
set -euo pipefail
build=$(cd "$1" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: installing a package needs root"; exit 77; fi
if dpkg-query -W -f='${Status}' vorn 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIP: a vorn package is installed already"; exit 77
fi
work=$(mktemp -d /tmp/vorn-deb-XXXXXX)
installed=0
cleanup() {
    [ "$installed" = 1 ] && apt-get remove --purge -y vorn >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

(mkdir "$work/out" && cd "$work/out" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/packages/vorn_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no Depends worked out: $(dpkg-deb -f "$deb" Depends)"

# lintian: clean but for the tags explained in docs/install.md (the programs are built without PIE,
# which costs the core an instruction per table lookup).
if command -v lintian >/dev/null; then
    lintian --allow-root "$deb" >"$work/lintian" 2>&1 || true
    grep -v -e 'hardening-no-pie' -e 'running with root privileges' "$work/lintian" >"$work/tags" || true
    [ -s "$work/tags" ] && { cat "$work/tags"; fail "lintian"; }
fi

DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
files=$(dpkg -L vorn)
[ -x /usr/bin/vorn ] || fail "no /usr/bin/vorn"
man -w vorn >/dev/null 2>&1 || [ -s /usr/share/man/man1/vorn.1.gz ] || fail "man vorn"

mkdir "$work/home" "$work/elsewhere"
cd "$work/elsewhere"
printf 'EXIT\r' | HOME=$work/home XDG_DATA_HOME= vorn --demo --headless >"$work/screen" ||
    fail "vorn --demo --headless: status $?"
grep -q "Emulator Exiting Normally" "$work/screen" || fail "the demo did not run: $(cat "$work/screen")"
[ -s "$work/home/.local/share/vorn/demo/vorn.bin" ] || fail "the demo was not copied to ~/.local/share"
cd /

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y vorn >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get remove"; }
installed=0
dpkg-query -W -f='${Status}' vorn 2>/dev/null | grep -q "installed" && fail "still installed"
left=""
for f in $files; do
    [ -f "$f" ] || [ -L "$f" ] && left="$left $f"
    case $f in /usr/share/vorn*|/usr/share/doc/vorn) [ -e "$f" ] && left="$left $f" ;; esac
done
[ -z "$left" ] || fail "left behind:$left"
echo PASS
