#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench-release), runs them all and prints one table of the
# performance figures next to their targets. Timings are medians of repeated runs.
#   bench/run.sh [--shared-data DIR] [--repetitions N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
shared=${TIVONA_SHARED_DATA:-/work/shared/data}
repetitions=5
while [ $# -gt 0 ]; do
  case $1 in
    --shared-data) shared=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--shared-data DIR] [--repetitions N]" >&2; exit 2 ;;
  esac
done

build=$root/build/bench-release
# With the chat window when Qt is there (for the start-up figure), else without it.
configure() {  # ui ON/OFF
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIVONA_BUILD_TESTS=OFF -DTIVONA_BUILD_UI="$1" \
    -DTIVONA_SHARED_DATA="$shared" >/dev/null 2>&1
}
configure ON || configure OFF
cmake --build "$build" -j 4 >/dev/null
export QT_QPA_PLATFORM=offscreen

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {  # name, benchmark options...
  local name=$1; shift
  echo "running $name $*" >&2
  "$build/bench/$name" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_format=json "$@" >"$out/$name.json"
}
run bench_loader
# The same load on two cores, the smallest machine it is meant for.
if command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
  echo "running bench_loader on two cores" >&2
  taskset -c 0,1 "$build/bench/bench_loader" --benchmark_filter=BM_LoadAIML --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$out/loader_two_cores.json"
fi
run bench_scanner
run bench_matcher --benchmark_filter='MatchPath|MatchInputAlice|Adversarial'
run bench_templates
run bench_turn
[ -x "$build/bench/bench_startup" ] && run bench_startup
# Each size of the synthetic bases in a process of its own, so that its peak resident set is its own.
for size in 10000 100000 1000000; do
  "$build/bench/bench_scale" --benchmark_filter="/$size(/|\$)" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$out/scale_$size.json"
  echo "running bench_scale for $size categories" >&2
done

# The whole console process with the A.L.I.C.E. set in its startup.xml, answering one line.
console_kb=""
if [ -x "$build/console/tivona-console" ] && [ -d "$shared/alice" ]; then
  bot=$out/bot
  mkdir -p "$bot"
  cat >"$bot/startup.xml" <<EOF
