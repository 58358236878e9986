#!/usr/bin/env bash
# Veltrano follows the system's word about its addresses, long before its
# 30-second check: on a home network of two network namespaces joined by a
# veth pair (the PC at 192.168.77.10, a phone at 192.168.77.20), a second
# address on the PC gets listeners and a certificate that a phone verifies,
# and losing the address or the link closes its listeners, each within a few
# seconds.
#
#   netns_events_test.sh <veltrano binary>
#
# Exits 77 (skipped) where network namespaces cannot be made. All traffic
# stays inside the namespaces this script creates.
set -uo pipefail

bin=${1:?usage: netns_events_test.sh <veltrano binary>}
id=$$
pc=vt-pc-$id
phone=vt-phone-$id
pcif=vtp$id
phif=vtf$id
work=$(mktemp -d)
pid=""

cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  ip netns del "$pc" 2>/dev/null
  ip netns del "$phone" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  echo "--- log"
  cat "$work/data/logs/veltrano.log" 2>/dev/null
  echo "--- stderr"
  cat "$work/err" 2>/dev/null
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "iproute2 is not installed"
command -v curl >/dev/null || skip "curl is not installed"
ip netns add "$pc" 2>/dev/null || skip "network namespaces are not permitted here"
ip netns add "$phone" || fail "second namespace"
ip link add "$pcif" type veth peer name "$phif" || skip "veth pairs are not permitted here"
ip link set "$pcif" netns "$pc"
ip link set "$phif" netns "$phone"
ip -n "$pc" addr add 192.168.77.10/24 dev "$pcif"
ip -n "$phone" addr add 192.168.77.20/24 dev "$phif"
for ns in "$pc" "$phone"; do ip -n "$ns" link set lo up; done
ip -n "$pc" link set "$pcif" up
ip -n "$phone" link set "$phif" up

admin=18766 https=18765 http=18764
mkdir -p "$work/data" "$work/run" "$work/home"
chmod 700 "$work/data" "$work/run"
# No update check, and its address on a closed loopback port should one run.
printf '{"settings":{"adminPort":%d,"httpsPort":%d,"httpPort":%d,"updateCheck":false}}' \
  $admin $https $http \
  > "$work/data/config.json"

ip netns exec "$pc" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
  VELTRANO_BROWSER=/bin/true VELTRANO_TEST_UPDATE_URL=https://127.0.0.1:9/manifest.json \
  "$bin" -data "$work/data" >"$work/out" 2>"$work/err" &
pid=$!

on_phone() { ip netns exec "$phone" curl -s -m 2 "$@"; }
ping_body='{"app":"Veltrano","version":"1.0.2"}'
ca="$work/data/tls/ca.crt"
log="$work/data/logs/veltrano.log"

# Polls a command until its output equals the wanted text; $1 is the limit in
# tenths of a second.
wait_for() {
  local tenths=$1 want=$2
  shift 2
  for ((i = 0; i < tenths; i++)); do
    [ "$("$@" 2>/dev/null)" = "$want" ] && return 0
    sleep 0.1
  done
  return 1
}
logged() { grep -q -- "$1" "$log" 2>/dev/null; }
wait_log() {
  for ((i = 0; i < $1; i++)); do
    logged "$2" && return 0
    sleep 0.1
  done
  return 1
}

wait_for 100 "$ping_body" on_phone --cacert "$ca" "https://192.168.77.10:$https/api/ping" \
  || fail "phone listener on the home address"
# Ten seconds is a third of the poll's period, and many times what the
# notice takes: bench/address_change.sh measures it.
ip -n "$pc" addr add 192.168.77.12/24 dev "$pcif"
wait_for 100 "$ping_body" on_phone --cacert "$ca" "https://192.168.77.12:$https/api/ping" \
  || fail "no verified handshake on the new address within 10 seconds"
wait_for 20 "$ping_body" on_phone "http://192.168.77.12:$http/api/ping" \
  || fail "setup listener on the new address"
logged "network addresses changed: 127.0.0.1,192.168.77.10 -> 127.0.0.1,192.168.77.10,192.168.77.12" \
  || fail "log of the change"
logged "certificate issued for 127.0.0.1, 192.168.77.10, 192.168.77.12" || fail "certificate log"

# The address goes again.
ip -n "$pc" addr del 192.168.77.12/24 dev "$pcif"
wait_log 100 "closing listener phone|192.168.77.12:$https" \
  || fail "listener of a removed address still open after 10 seconds"

# The link goes down: its address is no longer served; up again, it is.
ip -n "$pc" link set "$pcif" down
wait_log 100 "closing listener phone|192.168.77.10:$https" \
  || fail "listener of a link that went down still open after 10 seconds"
ip -n "$pc" link set "$pcif" up
wait_for 100 "$ping_body" on_phone --cacert "$ca" "https://192.168.77.10:$https/api/ping" \
  || fail "listener not back within 10 seconds of the link"

grep -q "closing listener [a-z]*|127.0.0.1" "$log" && fail "a loopback listener was touched"
grep -q "address watch:" "$log" && fail "the address watch did not start"

kill -TERM "$pid"
wait "$pid"
status=$?
pid=""
[ $status -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q "Veltrano stopped" "$log" || fail "no stop line"
echo "PASS: netns address notices"
