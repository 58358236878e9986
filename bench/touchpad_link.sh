#!/usr/bin/env bash
# The touchpad over a slow home link (bench/touchpad_link.mjs): two network
# namespaces, the PC (192.168.77.10) and the phone (192.168.77.20), each
# with a tap interface on a vde_switch of its own, and a wirefilter between
# the two switches that delays each frame by 20 ± 15 ms each way (and keeps
# their order). The program, its Xvfb and the X client run in the PC's
# namespace; Chromium, through a wrapper, in the phone's.
#
#   bash bench/touchpad_link.sh [--quick]   (VELTRANO_BIN, default build/veltrano;
#                                            TP_DELAY, default 20+15)
#
# Needs root and vde2 (scripts/bootstrap --bench); skips (status 0) where
# namespaces cannot be made. All traffic stays inside the namespaces made here.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
. "$here/../tests/e2e/netns_lib.sh"
# A bench that cannot run here says so and does not fail `make bench`.
skip() { echo "touchpad_link: skipped ($*)"; exit 0; }
switches=()
cleanup() {
  local p
  for p in "${switches[@]}"; do
    [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null
  done
  netns_cleanup
}
trap cleanup EXIT

netns_require vde_switch wirefilter node Xvfb
delay=${TP_DELAY:-20+15}
pc=vt-tpl-pc-$$
phone=vt-tpl-ph-$$
netns_add "$pc"
netns_add "$phone"

# One switch per side, its tap interface moved into that side's namespace.
# No IPv6 link-local addresses: Chromium fails requests in flight when they
# appear.
side() {  # switch-name tap namespace address
  vde_switch -s "$work/$1" -t "$2" -d -p "$work/$1.pid" -m 700 >/dev/null 2>&1 \
    || skip "vde_switch cannot make tap interfaces here"
  switches+=("$work/$1.pid")
  ip link set "$2" netns "$3" || fail "tap $2 into $3"
  ip -n "$3" link set "$2" addrgenmode none 2>/dev/null || true
  ip -n "$3" addr add "$4/24" dev "$2"
  ip -n "$3" link set "$2" up
}
side swpc tpc$$ "$pc" 192.168.77.10
side swph tph$$ "$phone" 192.168.77.20

# Chromium in the phone's namespace; playwright speaks to it over pipes.
cat >"$work/chromium" <<EOF
#!/bin/sh
exec ip netns exec $phone /usr/bin/chromium "\$@"
EOF
chmod 755 "$work/chromium"

# The link's round trips as the phone sees them, for the output.
info="vde_switch ↔ wirefilter -d $delay ↔ vde_switch"
if command -v ping >/dev/null; then
  # wirefilter ends at the end of its input: a pipe held open meanwhile.
  mkfifo "$work/hold"
  wirefilter -v "$work/swpc:$work/swph" -d "$delay" <"$work/hold" >/dev/null 2>&1 &
  probe=$!
  exec 3>"$work/hold"
  sleep 0.5
  rtt=$(ip netns exec "$phone" ping -q -c 50 -i 0.02 192.168.77.10 2>/dev/null | sed -n 's/^rtt [^=]*= //p')
  kill "$probe" 2>/dev/null
  wait "$probe" 2>/dev/null
  exec 3>&-
  [ -n "$rtt" ] && info="$info; ping round trips min/avg/max/mdev $rtt"
fi
# The largest one-way delay: value plus range.
max=$(( ${delay%%+*} + ${delay#*+} ))

ip netns exec "$pc" env \
  TP_PC_ADDR=192.168.77.10 \
  TP_WIREFILTER="[\"$(command -v wirefilter)\",\"-v\",\"$work/swpc:$work/swph\",\"-d\",\"$delay\"]" \
  TP_DELAY_MAX="$max" TP_LINK_INFO="$info" VELTRANO_CHROMIUM="$work/chromium" \
  node "$here/touchpad_link.mjs" "$@"
