#!/usr/bin/env bash
# Builds Tivona and passes every test: the format of the sources, a plain build, the whole suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the concurrent tests under ThreadSanitizer,
# short fuzz runs and a smoke run of the benchmarks. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${TIVONA_FUZZ_SECONDS:-60}
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure_and_build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== format"
# Every C++ source as .clang-format lays it out (the tracked ones, or all outside build/ without git).
{ git ls-files '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o -name '*.cpp' -print -o -name '*.h' -print; } |
  xargs clang-format --dry-run --Werror

echo "== plain build"
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

echo "== benchmarks, smoke run"
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 >/dev/null
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DTIVONA_SANITIZE=address,undefined -DTIVONA_BUILD_BENCH=OFF
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900

echo "== ThreadSanitizer, the concurrent tests"
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIVONA_SANITIZE=thread \
  -DTIVONA_BUILD_UI=OFF -DTIVONA_BUILD_BENCH=OFF
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 900 -R Concurren

if [ -d fuzz ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzzing, ${fuzz_seconds}s per target"
  CXX=clang++ configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIVONA_BUILD_FUZZ=ON \
    -DTIVONA_BUILD_UI=OFF -DTIVONA_BUILD_TESTS=OFF -DTIVONA_BUILD_BENCH=OFF
  fuzz_root=$(mktemp -d)
  trap 'rm -rf "$fuzz_root"' EXIT
  pids=()
  for f in build/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    work="$fuzz_root/$name"
    mkdir -p "$work"
    [ -d "fuzz/corpus/${name#fuzz_}" ] && cp -r "fuzz/corpus/${name#fuzz_}/." "$work/"
    dict=()
    [ -f fuzz/aiml.dict ] && dict=(-dict="$root/fuzz/aiml.dict")
    (cd "$work" && "$root/$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      "${dict[@]}" -print_final_stats=1 . >"$work.log" 2>&1 ||
      { echo "fuzz target $name found a problem:"; tail -n 60 "$work.log"; exit 1; }) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
fi

echo "all test stages passed"
