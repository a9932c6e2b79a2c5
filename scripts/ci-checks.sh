#!/usr/bin/env bash
# The checks CI runs beside scripts/test.sh:
#   1. the whole test suite (GUI tests too, offscreen) built with AddressSanitizer and
#      UndefinedBehaviorSanitizer, stopping at the first report;
#   2. the work pool's tests built with ThreadSanitizer, five times over: its threads share no
#      lock, so every handover must be one the sanitizer can see;
#   3. every fuzz target (clang, libFuzzer) for a bounded time from its seeds: seeds made from
#      ../shared/corpus when it is there, plus the ones kept in fuzz/seeds/.
# Any finding fails the run: a test failure, a sanitizer or leak report, a crash, an input
# that takes longer than FUZZ_INPUT_TIMEOUT seconds, or more than 2048 MB of memory.
#
#   scripts/ci-checks.sh [sanitize|threads|fuzz]...     (default: all three, in that order)
#   FUZZ_SECONDS  time per fuzz target (default 60)
#   FUZZ_JOBS     fuzz targets run at once (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh test
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(sanitize threads fuzz)
corpus=${PDXSCRIBE_CORPUS_DIR:-$root/../shared/corpus}

# A sanitizer report ends the process with status 99, which no program here uses, so that a
# test that expects a failing status from a child process cannot mistake one for the other.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=99
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=99
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0

run_sanitize() {
  echo "== sanitizer build: the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDXSCRIBE_SANITIZE=ON \
    -DPDXSCRIBE_BUILD_GUI=ON -DPDXSCRIBE_BUILD_TESTS=ON
  cmake --build build-sanitize -j "$jobs"
  (cd build-sanitize && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
}

run_threads() {
  echo "== ThreadSanitizer: the work pool's tests, five times over"
  mkdir -p build-tsan
  g++ -std=c++20 -O1 -g -fsanitize=thread -I. tests/cli/work_pool_test.cpp -lgtest -lgtest_main -pthread \
    -o build-tsan/work_pool_tests
  local i
  for i in 1 2 3 4 5; do
    TSAN_OPTIONS=halt_on_error=1:exitcode=99 build-tsan/work_pool_tests --gtest_brief=1
  done
}

run_fuzz() {
  local seconds=${FUZZ_SECONDS:-60} parallel=${FUZZ_JOBS:-$jobs} input_timeout=${FUZZ_INPUT_TIMEOUT:-10}
  echo "== fuzz targets: ${seconds} s each, ${parallel} at once"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDXSCRIBE_FUZZ=ON \
    -DPDXSCRIBE_BUILD_GUI=OFF -DPDXSCRIBE_BUILD_TESTS=OFF
  cmake --build build-fuzz -j "$jobs"

  local seeds=build-fuzz/seeds work=build-fuzz/fuzz-work
  rm -rf "$seeds" "$work"
  mkdir -p "$seeds" "$work/artifacts"
  if [ -d "$corpus" ]; then
    # Seeds are made from the real tables without leaving indexes of their folders in ~/.cache.
    PDXSCRIBE_NO_CACHE=1 build-fuzz/fuzz/fuzz_make_seeds "$corpus" "$seeds"
    fuzz/make-seeds.sh "$corpus" "$seeds/fuzz_paradox_family"
  else
    echo "the corpus of real tables is absent ($corpus): the table targets start from no seed"
  fi
  local targets=()
  for exe in build-fuzz/fuzz/fuzz_*; do
    local t
    t=$(basename "$exe")
    [ "$t" = fuzz_make_seeds ] && continue
    targets+=("$t")
    mkdir -p "$seeds/$t" "$work/$t"
    if [ -d "fuzz/seeds/$t" ]; then cp fuzz/seeds/"$t"/* "$seeds/$t/"; fi
  done

  # Each target writes what it finds to its own folder; the seed folder is only read. Its
  # exit status goes to a file of its own.
  local running=0
  for t in "${targets[@]}"; do
    (
      status=0
      build-fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout="$input_timeout" -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$t-" "$work/$t" "$seeds/$t" \
        > "$work/$t.log" 2>&1 || status=$?
      echo "$status" > "$work/$t.status"
    ) &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait
  local failed=0
  for t in "${targets[@]}"; do
    local status done_line
    status=$(cat "$work/$t.status" 2>/dev/null || echo "no status")
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t.log" | tail -n 1 || true)
    if [ "$status" != 0 ]; then
      failed=1
      echo "FINDING $t (status $status):"
      grep -E 'ERROR|SUMMARY|Test unit written|terminate called|what\(\)|==[0-9]+==' "$work/$t.log" | head -n 20 || true
    else
      echo "ok $t: ${done_line:-no final line}"
    fi
  done
  if [ "$failed" -ne 0 ]; then
    echo "fuzzing found faults; inputs in $work/artifacts, logs in $work"
    return 1
  fi
}

for stage in "${stages[@]}"; do
  started=$SECONDS
  case "$stage" in
    sanitize) run_sanitize ;;
    threads) run_threads ;;
    fuzz) run_fuzz ;;
    *) echo "unknown stage $stage (sanitize, threads, fuzz)" >&2; exit 2 ;;
  esac
  echo "== $stage: done in $((SECONDS - started)) s"
done
