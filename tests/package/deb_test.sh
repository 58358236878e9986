#!/usr/bin/env bash
# The Debian package: built from the program, its control data and contents
# as a package manager sees them, lintian's verdict, and a real install into
# a fresh root (dpkg --root) that runs the installed program and removes it
# again without a trace.
#
#   deb_test.sh <program> <icongen> <version>
#
# Exits 77 (skipped) where the Debian tools are missing.
set -euo pipefail

program=$1 icongen=$2 version=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
for tool in dpkg-deb dpkg-shlibdeps dpkg lintian strip; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(bash "$here/scripts/make-deb" "$program" "$icongen" "$version" "$tmp/out")
[ "$(basename "$deb")" = "veltrano_${version}_amd64.deb" ] || fail "package named $deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = veltrano ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
# The libraries the program links, each from its own package.
for lib in libc6 libssl3 libstdc++6 libx11-6 libxtst6 libre2-9 libqrencode4 libpng16-16 zlib1g; do
  field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" \
    || fail "Depends lacks $lib: $(field Depends)"
done
# The update installer runs apt through pkexec.
field Depends | tr ',' '\n' | grep -q '^ *pkexec | policykit-1$' \
  || fail "Depends lacks pkexec: $(field Depends)"
# A program of another version than the package's is refused.
if bash "$here/scripts/make-deb" "$program" "$icongen" 0.0.1 "$tmp/other" 2>"$tmp/other.err"; then
  fail "a package of version 0.0.1 was made from $($program -version)"
fi
grep -q "is version .*, not 0.0.1" "$tmp/other.err" || fail "mismatch said: $(cat "$tmp/other.err")"
# Loaded at run time when present: the SVG and XPM app icons' drawing, the
# media players' D-Bus client and the volume's sound-server client.
for lib in libgdk-pixbuf-2.0-0 librsvg2-common libglib2.0-0 libpulse0; do
  field Recommends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" \
    || fail "Recommends lacks $lib: $(field Recommends)"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
expect=(
  ./usr/bin/veltrano
  ./usr/share/applications/veltrano.desktop
  ./usr/share/man/man1/veltrano.1.gz
  ./usr/share/doc/veltrano/copyright
  ./usr/share/doc/veltrano/changelog.gz
  ./usr/lib/udev/rules.d/70-veltrano-uinput.rules
)
for size in 16 22 24 32 48 64 128 256 512; do
  expect+=("./usr/share/icons/hicolor/${size}x${size}/apps/veltrano.png")
done
for f in "${expect[@]}"; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
# Everything belongs to root, nothing is writable by others.
dpkg-deb --contents "$deb" | awk '$2 != "root/root" || $1 ~ /^.{8}w/ {print; bad=1} END {exit bad}' \
  || fail "files with the wrong owner or mode"

# No errors and no warnings from Debian's package checker.
lintian --fail-on error,warning "$deb" >"$tmp/lintian.txt" 2>&1 \
  || fail "lintian: $(grep -v '^running with root privileges' "$tmp/lintian.txt")"

# Install into an empty root, run the installed program, remove it. The root
# has no shell to run the maintainer scripts in, so they run outside it, told
# where the root is (DPKG_ROOT), as dpkg does for such installs.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless --log=/dev/null \
  -i "$deb" >"$tmp/dpkg.txt" 2>&1 || fail "dpkg -i into a fresh root: $(cat "$tmp/dpkg.txt")"
[ -x "$root/usr/bin/veltrano" ] || fail "no installed program"
out=$("$root/usr/bin/veltrano" -version)
[ "$out" = "Veltrano $version" ] || fail "installed program says: $out"
# Each icon is as large as its folder says (the PNG header's width, height).
for size in 16 48 256; do
  dims=$(od -An -tu1 -j16 -N8 "$root/usr/share/icons/hicolor/${size}x${size}/apps/veltrano.png" \
    | awk '{print ($3 * 256 + $4) "x" ($7 * 256 + $8)}')
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size} is $dims"
done
grep -qx "Icon=veltrano" "$root/usr/share/applications/veltrano.desktop" || fail "menu entry without icon"
grep -q 'KERNEL=="uinput".*TAG+="uaccess"' "$root/usr/lib/udev/rules.d/70-veltrano-uinput.rules" \
  || fail "no udev rule for the virtual keyboard"
dpkg --root="$root" --force-not-root --force-script-chrootless --log=/dev/null -r veltrano >/dev/null || fail "dpkg -r"
left=$(find "$root" -path "$root/var" -prune -o -type f -print | wc -l)
[ "$left" -eq 0 ] || fail "$left files left after removal"
echo "ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
