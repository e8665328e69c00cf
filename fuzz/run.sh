#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (all at
# once, one process per target). New inputs go to fuzz/findings/<target>/
# corpus (git-ignored), seeded from fuzz/corpus/<target>/; a crash, leak or
# hang leaves its input in fuzz/findings/<target>/ and fails the script.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$top/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets=(${FUZZ_TARGETS:-freeformat_fuzz pdos_run_fuzz dialogue_fuzz batch_input_fuzz selection_fuzz
  sum_options_fuzz codec_fuzz})

cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDOS_FUZZ=ON -DPDOS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target "${targets[@]}"

declare -A max_len=([freeformat_fuzz]=4096 [pdos_run_fuzz]=65536 [dialogue_fuzz]=1024
  [batch_input_fuzz]=4096 [selection_fuzz]=256 [sum_options_fuzz]=1024 [codec_fuzz]=16384)
pids=()
for t in "${targets[@]}"; do
  out="$top/fuzz/findings/$t"
  mkdir -p "$out/corpus"
  "$build/fuzz/$t" "$out/corpus" "$top/fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$t]}" -artifact_prefix="$out/" -print_final_stats=1 \
    >"$out/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$top/fuzz/findings/$t/log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $t: ok, $runs runs in ${seconds}s"
  else
    failed=1
    echo "fuzz $t: FAILED, see fuzz/findings/$t/log"
    tail -n 40 "$top/fuzz/findings/$t/log"
  fi
done
exit "$failed"
