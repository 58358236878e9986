#!/usr/bin/env bash
# Voice on the PC, an older tree beside this one in one run (bench_voice_
# server, built from this tree's source on both): another phone's state
# requests while one phone's 24 recordings are queued, and the first voice
# request after a deck of 3,000 made-up labels is saved (and with that
# deck from the start, voice used for the first time), with the memory it
# adds. Prints each build's figures and old / new for each.
#
#   bench/voice_server.sh <old revision> [rounds]
#
# The old tree is a worktree under ${TMPDIR:-/tmp}, built with the release
# preset (ccache makes a second run quick). Needs espeak-ng and
# pocketsphinx-en-us.
set -euo pipefail
old_rev=${1:?usage: bench/voice_server.sh <old revision> [rounds]}
rounds=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
old_dir=${TMPDIR:-/tmp}/veltrano-voice-old-$(git -C "$here" rev-parse --short "$old_rev")

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Quiet unless it fails, then its output.
quiet() { "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "voice_server.sh: failed: $*" >&2; exit 1; }; }
quiet cmake --build "$here/build" --target bench_voice_server
if [ ! -d "$old_dir" ]; then
  quiet git -C "$here" worktree add --detach "$old_dir" "$old_rev"
fi
# The bench's source and what it includes from bench/.
cp "$here/bench/voice_server.cpp" "$here/bench/percentile.h" "$here/bench/CMakeLists.txt" \
  "$old_dir/bench/"
quiet cmake -S "$old_dir" --preset release
quiet cmake --build "$old_dir/build" --target bench_voice_server

new_bin=$here/build/bench/bench_voice_server
old_bin=$old_dir/build/bench/bench_voice_server
out=$(mktemp -d)
trap 'rm -rf "$out" "$log"' EXIT
for ((i = 0; i < rounds; i++)); do
  for side in old new; do
    bin=old_bin; [ "$side" = new ] && bin=new_bin
    "${!bin}" queue 24 >>"$out/$side.queue"
    "${!bin}" bigdeck 3000 >>"$out/$side.bigdeck"
    "${!bin}" coldbig 3000 >>"$out/$side.coldbig"
  done
done

# The median over the rounds of each figure.
median() { awk -v k="$2" '$1 == k { print $2 }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-34s %12s %12s %8s\n' figure old new old/new
for f in queue:state_p99_ms queue:state_max_ms queue:voice_last_answer_ms \
  bigdeck:bigdeck_first_voice_ms bigdeck:bigdeck_second_voice_ms bigdeck:rss_before_mb \
  bigdeck:rss_after_mb coldbig:bigdeck_first_voice_ms coldbig:rss_before_mb \
  coldbig:rss_after_mb; do
  file=${f%%:*} key=${f#*:}
  o=$(median "$out/old.$file" "$key") n=$(median "$out/new.$file" "$key")
  printf '%-34s %12s %12s %8s\n' "$file:$key" "$o" "$n" "$(awk -v o="$o" -v n="$n" 'BEGIN { printf "%.1f", (n > 0 ? o / n : 0) }')"
done
