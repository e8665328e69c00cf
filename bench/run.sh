#!/usr/bin/env bash
# Builds the tool and the benchmark programs, generates the benchmark files
# once into bench/data/, then times whole runs of pdos-sum against the memchr
# floor (one thread) and runs the micro-benchmarks. The table gives the CPUs
# each case may use and the workers that read its file ahead.
#
# BUILD (build folder, default build), JOBS, RUNS (runs per case, default 11),
# PYTHON (the interpreter of the module, default /usr/bin/python3),
# BENCH_LARGE=1 also generates and times a 2 GB file.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
JOBS=${JOBS:-4}
RUNS=${RUNS:-11}
DATA=bench/data

PYTHON=${PYTHON:-/usr/bin/python3}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPDOS_BUILD_BENCH=ON \
  -DPython3_EXECUTABLE="$PYTHON" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target pdos-sum pdos pdos_gen pdos_floor pdos_convert_floor \
  pdos_bench
mkdir -p "$DATA"

gen() {  # gen NAME OPTIONS...: writes DATA/NAME unless it is there already
  local name=$1
  shift
  if [ ! -f "$DATA/$name" ]; then
    echo "generating $DATA/$name"
    "$BUILD/bench/pdos_gen" "$@" "$DATA/$name.tmp"
    mv "$DATA/$name.tmp" "$DATA/$name"
  fi
}
# 64 atoms x 24 orbitals x 4800 points x nspin 2: about 200 MB.
gen fixed-200.pdos --atoms 64 --orbitals 24 --points 4800 --nspin 2 --style fixed
gen e-200.pdos --atoms 64 --orbitals 24 --points 4800 --nspin 2 --style e
gen fixed-20.pdos --mb 20 --orbitals 24 --points 4800 --nspin 2 --style fixed

pack() {  # pack NAME EXT COMMAND...: writes DATA/NAME.EXT from DATA/NAME unless it is there
  local name=$1 ext=$2
  shift 2
  if [ ! -f "$DATA/$name.$ext" ]; then
    echo "compressing $DATA/$name.$ext"
    "$@" < "$DATA/$name" > "$DATA/$name.$ext.tmp"
    mv "$DATA/$name.$ext.tmp" "$DATA/$name.$ext"
  fi
}
# The compressed files hold the fresh values of the generator, as real
# files do; a pool of repeated lines would compress unrealistically well.
compressed=()
if command -v igzip >/dev/null && command -v zstd >/dev/null && command -v xz >/dev/null &&
  command -v bzip2 >/dev/null; then
  pack e-200.pdos gz igzip -c
  pack e-200.pdos zst zstd -q -c
  pack e-200.pdos xz xz -T0 -c
  pack e-200.pdos bz2 bzip2 -c
  # Each against its own decompressor to /dev/null; RSS 16 MiB plus the
  # window the file declares (a few MiB at the default levels). xz -T0
  # writes blocks of 24 MiB, which are decoded on up to 7 threads within the
  # 258 MiB the decoder's threads may take together.
  compressed=(
    --floor-cmd e-200.pdos.gz "igzip -dc" 16
    --floor-cmd e-200.pdos.zst "zstd -dc" 24
    --floor-cmd e-200.pdos.xz "xz -dc -T1" 274
    --floor-cmd e-200.pdos.bz2 "bzip2 -dc" 24
    --sum "pdos sum all, gzip" e-200.pdos.gz "all" 1.2
    --sum "pdos sum all, zstd" e-200.pdos.zst "all" 1.2
    --sum "pdos sum all, xz" e-200.pdos.xz "all" 1.2
    --sum "pdos sum all, bzip2" e-200.pdos.bz2 "all" 1.2
  )
  # An xz stream in blocks (as a threaded encoder writes it) is decoded on
  # several threads, against the decompressor on all CPUs; RSS 16 MiB plus
  # the most the decoder's threads may take together (258 MiB).
  pack e-200.pdos blocks.xz xz -T0 --block-size=4MiB -c
  compressed+=(
    --floor-cmd e-200.pdos.blocks.xz "xz -dc -T0" 274
    --sum "pdos sum all, xz in blocks" e-200.pdos.blocks.xz "all" 1.2
  )
else
  echo "igzip, zstd, xz or bzip2 missing: compressed cases skipped"
fi

# The busy cases: pdos sum all on the automatic plan and with --threads 1,
# each beside 13 CPU-bound processes on the same CPUs, the automatic plan at
# most 5 % slower. With fewer than 15 usable CPUs (nproc) the busy processes
# are two fewer than the CPUs, but at least one.
busy=$(nproc)
busy=$((busy - 2 < 1 ? 1 : busy - 2 > 13 ? 13 : busy - 2))

