#!/usr/bin/env bash
# Soak run: 200,000 turns of random input against the A.L.I.C.E. knowledge set in one tivona-console
# process. Reports the resident memory after the warm-up and at the end, and fails when the console
# crashes or exits with an error, or when the memory at the end differs from the warm-up's by more
# than 5%.
#
#   bench/soak.sh [turns]        (TIVONA_SHARED_DATA: the folder holding alice/; TIVONA_CONSOLE: a
#                                 tivona-console to use instead of building one)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

turns=${1:-200000}
warmup=$((turns / 10))
data=${TIVONA_SHARED_DATA:-$root/../shared/data}
[ -d "$data/alice" ] || data=/work/shared/data
if [ ! -d "$data/alice" ]; then
  echo "soak: no alice/ knowledge set under $data (set TIVONA_SHARED_DATA)" >&2
  exit 2
fi

console=${TIVONA_CONSOLE:-}
if [ -z "$console" ]; then
  cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIVONA_BUILD_UI=OFF \
    -DTIVONA_BUILD_TESTS=OFF -DTIVONA_BUILD_BENCH=OFF >/dev/null
  cmake --build build/soak --target tivona-console -j 4 >/dev/null
  console=$root/build/soak/console/tivona-console
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tivona-soak-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/startup.xml" <<EOF
<?xml version="1.0" encoding="windows-1251"?>
<bots>
  <bot id="soak">
    <property name="name" value="Alice"/>
    <property name="gender" value="female"/>
    <learn>$data/alice/*.aiml</learn>
  </bot>
  <sentence-splitters><splitter value="."/><splitter value="!"/><splitter value="?"/></sentence-splitters>
  <input>
    <substitute find=" DONT " replace=" DO NOT "/>
    <substitute find=" IM " replace=" I AM "/>
    <substitute find=" U " replace=" YOU "/>
  </input>
</bots>
EOF

# The words of the knowledge set's patterns, so that most inputs reach real categories.
cat "$data"/alice/*.aiml | grep -o '<pattern>[^<]*</pattern>' | sed 's/<[^>]*>//g' | tr ' ' '\n' |
  grep -v '^[*_]*$' | sort -u >"$work/words"

# Random input lines: mostly sentences of pattern words, some with Cyrillic, some random bytes
# (invalid UTF-8 included), now and then a very long one.
generate() {  # count seed
  LC_ALL=C awk -v count="$1" -v seed="$2" '
    { words[n++] = tolower($0) }
    END {
      srand(seed)
      for (i = 0; i < count; i++) {
        kind = rand()
        line = ""
        if (kind < 0.85) {
          len = 1 + int(rand() * 8)
          for (w = 0; w < len; w++) line = line (w ? " " : "") words[int(rand() * n)]
          if (rand() < 0.3) line = line (rand() < 0.5 ? "?" : ". ") words[int(rand() * n)]
        } else if (kind < 0.92) {
          line = "\320\277\321\200\320\270\320\262\320\265\321\202 " words[int(rand() * n)] " \320\264\320\260"
        } else if (kind < 0.999) {
          len = 1 + int(rand() * 40)
          for (b = 0; b < len; b++) {
            c = 1 + int(rand() * 255)
            if (c == 10) c = 32
            line = line sprintf("%c", c)
          }
        } else {
          for (w = 0; w < 2000; w++) line = line words[int(rand() * n)] " "
        }
        print line
      }
    }' "$work/words"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

# Waits until the console has answered `lines` turns (one output line each).
wait_for_replies() {
  while :; do
    local done_lines
    done_lines=$(wc -l <"$work/out")
    [ "$done_lines" -ge "$1" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "soak: the console ended after $done_lines turns" >&2
      tail -n 20 "$work/err" >&2
      exit 1
    fi
    sleep 0.2
  done
}

mkfifo "$work/in"
"$console" -C "$work" <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"

start=$(date +%s)
generate "$warmup" 1 >&3
wait_for_replies "$warmup"
rss_start=$(rss_kb)
echo "soak: $warmup turns of warm-up, resident memory ${rss_start} kB"

generate $((turns - warmup)) 2 >&3
wait_for_replies "$turns"
rss_end=$(rss_kb)
echo "soak: $turns turns, resident memory ${rss_end} kB"

exec 3>&-
status=0
wait "$pid" || status=$?
pid=
elapsed=$(($(date +%s) - start))
if [ "$status" -ne 0 ]; then
  echo "soak: the console exited with status $status" >&2
  tail -n 20 "$work/err" >&2
  exit 1
fi
errors=$(grep -vc -e '^botloader: ' -e '^aimlloader: ' -e '^log: ' -e '^variables: ' -e '^Starting ' \
  "$work/err" || true)
echo "soak: done in ${elapsed}s; $errors error lines on standard error"
grep -v -e "^botloader: " -e "^aimlloader: " -e "^log: " -e "^variables: " -e "^Starting " "$work/err" | sort | uniq -c | sort -rn | head -n 5 || true

awk -v a="$rss_start" -v b="$rss_end" 'BEGIN { printf "soak: resident memory change %+.1f%%\n", (b - a) * 100 / a }'
change=$(((rss_end - rss_start) * 1000 / rss_start))
if [ "$change" -gt 50 ] || [ "$change" -lt -50 ]; then
  echo "soak: resident memory moved by more than 5% after the warm-up" >&2
  exit 1
fi
echo "soak: passed"
