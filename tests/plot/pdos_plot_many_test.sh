#!/bin/sh
# pdos-plot drawing COUNT result files (hundreds) into one picture: the
# files are counted without recursion in gnuplot, which would overflow its
# stack. Exits 77 (skipped) where gnuplot is not installed.
#
#   sh tests/plot/pdos_plot_many_test.sh SOURCE_DIR COUNT
set -u

src=${1:?usage: pdos_plot_many_test.sh SOURCE_DIR COUNT}
n=${2:?usage: pdos_plot_many_test.sh SOURCE_DIR COUNT}
if ! command -v gnuplot > /dev/null 2>&1; then
  echo "skipped: gnuplot is not installed (Debian: apt-get install gnuplot-nox)"
  exit 77
fi
plot="$src/tools/pdos-plot"
atom2="$src/examples/bafeo3-atom2-3d.dat"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# What is counted is the files, so each holds the example's head and only
# the first three rows of its grid (a thousand whole curves take gnuplot
# seconds to draw), written by the shell itself rather than a copy each.
mkdir "$scratch/many"
short=$(
  grep '^#' "$atom2"
  grep -v '^#' "$atom2" | head -n 3
)
i=1
while [ "$i" -le "$n" ]; do
  printf '%s\n' "$short" > "$scratch/many/r$i.dat"
  i=$((i + 1))
done
(cd "$scratch/many" && ls | tr '\n' '\0' | xargs -0 sh "$plot" -o "../many$n.png") > /dev/null \
  2> "$scratch/err" || fail "$n result files: $(grep -v warning "$scratch/err" | head -n 2)"
[ -s "$scratch/many$n.png" ] || fail "no picture of $n result files"

if [ "$failures" -ne 0 ]; then
  echo "$failures drawing check(s) of $n files failed"
  exit 1
fi
echo "drawing checks of $n files passed"
