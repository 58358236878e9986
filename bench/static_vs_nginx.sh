#!/usr/bin/env bash
# Static-file throughput over HTTPS: the phone listener beside nginx serving
# the same bytes with the same certificate and key, measured with wrk on
# loopback in the same run, turn about, several rounds. Three rows: a module
# of the phone app (app/deck.js) as a browser asks for it (gzip; nginx sends
# the very same compressed bytes through gzip_static), the same module for
# a client without gzip, and the small
# favicon.
#
#   static_vs_nginx.sh [build folder, default build] [seconds per round, default 10] [rounds, default 2]
#
# Both servers get the same number of threads for network work (two); wrk
# runs two threads with 16 kept-alive connections. Everything is on
# 127.0.0.1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
secs=${2:-10}
rounds=${3:-2}
nginx=${VELTRANO_BENCH_CACHE:-$HOME/.cache/veltrano-bench}/nginx/usr/sbin/nginx

bash "$root/scripts/bootstrap" --bench >/dev/null
cmake --build "$build" --target bench_serve_static >/dev/null

work=$(mktemp -d)
chmod 755 "$work"
ours=""
theirs=""
cleanup() {
  [ -n "$ours" ] && kill "$ours" 2>/dev/null && wait "$ours" 2>/dev/null
  [ -n "$theirs" ] && kill "$theirs" 2>/dev/null && wait "$theirs" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Ours first: it makes the certificate, the key and the file.
"$build/bench/bench_serve_static" "$work" >"$work/serve.out" 2>"$work/serve.err" &
ours=$!
for _ in $(seq 100); do
  grep -q '^ready ' "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done
addr=$(sed -n 's/^ready //p' "$work/serve.out")
[ -n "$addr" ] || { cat "$work/serve.err" >&2; echo "static_vs_nginx: server did not start" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<EOF
worker_processes 2;
user root root;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/javascript js; image/png png; }
  charset utf-8;
  charset_types text/javascript;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
    gzip_static on;
    add_header Cache-Control "public, max-age=300";
  }
}
EOF
"$nginx" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx.conf" &
theirs=$!
for _ in $(seq 50); do
  curl -skf -o /dev/null "https://127.0.0.1:$port/app/deck.js" && break
  sleep 0.1
done

# Both answer the same bytes, each with a certificate from the same authority.
ca=$work/tls/ca.crt
for a in "$addr" "127.0.0.1:$port"; do
  cmp <(curl -sf --cacert "$ca" "https://$a/app/deck.js") "$work/www/app/deck.js"
  cmp <(curl -sf --cacert "$ca" -H 'Accept-Encoding: gzip' "https://$a/app/deck.js") "$work/www/app/deck.js.gz"
  cmp <(curl -sf --cacert "$ca" "https://$a/icons/favicon.png") "$work/www/icons/favicon.png"
done

# CPU time (user + system, clock ticks) of a list of processes.
cpu() {
  local t=0 p
  for p in "$@"; do
    t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$t"
}

# Runs wrk against an address and path, with an Accept-Encoding field or
# none; prints requests per second and the server's CPU microseconds per
# request.
run() {
  local url=$1 enc=$2 c0 c1 out
  shift 2
  local hdr=()
  [ -n "$enc" ] && hdr=(-H "Accept-Encoding: $enc")
  c0=$(cpu "$@")
  out=$(wrk -t2 -c16 -d"${secs}s" "${hdr[@]}" "$url")
  c1=$(cpu "$@")
  python3 - "$out" "$c0" "$c1" "$(getconf CLK_TCK)" <<'PY'
import re, sys
out, c0, c1, tck = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rps = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
n = int(re.search(r"(\d+) requests in", out).group(1))
errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", out)
if errors:
    sys.exit("wrk reported errors:\n" + out)
print(f"{rps:.0f} {(c1 - c0) * 1e6 / tck / n:.1f}")
PY
}

nginx_pids=$(pgrep -P "$theirs" | tr '\n' ' ')
echo "wrk -t2 -c16, ${secs}s per round, $rounds rounds, $(nproc) cores, $(date -u +%FT%TZ)"
echo "app/deck.js $(stat -c %s "$work/www/app/deck.js") bytes ($(stat -c %s "$work/www/app/deck.js.gz") gzip), favicon.png $(stat -c %s "$work/www/icons/favicon.png") bytes"
# name, path, Accept-Encoding
rows=(
  "gzip-deck.js|/app/deck.js|gzip, deflate, br"
  "identity-deck.js|/app/deck.js|"
  "identity-favicon|/icons/favicon.png|"
)
summary=()
for row in "${rows[@]}"; do
  IFS='|' read -r name path enc <<<"$row"
  echo
  echo "$name"
  printf '%-6s %12s %12s %12s %12s\n' round ours_rps nginx_rps ours_cpu_us nginx_cpu_us
  results=()
  for r in $(seq "$rounds"); do
    read -r a ac < <(run "https://$addr$path" "$enc" "$ours")
    # shellcheck disable=SC2086
    read -r b bc < <(run "https://127.0.0.1:$port$path" "$enc" "$theirs" $nginx_pids)
    printf '%-6s %12s %12s %12s %12s\n' "$r" "$a" "$b" "$ac" "$bc"
    results+=("$a $b $ac $bc")
  done
  summary+=("$(printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
med = [statistics.median(c) for c in zip(*rows)]
print(f"{sys.argv[1]:<18} {med[0]:9.0f} {med[1]:9.0f} {med[0] / med[1]:7.2f}x {med[2]:9.1f} {med[3]:9.1f}")
' "$name")")
done
echo
echo "medians            ours/s   nginx/s  ratio   ours_us  nginx_us  (CPU per request)"
printf '%s\n' "${summary[@]}"
