#!/usr/bin/env bash
# Figures of a big library at 10,000, 50,000 and 100,000 items (LaunchBox
# games, Steam games and apps-menu entries mixed), printed as one table:
#   - the real program started on it: time from start to its settings
#     listener answering, its private (anonymous) memory once the library is
#     loaded, and again after an import of the LaunchBox folder through the
#     settings API, each against the size of library.json (goal: at most 3x);
#     beside them, the same program's start and memory on an empty data
#     folder, measured in the same run;
#   - the server on it (bench_big_library serve): GET /api/search and POST
#     /api/command p50/p99 on a kept-alive HTTPS connection (goal: under 5 and
#     15 ms at 100,000), whether every answer equals scoring the whole
#     catalog, a page of GET /api/library, the import's time and the slowest
#     answer to a phone while it ran (goal: under 100 ms).
#
#   big_library.sh <build dir> [sizes...]      (default sizes: 10000 50000 100000)
#
# Everything talks to 127.0.0.1 only. The program's LaunchBox folder setting
# points at the generated folder, so its runner loads it at start as it
# would at home.
set -euo pipefail

build=${1:?usage: big_library.sh <build dir> [sizes...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 50000 100000)
gen="$build/bench/bench_big_library"
bin="$build/veltrano"
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

anon_kb() { awk '/RssAnon/ {print $2}' "/proc/$1/status"; }
get() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

# Starts the program on a data folder (with a LaunchBox folder setting when
# one is given): sets port, key, listen_ms and pid.
launch() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  key=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$1" "$work/run"
  # Phone and setup listeners on port 0 would still need addresses: keep
  # them on loopback ports of their own.
  read -r https http < <(python3 -c 'import socket
ps=[]
for _ in range(2):
  s=socket.socket(); s.bind(("127.0.0.1",0)); ps.append(s.getsockname()[1]); s.close()
print(*ps)')
  python3 - "$1/config.json" "$port" "$https" "$http" "$key" "$2" <<'EOF'
import json, sys
path, admin, https, http, key, root = sys.argv[1:]
settings = {"adminPort": int(admin), "httpsPort": int(https), "httpPort": int(http),
            "updateCheck": False}
if root:
    settings["launchBoxRoot"] = root
json.dump({"adminKey": key, "settings": settings}, open(path, "w"))
EOF
  # Start to listening: the process is started and its port polled by one
  # small program, so that no tool's own start counts.
  start_ms=$(python3 - "$bin" "$1" "$port" "$work" <<'EOF'
import os, socket, subprocess, sys, time
binary, data, port, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
env = {"PATH": "/usr/bin:/bin", "HOME": work + "/home", "XDG_RUNTIME_DIR": work + "/run",
       "VELTRANO_BROWSER": "/bin/true",
       "VELTRANO_TEST_UPDATE_URL": "https://127.0.0.1:9/manifest.json"}
t0 = time.monotonic()
p = subprocess.Popen([binary, "-data", data], env=env, stdout=subprocess.DEVNULL,
                     stderr=open(work + "/err", "w"))
while True:
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
        break
    except OSError:
        time.sleep(0.001)
    finally:
        s.close()
    if p.poll() is not None:
        sys.exit("program ended: see " + work + "/err")
print("%.0f %d" % ((time.monotonic() - t0) * 1000, p.pid))
EOF
)
  read -r listen_ms pid <<<"$start_ms"
}
stop() {
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

rows=()
for n in "${sizes[@]}"; do
  dir="$work/$n"
  "$gen" gen "$dir" "$n" >"$dir.gen"
  bytes=$(get file_bytes "$dir.gen")
  "$gen" serve "$dir" 5 >"$dir.serve"

  # The anchor, side by side: the same program on an empty data folder.
  mkdir -p "$work/empty-$n"
  launch "$work/empty-$n" ""
  empty_ms=$listen_ms
  sleep 1
  anon_empty=$(anon_kb "$pid")
  stop

  # The real program on the same library.
  launch "$dir/data" "$dir/LaunchBox"
  hdr=(-H "X-Veltrano-Admin: $key" -H "Content-Type: application/json")
  curl -sf -m 30 "${hdr[@]}" "http://127.0.0.1:$port/api/library?limit=1" >/dev/null
  sleep 4  # the LaunchBox runner's load at start, and the allocator settling
  anon_start=$(anon_kb "$pid")
  curl -sf -m 120 "${hdr[@]}" -X POST -d '{"sources":["launchbox"]}' \
    "http://127.0.0.1:$port/api/admin/import" >/dev/null
  sleep 2
  anon_import=$(anon_kb "$pid")
  stop

  ratio() { python3 -c "print('%.1f' % ($1 * 1024 / $bytes))"; }
  s=$dir.serve
  rows+=("$(printf '%7d | %6.1f MB | %5d ms (empty: %d ms) | %5.1f MB (%sx; empty: %.1f MB) | %5.1f MB (%sx) | %5s / %5s | %5s / %5s | %s of %s | %5s | %6d: %6.0f ms | %5s ms' \
    "$n" "$(python3 -c "print($bytes/1048576)")" "$listen_ms" "$empty_ms" \
    "$(python3 -c "print($anon_start/1024)")" "$(ratio "$anon_start")" \
    "$(python3 -c "print($anon_empty/1024)")" \
    "$(python3 -c "print($anon_import/1024)")" "$(ratio "$anon_import")" \
    "$(get search_p50_ms "$s")" "$(get search_p99_ms "$s")" \
    "$(get command_p50_ms "$s")" "$(get command_p99_ms "$s")" \
    "$(python3 -c "print(int($(get result_checks "$s")) - int($(get result_mismatches "$s")))")" \
    "$(python3 -c "print(int($(get result_checks "$s")))")" \
    "$(get library_page_p50_ms "$s")" "$(python3 -c "print(int($(get launchbox_games "$dir.gen")))")" \
    "$(get import_ms "$s")" "$(get during_import_max_ms "$s")")")
done

echo "  items | library.json | listening | anon memory, loaded | anon memory, after import | search p50/p99 ms | command p50/p99 ms | same results | list page ms | import: LaunchBox games, time | slowest phone answer during import"
for r in "${rows[@]}"; do echo "$r"; done
