#!/usr/bin/env bash
# Hostile turns against the bounds of one reply: time, peak memory and log lines of tivona-console for
# each, measured with /usr/bin/time -v. Each case runs a fresh bot in a temporary folder and reports
# the size of the variables file it leaves.
#
#   bench/bounds.sh [case...]    (cases: setloop flat grow line learn; all when none is named)
#
# TIVONA_CONSOLE names the console to measure (default build/release/console/tivona-console).
# TIVONA_MEMORY_KB caps the virtual memory of each run (default 4194304, 4 GB), so that a console
# without the bounds fails with bad_alloc instead of taking the machine's memory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
console=${TIVONA_CONSOLE:-$root/build/release/console/tivona-console}
memory_kb=${TIVONA_MEMORY_KB:-4194304}
[ -x "$console" ] || { echo "bounds: no console at $console (build first or set TIVONA_CONSOLE)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tivona-bounds-XXXXXX")
trap 'rm -rf "$work"' EXIT

bot() {  # folder, template of the category X
  mkdir -p "$1"
  printf '<bot id="b"><learn>kb.aiml</learn></bot>' >"$1/startup.xml"
  printf '<aiml><category><pattern>X</pattern><template>%s</template></category></aiml>' "$2" >"$1/kb.aiml"
}

measure() {  # name, folder, input file
  local name=$1 dir=$2 input=$3
  (ulimit -v "$memory_kb"; /usr/bin/time -v "$console" -C "$dir" <"$input" >"$work/$name.out" \
    2>"$work/$name.err") || true
  local seconds kb lines size
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$name.err")
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.err")
  lines=$(grep -vc '^	' "$work/$name.err" || true)
  size=$(stat -c %s "$dir/b.variables" 2>/dev/null || echo none)
  printf '%-8s wall %-9s peak %8s KB  log lines %-9s variables file %s bytes\n' "$name" "$seconds" "$kb" \
    "$lines" "$size"
}

run_setloop() {  # the set that doubles its variable on the way back from 64 nested srai
  bot "$work/setloop" '<set name="v"><srai>X</srai>x<get name="v"/><get name="v"/></set>'
  echo x >"$work/setloop.in"
  measure setloop "$work/setloop" "$work/setloop.in"
}

run_flat() {  # 40 sets in a row, each doubling the variable
  local templ='<think><set name="v">x</set>' i
  for i in $(seq 40); do templ+='<set name="v"><get name="v"/><get name="v"/></set>'; done
  bot "$work/flat" "$templ</think>done"
  echo x >"$work/flat.in"
  measure flat "$work/flat" "$work/flat.in"
}

run_grow() {  # one doubling set per turn, 28 turns
  bot "$work/grow" '<think><set name="v"><get name="v"/><get name="v"/>x</set></think>grown'
  for _ in $(seq 28); do echo x; done >"$work/grow.in"
  measure grow "$work/grow" "$work/grow.in"
}

run_line() {  # one typed line of 100 MB
  bot "$work/line" 'ok'
  head -c 104857600 /dev/zero | tr '\0' a >"$work/line.in"
  echo >>"$work/line.in"
  measure line "$work/line" "$work/line.in"
}

run_learn() {  # two learns of a 10,000-file mask in a template that calls itself twice
  local dir=$work/learn i
  bot "$dir" '<think><learn>many/*.aiml</learn><learn>many/*.aiml</learn><srai>X</srai><srai>X</srai></think>done'
  mkdir -p "$dir/many"
  for i in $(seq 10000); do
    printf '<aiml><category><pattern>W%s</pattern><template>w</template></category></aiml>' "$i" \
      >"$dir/many/f$i.aiml"
  done
  echo x >"$work/learn.in"
  measure learn "$dir" "$work/learn.in"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(setloop flat grow line learn)
for c in "${cases[@]}"; do "run_$c"; done
