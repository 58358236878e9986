#!/usr/bin/env bash
# Figures of the running program:
#   - time from process start to the first HTTPS answer, with an authority
#     that already exists (median of several starts);
#   - resident memory when idle with five listeners (goal: under 10 MB);
#   - CPU time used in an idle minute (goal: effectively none).
#
#   app_idle.sh <veltrano binary> [idle seconds, default 60]
#
# Five listeners need one home-network address: as root the program runs in a
# network namespace of its own with a dummy adapter holding 192.168.78.10;
# elsewhere it runs on loopback only (three listeners) and says so. Requests
# go only to loopback or into that namespace.
set -uo pipefail

bin=${1:?usage: app_idle.sh <veltrano binary> [idle seconds]}
idle=${2:-60}
work=$(mktemp -d)
ns=""
pid=""

cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
  fi
  [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

in_ns=()
if [ "$(id -u)" -eq 0 ] && ip netns add "vt-bench-$$" 2>/dev/null; then
  ns=vt-bench-$$
  in_ns=(ip netns exec "$ns")
  ip -n "$ns" link set lo up
  # A veth pair with both ends inside: one of them is the home adapter.
  ip -n "$ns" link add vtb0 type veth peer name vtb1
  ip -n "$ns" addr add 192.168.78.10/24 dev vtb0
  ip -n "$ns" link set vtb0 up
  ip -n "$ns" link set vtb1 up
  listeners=5
else
  echo "note: no network namespace here; loopback only (three listeners)"
  listeners=3
fi

ports=$(python3 -c 'import socket
for _ in range(3):
  s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()' | tr '\n' ' ')
read -r admin https http <<<"$ports"
mkdir -p "$work/data" "$work/run" "$work/home"
chmod 700 "$work/data" "$work/run"
# The idle minute outlasts the update check's first wait (15 s): the check is
# off, and the program's update address points at a closed loopback port in
# case a setting turns it on.
printf '{"settings":{"adminPort":%d,"httpsPort":%d,"httpPort":%d,"updateCheck":false}}' \
  "$admin" "$https" "$http" >"$work/data/config.json"

start() {
  "${in_ns[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    VELTRANO_BROWSER=/bin/true VELTRANO_TEST_UPDATE_URL=https://127.0.0.1:9/manifest.json \
    "$bin" -data "$work/data" >"$work/out" 2>"$work/err" &
  pid=$!
}
stop() { kill -TERM "$pid"; wait "$pid"; pid=""; }
now_ms() { date +%s%3N; }
https_ok() {
  "${in_ns[@]}" curl -s -m 1 --cacert "$work/data/tls/ca.crt" "https://127.0.0.1:$https/api/ping" \
    >/dev/null 2>&1
}

# The first start creates the authority; the timed starts reuse it.
start
for _ in $(seq 200); do https_ok && break; sleep 0.05; done
stop

times=()
for _ in 1 2 3 4 5; do
  t0=$(now_ms)
  start
  until https_ok; do sleep 0.005; done
  times+=($(($(now_ms) - t0)))
  stop
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
echo "start to first HTTPS answer: median ${median} ms (runs: ${sorted}; includes curl's own start)"

start
for _ in $(seq 200); do https_ok && break; sleep 0.05; done
sleep 3
open=$(awk '/ starting \(/ {n = 0} /listening: / {n++} END {print n}' "$work/data/logs/veltrano.log")
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
c0=$(ticks)
sleep "$idle"
c1=$(ticks)
rss_after=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
anon=$(awk '/RssAnon/ {print $2}' "/proc/$pid/status")
threads=$(awk '/Threads/ {print $2}' "/proc/$pid/status")
stop
echo "listeners open: $open (expected $listeners)"
echo "resident memory idle: $((rss / 1024)).$(((rss % 1024) * 10 / 1024)) MB at start, $((rss_after / 1024)).$(((rss_after % 1024) * 10 / 1024)) MB after ${idle} s (goal < 10 MB); threads: $threads"
echo "of which private (anonymous) memory: $((anon / 1024)).$(((anon % 1024) * 10 / 1024)) MB; the rest is shared library pages"
echo "CPU used in ${idle} idle seconds: $(((c1 - c0) * 1000 / hz)) ms"
