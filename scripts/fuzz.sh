#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) into build-fuzz/ (or $KYT_FUZZ_DIR) and runs each for a bounded
# time, starting from the committed seeds in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh                 every target, 60 s each
#   KYT_FUZZ_SECONDS=600 scripts/fuzz.sh fuzz_loader
#
# New inputs the fuzzer finds go to build-fuzz/corpus/<target>/, never into the
# source tree. A crash stops the run with a non-zero status and leaves the
# input in build-fuzz/artifacts/<target>/; replay it with
#   build-fuzz/fuzz/<target> build-fuzz/artifacts/<target>/crash-...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_FUZZ_DIR:-$root/build-fuzz}"
seconds="${KYT_FUZZ_SECONDS:-60}"
jobs="${KYT_JOBS:-2}"
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then targets=(fuzz_loader fuzz_upgrade fuzz_port_table); fi

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKYT_BUILD_FUZZ=ON -DKYT_BUILD_QT=OFF -DKYT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# A whole firmware file is worth fuzzing at a few KiB; a device script too.
declare -A max_len=([fuzz_loader]=16384 [fuzz_upgrade]=4096 [fuzz_port_table]=8192)

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
summary=""
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$t.log"
  echo "fuzz.sh: $t for ${seconds}s"
  if "$build/fuzz/$t" "$corpus" "$root/fuzz/corpus/$t" \
      -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  summary+=$(printf '%-16s %-7s %12s executions  %6s edges  %4ss  corpus %s files\n' \
    "$t" "$result" "${runs:-?}" "${cov:-?}" "$seconds" "$(ls "$corpus" | wc -l)")$'\n'
done
echo
printf '%s' "$summary"
exit "$status"
