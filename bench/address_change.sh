#!/usr/bin/env bash
# From a new address on the PC to a verified TLS handshake on it, as a phone
# on the home network sees it (goal: under 2 s). The PC and the phone are two
# network namespaces joined by a veth pair; each run adds one more address to
# the PC's adapter, and the phone asks the new address over HTTPS (curl,
# checking the certificate against the PC's authority) every 10 ms until it
# answers. The address goes again before the next run.
#
#   address_change.sh <veltrano binary> [runs, default 5] [baseline binary]
#
# With a baseline binary (for example the build before the address notices)
# both are measured the same way, one after the other, and the ratio of the
# medians is printed. Needs root for the namespaces; skips otherwise. All
# traffic stays inside the namespaces this script creates.
set -uo pipefail

bin=${1:?usage: address_change.sh <veltrano binary> [runs] [baseline binary]}
runs=${2:-5}
base=${3:-}
work=$(mktemp -d)
. "$(dirname "$0")/../tests/e2e/netns_lib.sh"
trap netns_cleanup EXIT
# A benchmark that cannot run here is not a failure.
skip() { echo "address_change: skipped ($*)"; exit 0; }

pc=vt-bpc-$$
phone=vt-bph-$$
pcif=vbp$$
netns_require
netns_home_network "$pc" "$phone" "$pcif" vbf$$

admin=18766 https=18765 http=18764
now_ms() { date +%s%3N; }

# Runs one program through the runs; prints the times in ms, one a line.
measure() {
  local program=$1 data=$work/data-$RANDOM
  netns_config "$data" $admin $https $http
  netns_start "$pc" "$program" "$data" "$work/out"
  local ca=$data/tls/ca.crt
  for _ in $(seq 300); do
    ip netns exec "$phone" curl -s -m 1 --cacert "$ca" -o /dev/null \
      "https://192.168.77.10:$https/api/ping" 2>/dev/null && break
    sleep 0.05
  done
  for ((r = 1; r <= runs; r++)); do
    local ip=192.168.77.$((100 + r))
    local t0
    t0=$(now_ms)
    ip -n "$pc" addr add "$ip/24" dev "$pcif"
    ip netns exec "$phone" bash -c "until curl -s -m 1 --cacert '$ca' -o /dev/null \
      'https://$ip:$https/api/ping'; do sleep 0.01; done"
    echo $(($(now_ms) - t0))
    ip -n "$pc" addr del "$ip/24" dev "$pcif"
    sleep 1
  done
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
  pid=""
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

report() {
  local name=$1 times=$2
  local sorted med max
  sorted=$(sort -n <<<"$times" | tr '\n' ' ')
  med=$(median <<<"$times")
  max=$(sort -n <<<"$times" | tail -1)
  echo "$name: new address to verified handshake: median $med ms, max $max ms (runs: $sorted)" >&2
  echo "$med"
}

new_times=$(measure "$bin")
new_med=$(report "this build" "$new_times")
if [ -n "$base" ]; then
  base_times=$(measure "$base")
  base_med=$(report "baseline" "$base_times")
  awk -v b="$base_med" -v n="$new_med" 'BEGIN {printf "baseline / this build: %.1f times as long\n", b / n}'
fi
echo "goal: under 2000 ms"