<?xml version="1.0" encoding="windows-1251"?>
<bots><bot id="alice" enabled="true"><learn>$shared/alice/*.aiml</learn></bot></bots>
EOF
  console_kb=$(python3 - "$build/console/tivona-console" "$bot" <<'EOF'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "-C", sys.argv[2]], input=b"hello\n", stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
EOF
)
fi

python3 - "$out" "$console_kb" <<'EOF'
import json, os, re, sys

out, console_kb = sys.argv[1], sys.argv[2]

def medians(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return {}
    result = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name", "median") == "median" and not b.get("error_occurred"):
            name = re.sub(r"/(iterations:\d+|real_time)", "", b.get("run_name", b["name"]))
            result[name] = b
    return result

def time_ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale

loader, scanner, matcher = medians("bench_loader"), medians("bench_scanner"), medians("bench_matcher")
two_cores = medians("loader_two_cores")
turn, templates = medians("bench_turn"), medians("bench_templates")
startup = medians("bench_startup")
scale = {size: medians("scale_%d" % size) for size in (10000, 100000, 1000000)}
rows = []

def row(figure, measured, target, ok):
    rows.append((figure, measured, target, "" if ok is None else ("yes" if ok else "NO")))

def get(d, name):
    return d.get(name)

load, walk = get(loader, "BM_LoadAIML"), get(loader, "BM_ScannerWalk")
if load and walk:
    row("LoadAIML, A.L.I.C.E. (98k categories)", "%.1f ms" % time_ms(load), "<= 80 ms", time_ms(load) <= 80)
    row("  scanner walk of the same files", "%.1f ms" % time_ms(walk), "", None)
    ratio = time_ms(load) / time_ms(walk)
    row("  LoadAIML / scanner walk", "%.2f x" % ratio, "<= 4 x", ratio <= 4)
b = get(two_cores, "BM_LoadAIML")
if b:
    row("  LoadAIML on two cores", "%.1f ms" % time_ms(b), "", None)
b = get(loader, "BM_InsertPrepared")
if b:
    row("  the inserting thread's part alone", "%.1f ms" % time_ms(b), "", None)
if console_kb:
    mb = int(console_kb) / 1024
    row("console peak RSS, A.L.I.C.E. loaded", "%.1f MB" % mb, "<= 60 MB", mb <= 60)
t = get(turn, "BM_Turn")
if t:
    row("dialogue turns/s, A.L.I.C.E. (one core)", "%.0f" % t["items_per_second"], ">= 500,000",
        t["items_per_second"] >= 500000)
for name, label in (("BM_Substitute", "  substitution of one input"), ("BM_MatchInput", "  MatchInput of one sentence"),
                    ("BM_SplitSentences", "  sentence splitting")):
    b = get(turn, name)
    if b:
        rows.append((label, "%.0f ns" % (time_ms(b) * 1e6), "", ""))
b = get(templates, "BM_AliceReplies")
if b:
    rows.append(("  match + evaluation of an A.L.I.C.E. reply", "%.0f ns" % (time_ms(b) * 1e6), "", ""))
for name, label in (("BM_MatchInputAlice/0", "  MatchInput, A.L.I.C.E., no that or topic"),
                    ("BM_MatchInputAlice/1", "  MatchInput, A.L.I.C.E., with that and topic")):
    b = get(matcher, name)
    if b:
        rows.append((label, "%.0f ns" % (time_ms(b) * 1e6), "", ""))
b = get(matcher, "BM_MatchPathShort100k")
if b:
    rows.append(("  MatchPath, 100k synthetic, short input", "%.0f ns" % (time_ms(b) * 1e6), "", ""))

loads, peaks, matches, worst = {}, {}, {}, 0.0
for size, d in scale.items():
    b = get(d, "BM_ScaleLoad/%d" % size)
    if b:
        loads[size] = time_ms(b)
        peaks[size] = b.get("peak_rss_MB", 0)
        row("synthetic %d: load" % size, "%.0f ms" % loads[size], "<= 2000 ms" if size == 1000000 else "",
            loads[size] <= 2000 if size == 1000000 else None)
        row("synthetic %d: peak RSS" % size, "%.0f MB" % peaks[size], "<= 800 MB" if size == 1000000 else "",
            peaks[size] <= 800 if size == 1000000 else None)
    b = get(d, "BM_ScaleMatch/%d" % size)
    if b:
        matches[size] = time_ms(b) * 1e6
        row("synthetic %d: one match" % size, "%.0f ns" % matches[size], "", None)
    for kind in (0, 1):
        b = get(d, "BM_ScaleLongLine/%d/%d" % (size, kind))
        if b:
            worst = max(worst, time_ms(b))
if 10000 in loads and 1000000 in loads:
    per = (loads[1000000] / 1e6) / (loads[10000] / 1e4)
    row("  load time per category, 1M / 10k", "%.2f x" % per, "linear (~1 x)", per <= 1.5)
if 10000 in matches and 1000000 in matches:
    ratio = matches[1000000] / matches[10000]
    row("  one match, 1M / 10k", "%.2f x" % ratio, "<= 2 x", ratio <= 2)
b = get(turn, "BM_TurnManySentences")
if b:
    worst = max(worst, time_ms(b))
    row("  100,000-word line of 33,000 sentences, A.L.I.C.E.", "%.1f ms" % time_ms(b), "", None)
if worst:
    row("longest turn, 100,000-word line, any base", "%.1f ms" % worst, "<= 100 ms", worst <= 100)

b = get(startup, "BM_WindowAndFirstTurn")
if b:
    ms = time_ms(b) + b.get("application_ms", 0)
    row("start-up: window shown, first turn answered", "%.1f ms" % ms, "<= 200 ms", ms <= 200)
    rows.append(("  categories loaded at the first turn", "%.0f" % b.get("categories_at_first_turn", 0), "", ""))

widths = [max(len(r[i]) for r in rows + [("figure", "measured", "target", "met")]) for i in range(4)]
line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
print(line(("figure", "measured", "target", "met")))
print(line(tuple("-" * w for w in widths)))
for r in rows:
    print(line(r))
EOF