# The single-thread cases run on one CPU (pdos-sum then reads sequentially
# by itself; pdos sum is given --threads 1 as well), so that pdos-sum and
# pdos sum are compared on equal terms; the cases of reading ahead on
# workers with all CPUs, 8 workers, and 2 CPUs. Files below 64 MiB are read
# sequentially whatever the CPUs.
cases=(
  --case "species Fe, fixed" fixed-200.pdos Fe 1.5 --cpus 1
  --case "all atoms, fixed" fixed-200.pdos 0 2 --cpus 1
  --sum "pdos sum all, fixed" fixed-200.pdos "all" 0 --threads 1 --cpus 1
  --sum "pdos sum 8 selections, fixed" fixed-200.pdos "Fe:s Fe:p Fe:d O:s O:p O:d Ni:s Ni:d" 0 --threads 1 --cpus 1
  # Broadening through FFTW: its planner and transforms take about 3 MiB.
  --sum "pdos sum all, gauss, integral" fixed-200.pdos "all" 0 --threads 1 --cpus 1 \
    --options "--gauss 0.1 --integrate" --rss-extra 4
  --sum "pdos sum 8, lorentz, integral" fixed-200.pdos "Fe:s Fe:p Fe:d O:s O:p O:d Ni:s Ni:d" 0 \
    --threads 1 --cpus 1 --options "--lorentz 0.1 --integrate" --rss-extra 4
  --stats "pdos stats 8 selections, fixed" fixed-200.pdos "Fe:s Fe:p Fe:d O:s O:p O:d Ni:s Ni:d" 0 --threads 1 --cpus 1
  --case "all atoms, fixed, all CPUs" fixed-200.pdos 0 0.5
  --pread-floor "pread floor, 8 threads" fixed-200.pdos 8
  # The chunks read and converted on 8 threads, each in memory of its own,
  # nothing handed over: how much of the all-CPU case is the conversion
  # itself, and how much the handing of chunks to the scan and the adder.
  --convert-floor "conversion floor, 8 threads" fixed-200.pdos 8
  # The same, with one more thread adding every chunk's values in file
  # order, as exact sums need: the floor of any read-ahead with one adder.
  --convert-floor "ordered-add floor, 8 threads" fixed-200.pdos 8 --options "--ordered-adds"
  --sum "pdos sum all, fixed, 8 workers" fixed-200.pdos "all" 0.5 --threads 8
  # Beside busy processes: the automatic plan against --threads 1.
  --sum "pdos sum all, busy, 1 thread" fixed-200.pdos "all" 0 --threads 1 --busy "$busy"
  --sum "pdos sum all, busy, automatic" fixed-200.pdos "all" 0 --busy "$busy"
  --case "all atoms, fixed, 2 CPUs" fixed-200.pdos 0 0 --cpus 2
  --case "species Fe, fixed, all CPUs" fixed-200.pdos Fe 0.5
  --case "species Fe, fixed, 2 CPUs" fixed-200.pdos Fe 0 --cpus 2
  --case "species Fe, E-format" e-200.pdos Fe 0 --cpus 1
  --case "all atoms, E-format" e-200.pdos 0 0 --cpus 1
  --case "species Fe, fixed, 20 MB" fixed-20.pdos Fe 0
  --case "all atoms, fixed, 20 MB" fixed-20.pdos 0 0
)
# Pipes: the file written into a pipe by cat and read as standard input,
# against the same file read by name on one thread.
pipe_cases=(
  --sum "pdos sum all, fixed, from a pipe" fixed-200.pdos "all" 0 --threads 1 --pipe
)
pipe_relatives=(
  --relative "pdos sum all, fixed, from a pipe" "pdos sum all, fixed" 1.3
)
if [ "${BENCH_LARGE:-0}" = 1 ]; then
  gen fixed-2000.pdos --mb 2000 --orbitals 24 --points 4800 --nspin 2 --style fixed
  cases+=(
    --case "species Fe, fixed, 2 GB" fixed-2000.pdos Fe 0 --cpus 1
    --case "all atoms, fixed, 2 GB" fixed-2000.pdos 0 0 --cpus 1
    --case "all atoms, fixed, 2 GB, all CPUs" fixed-2000.pdos 0 0
  )
fi

# Realistic files: every orbital its own curve (a few bands on a smooth
# background, about 60 % exact zeros, fresh values everywhere), 13 orbitals
# an atom and 3000 points, with as many atoms as make about 60 MB; fixed
# and E-format, nspin 1, 2 and 4, unsigned and signed (difference curves;
# nspin 4 has its components 3 and 4 signed, as non-collinear files do).
# On one CPU with --threads 1: species Fe within 1.2x and all atoms within
# 1.5x the memchr floor of the file.
realistic=()
add_realistic() {  # add_realistic STYLE NSPIN [--signed]
  local signed=${3:-}
  local name="real-$1-$2${signed:+-signed}.pdos" label="$1, nspin $2${signed:+, signed}"
  gen "$name" --realistic $signed --mb 60 --orbitals 13 --points 3000 --nspin "$2" --style "$1"
  realistic+=(
    --sum "species Fe, $label" "$name" "Fe" 1.2 --threads 1 --cpus 1
    --sum "all atoms, $label" "$name" "all" 1.5 --threads 1 --cpus 1
  )
}
for style in fixed e; do
  add_realistic "$style" 1
  add_realistic "$style" 1 --signed
  add_realistic "$style" 2
  add_realistic "$style" 2 --signed
  add_realistic "$style" 4
