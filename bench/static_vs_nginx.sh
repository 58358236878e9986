#!/usr/bin/env bash
# Static-file throughput over HTTPS: the phone listener serving app.js beside
# nginx serving the same bytes with the same certificate and key, measured
# with wrk on loopback in the same run, turn about, several rounds.
#
#   static_vs_nginx.sh [build folder, default build] [seconds per round, default 10] [rounds, default 3]
#
# Both servers get the same number of threads for network work (two); wrk
# runs two threads with 32 kept-alive connections. Everything is on
# 127.0.0.1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
secs=${2:-10}
rounds=${3:-3}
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
  types { text/javascript js; }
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
    add_header Cache-Control "no-cache";
  }
}
EOF
"$nginx" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx.conf" &
theirs=$!
for _ in $(seq 50); do
  curl -skf -o /dev/null "https://127.0.0.1:$port/app.js" && break
  sleep 0.1
done

# Both answer the same bytes, each with a certificate from the same authority.
ca=$work/tls/ca.crt
cmp <(curl -sf --cacert "$ca" "https://$addr/app.js") "$work/www/app.js"
cmp <(curl -sf --cacert "$ca" "https://127.0.0.1:$port/app.js") "$work/www/app.js"
size=$(stat -c %s "$work/www/app.js")

# CPU time (user + system, clock ticks) of a list of processes.
cpu() {
  local t=0 p
  for p in "$@"; do
    t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$t"
}

# Runs wrk against an address; prints requests per second and the server's
# CPU microseconds per request.
run() {
  local addr=$1 c0 c1 out
  shift
  c0=$(cpu "$@")
  out=$(wrk -t2 -c32 -d"${secs}s" "https://$addr/app.js")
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
echo "app.js: $size bytes; wrk -t2 -c32, ${secs}s per round, $(nproc) cores, $(date -u +%FT%TZ)"
printf '%-6s %12s %12s %12s %12s\n' round ours_rps nginx_rps ours_cpu_us nginx_cpu_us
results=()
for r in $(seq "$rounds"); do
  read -r a ac < <(run "$addr" "$ours")
  # shellcheck disable=SC2086
  read -r b bc < <(run "127.0.0.1:$port" "$theirs" $nginx_pids)
  printf '%-6s %12s %12s %12s %12s\n' "$r" "$a" "$b" "$ac" "$bc"
  results+=("$a $b $ac $bc")
done
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
med = [statistics.median(c) for c in zip(*rows)]
print("median", "".join(f" {v:12.0f}" for v in med[:2]) + "".join(f" {v:12.1f}" for v in med[2:]))
print(f"throughput ours/nginx {med[0] / med[1]:.2f}; CPU per request ours/nginx {med[2] / med[3]:.2f}")
'
