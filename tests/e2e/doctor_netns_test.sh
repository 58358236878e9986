#!/usr/bin/env bash
# The connection check on a PC with four kinds of adapter, in a network
# namespace of its own: a home network (192.168.77.10), a tun VPN that
# carries the default route (10.8.0.2), a container bridge (172.17.0.1) and
# an adapter with a public address (203.0.113.5). The check must name each
# kind, warn about the VPN route, reach its own listener on the home address,
# and, once the home address is gone, say by adapter why nothing is served.
#
#   doctor_netns_test.sh <veltrano binary>
#
# Exits 77 (skipped) where network namespaces cannot be made. All traffic
# stays inside the namespace this script creates.
set -uo pipefail

bin=${1:?usage: doctor_netns_test.sh <veltrano binary>}
work=$(mktemp -d)
. "$(dirname "$0")/netns_lib.sh"
trap netns_cleanup EXIT

pc=vt-doc-$$
netns_require curl python3
netns_add "$pc"
in_pc() { ip netns exec "$pc" "$@"; }
in_pc ip link add eth0 type veth peer name eth0p || skip "veth pairs are not permitted here"
in_pc ip link add eth1 type veth peer name eth1p
in_pc ip tuntap add dev tun0 mode tun || skip "tun devices are not permitted here"
in_pc ip link add docker0 type bridge || skip "bridges are not permitted here"
in_pc ip addr add 192.168.77.10/24 dev eth0
in_pc ip addr add 203.0.113.5/24 dev eth1
in_pc ip addr add 10.8.0.2/24 dev tun0
in_pc ip addr add 172.17.0.1/16 dev docker0
for l in eth0 eth0p eth1 eth1p tun0 docker0; do in_pc ip link set "$l" up; done
in_pc ip route add default dev tun0 || fail "default route through the tunnel"

admin=18866 https=18865 http=18864
key=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
netns_config "$work/data" $admin $https $http "$key"
netns_start "$pc" "$bin" "$work/data" "$work/out" "$work/err"

report() {
  in_pc curl -s -m 3 -H "X-Veltrano-Admin: $key" "http://127.0.0.1:$admin/api/admin/doctor" \
    >"$work/report"
}
# Prints the level of a finding, or "-" when there is none; with a third
# argument, whether the finding's title and text hold it.
level() {
  python3 - "$work/report" "$1" "${2:-}" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
for f in r.get("findings", []):
    if f["id"] == sys.argv[2]:
        words = f["title"] + " " + f["text"]
        print(f["level"] if not sys.argv[3] or sys.argv[3] in words else "wrong words: " + words)
        break
else:
    print("-")
PY
}
expect() {  # id level [words]
  local got
  got=$(level "$1" "${3:-}")
  [ "$got" = "$2" ] || fail "$1: want $2, got $got"
}
wait_for_listener() {
  for ((i = 0; i < 100; i++)); do
    report 2>/dev/null && [ "$(level listen:192.168.77.10)" = ok ] && return 0
    sleep 0.2
  done
  return 1
}

wait_for_listener || fail "the check never reached its own listener on the home address"
expect addr:eth0:192.168.77.10 ok "The QR code uses this address"
expect addr:tun0:10.8.0.2 info "(VPN)"
expect addr:docker0:172.17.0.1 info "(virtual network)"
expect addr:eth1:203.0.113.5 info "serves only home-network addresses"
expect vpn warn "through the VPN tun0"
expect addr:none -
python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["qr"] == "192.168.77.10" else 1)' \
  "$work/report" || fail "the QR code's address"

# Without the home address nothing a phone could reach is left.
in_pc ip addr del 192.168.77.10/24 dev eth0
report || fail "report after the change"
expect addr:none bad "eth1 has 203.0.113.5 (not private)"
expect addr:none bad "docker0 has 172.17.0.1 (virtual network)"
expect addr:eth1:203.0.113.5 warn

netns_stop
echo "PASS: connection check in a network namespace"
