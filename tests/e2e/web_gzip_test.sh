#!/usr/bin/env bash
# The program's web files through curl on the phone listener (HTTPS on
# 127.0.0.1, trusted through the program's own authority): a client that
# accepts gzip gets app.js compressed, and it decodes to the plain reply; the
# entity tag of either reply brings 304 Not Modified on the next request.
#
#   web_gzip_test.sh <veltrano binary>
#
# Exits 77 (skipped) without curl. Traffic stays on 127.0.0.1.
set -uo pipefail

bin=${1:?usage: web_gzip_test.sh <veltrano binary>}
work=$(mktemp -d)
pid=""

cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- log"
  cat "$work/data/logs/veltrano.log" 2>/dev/null
  echo "--- stderr"
  cat "$work/err" 2>/dev/null
  exit 1
}

command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }

# A port that nothing on 127.0.0.1 answers and that no earlier call chose,
# below the range the kernel hands out to outgoing connections: a port from
# that range can be taken by any client on the machine between this check and
# the program's bind.
taken=" "
read -r eph_low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || eph_low=32768
[ "$eph_low" -gt 12000 ] 2>/dev/null || eph_low=32768
free_port() {
  local p
  while :; do
    p=$((10000 + RANDOM % (eph_low - 10000)))
    case "$taken" in *" $p "*) continue ;; esac
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      taken="$taken$p "
      echo "$p"
      return
    fi
  done
}

mkdir -p "$work/data" "$work/run" "$work/home"
chmod 700 "$work/data" "$work/run"
ca="$work/data/tls/ca.crt"
get() { curl -s -m 5 --cacert "$ca" "$@"; }
# The ping names the program's own version ("Veltrano 1.2.3").
ping_body="{\"app\":\"Veltrano\",\"version\":\"$("$bin" -version | cut -d' ' -f2)\"}"

# Starts the program on three fresh ports and waits for the phone listener.
# Another process may still bind a port first; that start is stopped and the
# next one tries new ports.
start() {
  admin=$(free_port)
  https=$(free_port)
  http=$(free_port)
  # No update check, and its address on a closed loopback port should one run.
  printf '{"settings":{"adminPort":%d,"httpsPort":%d,"httpPort":%d,"updateCheck":false}}' \
    "$admin" "$https" "$http" > "$work/data/config.json"
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    VELTRANO_BROWSER=/bin/true VELTRANO_TEST_UPDATE_URL=https://127.0.0.1:9/manifest.json \
    "$bin" -data "$work/data" >"$work/out" 2>"$work/err" &
  pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(get "https://127.0.0.1:$https/api/ping" 2>/dev/null)" = "$ping_body" ] && return 0
    grep -q "cannot listen" "$work/data/logs/veltrano.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

started=""
for attempt in 1 2 3; do
  if start; then started=1; break; fi
  grep -q "cannot listen" "$work/data/logs/veltrano.log" 2>/dev/null || break
  [ $attempt -lt 3 ] || break
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
  rm -f "$work/data/logs/veltrano.log"
done
[ -n "$started" ] || fail "phone listener"

url="https://127.0.0.1:$https/app.js"
# The value of one header field in a saved header block.
field() { grep -i "^$1:" "$2" | head -n1 | cut -d: -f2- | tr -d '\r' | sed 's/^ *//'; }

get -D "$work/plain.h" -o "$work/plain" "$url" || fail "plain request"
get --compressed -D "$work/gzip.h" -o "$work/decoded" "$url" || fail "compressed request"
get -H 'Accept-Encoding: gzip' -o "$work/raw" "$url" || fail "raw gzip request"
[ -s "$work/plain" ] || fail "empty app.js"
[ -z "$(field Content-Encoding "$work/plain.h")" ] || fail "plain reply is encoded"
[ "$(field Content-Encoding "$work/gzip.h")" = gzip ] || fail "no gzip for --compressed"
[ "$(field Vary "$work/gzip.h")" = Accept-Encoding ] || fail "no Vary on the gzip reply"
cmp -s "$work/plain" "$work/decoded" || fail "the gzip reply does not decode to app.js"
[ "$(stat -c %s "$work/raw")" -lt "$(stat -c %s "$work/plain")" ] || fail "gzip is not smaller"

plain_tag=$(field ETag "$work/plain.h")
gzip_tag=$(field ETag "$work/gzip.h")
[ -n "$plain_tag" ] && [ -n "$gzip_tag" ] || fail "no entity tags"
[ "$plain_tag" != "$gzip_tag" ] || fail "both representations have the tag $plain_tag"
status() { get -o "$work/body304" -w '%{http_code}' "$@" "$url"; }
[ "$(status -H "If-None-Match: $plain_tag")" = 304 ] || fail "no 304 for $plain_tag"
[ ! -s "$work/body304" ] || fail "a 304 with a body"
[ "$(status --compressed -H "If-None-Match: $gzip_tag")" = 304 ] || fail "no 304 for $gzip_tag"
[ "$(status -H 'If-None-Match: "stale"')" = 200 ] || fail "a stale tag matched"

kill -TERM "$pid"
wait "$pid"
code=$?
pid=""
[ $code -eq 0 ] || fail "exit status $code after SIGTERM"
echo "PASS: web files compressed and revalidated through curl"
