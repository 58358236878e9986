# Network namespaces for the shell tests and the address bench, sourced by
# them: namespaces that are removed again on exit, a home network of two
# namespaces joined by a veth pair, and the program started inside a
# namespace on fixed ports with its update check kept on loopback.
#
# The sourcing script sets `work` (a scratch folder, removed on exit) before
# it calls anything here, and runs `trap netns_cleanup EXIT`. The program's
# process id is kept in `pid`. All traffic stays inside the namespaces made
# here.

netns_made=()
pid=""

netns_cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  local ns
  for ns in "${netns_made[@]}"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  if [ -f "$work/report" ]; then
    echo "--- report"
    cat "$work/report"
  fi
  echo "--- log"
  cat "$work/data/logs/veltrano.log" 2>/dev/null
  echo "--- stderr"
  cat "$work/err" 2>/dev/null
  exit 1
}

# netns_require [PROGRAM...]: root, iproute2 and the named programs, or skip.
netns_require() {
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
  command -v ip >/dev/null || skip "iproute2 is not installed"
  local p
  for p in "$@"; do command -v "$p" >/dev/null || skip "$p is not installed"; done
}

# netns_add NAME: a namespace with its loopback up. Where the first one cannot
# be made, namespaces are not permitted (skip); a later one is a failure.
netns_add() {
  if ! ip netns add "$1" 2>/dev/null; then
    [ ${#netns_made[@]} -eq 0 ] && skip "network namespaces are not permitted here"
    fail "namespace $1"
  fi
  netns_made+=("$1")
  ip -n "$1" link set lo up
}

# netns_home_network PC PHONE PC_IF PHONE_IF: two namespaces joined by a veth
# pair, the PC at 192.168.77.10/24 and the phone at 192.168.77.20/24.
netns_home_network() {
  local pc=$1 phone=$2 pcif=$3 phif=$4
  netns_add "$pc"
  netns_add "$phone"
  ip link add "$pcif" type veth peer name "$phif" || skip "veth pairs are not permitted here"
  ip link set "$pcif" netns "$pc"
  ip link set "$phif" netns "$phone"
  ip -n "$pc" addr add 192.168.77.10/24 dev "$pcif"
  ip -n "$phone" addr add 192.168.77.20/24 dev "$phif"
  ip -n "$pc" link set "$pcif" up
  ip -n "$phone" link set "$phif" up
}

# netns_config DATA ADMIN HTTPS HTTP [KEY]: a data folder whose config.json
# holds the ports (and the administrator key), with the update check off.
netns_config() {
  local data=$1
  mkdir -p "$data" "$work/run" "$work/home"
  chmod 700 "$data" "$work/run"
  if [ -n "${5:-}" ]; then
    printf '{"settings":{"adminPort":%d,"httpsPort":%d,"httpPort":%d,"updateCheck":false},"adminKey":"%s"}' \
      "$2" "$3" "$4" "$5" >"$data/config.json"
    chmod 600 "$data/config.json"
  else
    printf '{"settings":{"adminPort":%d,"httpsPort":%d,"httpPort":%d,"updateCheck":false}}' \
      "$2" "$3" "$4" >"$data/config.json"
  fi
}

# netns_start NS PROGRAM DATA OUT [ERR]: the program in the namespace with a
# bare environment, in the background (its id in `pid`); its errors go to
# ERR, or with its output to OUT. Should an update check run, it goes to a
# closed port on loopback.
netns_start() {
  local ns=$1 program=$2 data=$3 out=$4 err=${5:-}
  if [ -n "$err" ]; then
    ip netns exec "$ns" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
      VELTRANO_BROWSER=/bin/true VELTRANO_TEST_UPDATE_URL=https://127.0.0.1:9/manifest.json \
      "$program" -data "$data" >"$out" 2>"$err" &
  else
    ip netns exec "$ns" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
      VELTRANO_BROWSER=/bin/true VELTRANO_TEST_UPDATE_URL=https://127.0.0.1:9/manifest.json \
      "$program" -data "$data" >"$out" 2>&1 &
  fi
  pid=$!
}

# netns_ping_body PROGRAM: the ping's answer, which names the program's own
# version ("Veltrano 1.2.3" answers {"app":"Veltrano","version":"1.2.3"}).
netns_ping_body() {
  printf '{"app":"Veltrano","version":"%s"}' "$("$1" -version | cut -d' ' -f2)"
}

# netns_home_start PROGRAM: the home network of netns_home_network with the
# program started on the PC. Sets `pc`, `phone` and `pcif` (the PC's side of
# the pair), the ports `admin`, `https` and `http`, the ping's answer in
# `ping_body` and the PC's certificate authority in `ca`.
netns_home_start() {
  pc=vt-pc-$$ phone=vt-phone-$$ pcif=vtp$$
  netns_require curl
  netns_home_network "$pc" "$phone" "$pcif" vtf$$
  admin=18766 https=18765 http=18764
  netns_config "$work/data" $admin $https $http
  netns_start "$pc" "$1" "$work/data" "$work/out" "$work/err"
  ping_body=$(netns_ping_body "$1")
  ca="$work/data/tls/ca.crt"
}

# netns_stop: SIGTERM, and the program must end with status 0 and its stop line.
netns_stop() {
  kill -TERM "$pid"
  wait "$pid"
  local status=$?
  pid=""
  [ $status -eq 0 ] || fail "exit status $status after SIGTERM"
  grep -q "Veltrano stopped" "$work/data/logs/veltrano.log" || fail "no stop line"
}

# wait_for TENTHS WANT COMMAND...: polls the command until its output equals
# WANT, for at most TENTHS tenths of a second.
wait_for() {
  local tenths=$1 want=$2
  shift 2
  for ((i = 0; i < tenths; i++)); do
    [ "$("$@" 2>/dev/null)" = "$want" ] && return 0
    sleep 0.1
  done
  return 1
}