done

status=0
"$BUILD/bench/pdos_bench" --tool "$BUILD/pdos-sum" --pdos "$BUILD/pdos" --floor "$BUILD/bench/pdos_floor" \
  --convert "$BUILD/bench/pdos_convert_floor" \
  --dir "$DATA" --runs "$RUNS" --rss-limit 8 "${cases[@]}" "${compressed[@]}" "${realistic[@]}" \
  "${pipe_cases[@]}" "${pipe_relatives[@]}" \
  --relative "species Fe, E-format" "species Fe, fixed" 1.2 \
  --relative "all atoms, E-format" "all atoms, fixed" 1.2 \
  --relative "pdos sum all, fixed" "all atoms, fixed" 1.05 \
  --relative "pdos sum 8 selections, fixed" "pdos sum all, fixed" 1.5 \
  --relative "pdos sum all, gauss, integral" "pdos sum all, fixed" 1.05 \
  --relative "pdos sum 8, lorentz, integral" "pdos sum 8 selections, fixed" 1.05 \
  --relative "pdos stats 8 selections, fixed" "pdos sum 8 selections, fixed" 1.1 \
  --relative "all atoms, fixed, all CPUs" "pread floor, 8 threads" 1.3 \
  --relative "all atoms, fixed, all CPUs" "conversion floor, 8 threads" 0 \
  --relative "conversion floor, 8 threads" "pread floor, 8 threads" 0 \
  --relative "ordered-add floor, 8 threads" "pread floor, 8 threads" 0 \
  --relative "all atoms, fixed, all CPUs" "ordered-add floor, 8 threads" 0 \
  --relative "pdos sum all, busy, automatic" "pdos sum all, busy, 1 thread" 1.05 \
  --speedup "all atoms, fixed, 2 CPUs" "all atoms, fixed" 1.6 \
  --speedup "species Fe, fixed, 2 CPUs" "species Fe, fixed" 0 || status=$?
# (The species speed-up is shown without a limit: one thread converts only
# the selected blocks and checks the rest, the workers convert every block.)

# pdos batch: BATCH_FILES (default 10000) calculations of 15 atoms, about
# 200 KB each, and the same records in one file, generated once.
BATCH_FILES=${BATCH_FILES:-10000}
batch_dir=$DATA/batch-$BATCH_FILES
if [ ! -f "$batch_dir/list" ]; then
  echo "generating $BATCH_FILES files into $batch_dir"
  rm -rf "$batch_dir.tmp"
  mkdir -p "$batch_dir.tmp"
  seq 0 $((BATCH_FILES - 1)) | xargs -P "$JOBS" -I{} "$BUILD/bench/pdos_gen" --atoms 15 \
    --orbitals 4 --points 120 --nspin 2 --seed {} "$batch_dir.tmp/calc-{}.pdos"
  seq 0 $((BATCH_FILES - 1)) | sed "s|.*|$batch_dir/calc-&.pdos|" > "$batch_dir.tmp/list"
  mv "$batch_dir.tmp" "$batch_dir"
fi
gen "batch-one-$BATCH_FILES.pdos" --atoms $((15 * BATCH_FILES)) --orbitals 4 --points 120 --nspin 2
"$PYTHON" bench/batch_bench.py "$batch_dir/list" "$DATA/batch-one-$BATCH_FILES.pdos" \
  "$BUILD/pdos" "${BATCH_RUNS:-3}" || status=1

if cmake --build "$BUILD" -j "$JOBS" --target pdos_micro >/dev/null 2>&1; then
  "$BUILD/bench/pdos_micro" --benchmark_min_time=0.2
else
  echo "Google Benchmark (libbenchmark-dev) not found: micro-benchmarks skipped"
fi
# The Python module against the pdos binary and a plain numpy reader, when
# the module is built (Debian's Python with NumPy and pybind11).
if ls "$BUILD"/python/pdos_sum*.so >/dev/null 2>&1; then
  cmake --build "$BUILD" -j "$JOBS" --target pdos_sum >/dev/null
  PYTHONPATH="$BUILD/python" "$PYTHON" bench/python_bench.py "$DATA/fixed-200.pdos" \
    "$BUILD/pdos" "${PYTHON_RUNS:-5}" || status=1
else
  echo "the Python module pdos_sum is not built: its benchmark is skipped"
fi
exit $status
