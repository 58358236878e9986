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
work=$(mktemp -d)
. "$(dirname "$0")/netns_lib.sh"
trap netns_cleanup EXIT

netns_home_start "$bin"

on_phone() { ip netns exec "$phone" curl -s -m 2 "$@"; }
log="$work/data/logs/veltrano.log"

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

netns_stop
echo "PASS: netns address notices"
