#!/usr/bin/env bash
# Veltrano on a home network made of two network namespaces joined by a veth
# pair: the PC (192.168.77.10) and a phone (192.168.77.20). The phone reaches
# the phone and setup listeners on the PC's home address and is refused on
# the settings port; when the PC's address changes, the listeners follow
# (at the system's word, at the latest at the next 30-second check) with a
# certificate for the new address, and the loopback listeners stay as they
# were.
#
#   netns_test.sh <veltrano binary>
#
# Exits 77 (skipped) where network namespaces cannot be made. All traffic
# stays inside the namespaces this script creates.
set -uo pipefail

bin=${1:?usage: netns_test.sh <veltrano binary>}
work=$(mktemp -d)
. "$(dirname "$0")/netns_lib.sh"
trap netns_cleanup EXIT

netns_home_start "$bin"

on_pc() { ip netns exec "$pc" curl -s -m 3 "$@"; }
on_phone() { ip netns exec "$phone" curl -s -m 3 "$@"; }

wait_for 100 "$ping_body" on_pc "http://127.0.0.1:$admin/api/ping" || fail "settings listener"
wait_for 50 "$ping_body" on_phone --cacert "$ca" "https://192.168.77.10:$https/api/ping" \
  || fail "phone listener on the home address"
wait_for 50 "$ping_body" on_phone "http://192.168.77.10:$http/api/ping" \
  || fail "setup listener on the home address"
on_phone "http://192.168.77.10:$admin/api/ping"
[ $? -eq 7 ] || fail "the settings port must refuse the phone"
grep -q "listening: phone on 192.168.77.10:$https" "$work/data/logs/veltrano.log" \
  || fail "log of the phone listener"

# A new address: listeners and certificate follow within one check.
ip -n "$pc" addr del 192.168.77.10/24 dev "$pcif"
ip -n "$pc" addr add 192.168.77.11/24 dev "$pcif"
wait_for 350 "$ping_body" on_phone --cacert "$ca" "https://192.168.77.11:$https/api/ping" \
  || fail "phone listener on the new address within 35 seconds"
wait_for 20 "$ping_body" on_phone "http://192.168.77.11:$http/api/ping" \
  || fail "setup listener on the new address"
log=$(cat "$work/data/logs/veltrano.log")
grep -q "network addresses changed: 127.0.0.1,192.168.77.10 -> 127.0.0.1,192.168.77.11" \
  <<<"$log" || fail "log of the change"
grep -q "certificate issued for 127.0.0.1, 192.168.77.11" <<<"$log" || fail "certificate log"
grep -q "closing listener phone|192.168.77.10:$https" <<<"$log" || fail "old listener closed"
grep -q "closing listener [a-z]*|127.0.0.1" <<<"$log" && fail "a loopback listener was touched"
[ "$(grep -c "listening: phone on 127.0.0.1:$https" <<<"$log")" -eq 1 ] \
  || fail "the loopback phone listener was reopened"
[ "$(on_pc --cacert "$ca" "https://127.0.0.1:$https/api/ping")" = "$ping_body" ] \
  || fail "loopback phone listener after the change"

netns_stop
echo "PASS: netns home network"
