#!/usr/bin/env bash
# Runs the Windows installer in the test wine prefix: a silent install puts the
# program and its uninstaller into %LOCALAPPDATA%\Programs\Veltrano and
# registers it; "/RELAUNCH" (and only it) starts the installed program; the
# silent uninstall removes the files, the registration and the sign-in entry.
# The program's speech model is installed beside it and removed with it.
#
#   installer_test.sh Veltrano-Setup-X.exe Probe-Setup.exe X
# Probe-Setup.exe is the same installer around a program that appends a line
# to ran.txt beside itself whenever it starts.
set -euo pipefail
setup=$1 probe=$2 version=$3
wr="$(cd "$(dirname "$0")/.." && pwd)/scripts/wine-run"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits (up to 30 seconds) for a condition that a started process brings about.
await() {
  local i
  for i in $(seq 1 120); do
    if eval "$1"; then return 0; fi
    sleep 0.25
  done
  return 1
}
reg_has() { "$wr" reg query "$1" /v "$2" >/dev/null 2>&1; }

uninst='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrano'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

appdata=$("$wr" cmd /c echo %LOCALAPPDATA% | tr -d '\r')
dir=$("$wr" winepath -u "$appdata\\Programs\\Veltrano" | tr -d '\r')
dir=${dir%/}
[ -n "$dir" ] || fail "cannot map %LOCALAPPDATA% to a folder"
rm -rf "$dir"
roaming=$("$wr" cmd /c echo %APPDATA% | tr -d '\r')
data=$("$wr" winepath -u "$roaming\\Veltrano" | tr -d '\r')
data=${data%/}
run=$("$wr" winepath -u "$appdata\\Veltrano\\run" | tr -d '\r')
run=${run%/}
[ -n "$data" ] && [ -n "$run" ] || fail "cannot map the data folders"
# What a program that ran leaves: its data and a settings page to open.
make_data() {
  mkdir -p "$data/tls" "$data/logs" "$run"
  echo '{}' >"$data/config.json"
  echo key >"$data/tls/ca.key"
  echo log >"$data/logs/veltrano.log"
  echo page >"$run/open.html"
  echo mine >"$data/notes.txt"  # not the program's: stays whatever is chosen
}

echo "silent install"
"$wr" "$setup" /S || fail "setup /S exited with $?"
[ -f "$dir/veltrano.exe" ] || fail "no veltrano.exe in $dir"
[ -f "$dir/Uninstall Veltrano.exe" ] || fail "no uninstaller in $dir"
for f in speech/en-us/mdef speech/en-us/means speech/cmudict-en-us.dict; do
  [ -s "$dir/$f" ] || fail "no $f in $dir"
done
out=$("$wr" "$dir/veltrano.exe" -version | tr -d '\r')
[ "$out" = "Veltrano $version" ] || fail "installed program says \"$out\""
"$wr" reg query "$uninst" /v DisplayVersion | grep -q "$version" ||
  fail "no uninstall entry with version $version"

echo "silent uninstall"
make_data
"$wr" reg add "$run_key" /v Veltrano /t REG_SZ /d "\"$appdata\\Programs\\Veltrano\\veltrano.exe\" --background" /f >/dev/null
"$wr" "$dir/Uninstall Veltrano.exe" /S || fail "uninstaller /S exited with $?"
# The uninstaller finishes from a copy of itself in the temp folder.
await '[ ! -e "$dir/veltrano.exe" ] && [ ! -e "$dir/Uninstall Veltrano.exe" ] &&
  [ ! -e "$dir/speech" ]' || fail "files left in $dir after uninstalling"
await '! reg_has "$uninst" DisplayVersion' || fail "uninstall entry left behind"
reg_has "$run_key" Veltrano && fail "sign-in entry left behind"
# A silent uninstall keeps the settings and phones; the open pages go.
[ -f "$data/config.json" ] && [ -f "$data/tls/ca.key" ] || fail "silent uninstall removed the data"
[ ! -e "$run" ] || fail "run folder left behind"

echo "uninstall that removes the data"
"$wr" "$setup" /S || fail "setup /S exited with $?"
make_data
"$wr" "$dir/Uninstall Veltrano.exe" /S /REMOVEDATA || fail "uninstaller /S /REMOVEDATA exited with $?"
await '[ ! -e "$dir/veltrano.exe" ]' || fail "program left after uninstalling"
await '[ ! -e "$data/config.json" ]' || fail "settings left behind"
[ ! -e "$data/tls" ] && [ ! -e "$data/logs" ] && [ ! -e "$run" ] || fail "data left behind: $(ls -R "$data" "$run" 2>&1)"
[ -f "$data/notes.txt" ] || fail "a file that is not the program's was removed"
rm -rf "$data"

echo "relaunch switch"
"$wr" "$probe" /S || fail "probe setup /S exited with $?"
[ ! -e "$dir/ran.txt" ] || fail "/S alone started the program"
"$wr" "$probe" /S /RELAUNCH || fail "probe setup /S /RELAUNCH exited with $?"
await '[ -s "$dir/ran.txt" ]' || fail "/S /RELAUNCH did not start the program"
[ "$(wc -l <"$dir/ran.txt")" -eq 1 ] || fail "program started $(wc -l <"$dir/ran.txt") times"

"$wr" "$dir/Uninstall Veltrano.exe" /S || true
await '[ ! -e "$dir/veltrano.exe" ]' || true
rm -rf "$dir"
echo "ok"
