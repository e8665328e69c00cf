#!/bin/sh
# The command line of pdos-plot: help, usage errors, refused files and a
# missing gnuplot. None of these cases draws, so gnuplot is not needed.
#
#   sh tests/plot/pdos_plot_cli_test.sh SOURCE_DIR
set -u

src=${1:?usage: pdos_plot_cli_test.sh SOURCE_DIR}
plot="$src/tools/pdos-plot"
good="$src/examples/bafeo3-atom2-3d.dat"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# Runs pdos-plot in the scratch folder; leaves the status in $status and
# the output in $scratch/out and $scratch/err.
run() {
  status=0
  (cd "$scratch" && sh "$plot" "$@") > "$scratch/out" 2> "$scratch/err" || status=$?
}

expect() {  # NAME STATUS: the status of the last run
  [ "$status" -eq "$2" ] || fail "$1: status $status, expected $2 (stderr: $(cat "$scratch/err"))"
}

run --help
expect "--help" 0
grep -q '^usage: pdos-plot RESULT' "$scratch/out" || fail "--help prints no usage on stdout"
[ ! -s "$scratch/err" ] || fail "--help writes to stderr"

# Usage errors: status 2, the reason and the usage on stderr, nothing drawn.
# arguments (tab-separated) | words of the reason
while IFS='|' read -r args reason; do
  [ -n "$reason" ] || continue
  old_ifs=$IFS
  IFS='	'
  set -f
  # shellcheck disable=SC2086 # the arguments are split at tabs on purpose
  set -- $args
  set +f
  IFS=$old_ifs
  run "$@"
  expect "$args" 2
  grep -q -- "$reason" "$scratch/err" || fail "$args: no '$reason' on stderr"
  grep -q '^usage: pdos-plot' "$scratch/err" || fail "$args: no usage on stderr"
  [ ! -s "$scratch/out" ] || fail "$args: writes to stdout"
done <<EOF
|no result file
--bogus	$good|unknown option --bogus
-x	$good|unknown option -x
$good	$good|-o is needed
$good	-o|-o needs a value
$good	--title|--title needs a value
$good	--xrange	1-2|MIN:MAX
$good	--xrange	a:2|two numbers
$good	--xrange	:2|two numbers
$good	--xrange	3:1|MIN below MAX
$good	--zero	fermi|--zero wants a number
$good	--label	a	--label	b|--label is given 2 times for 1 files
$good	$good	-o	x.png	--label	a|--label is given 1 times for 2 files
$good	--label|--label needs a value
$good	-o	x.png	--svg|^pdos-plot: -o x.png names a PNG picture, but --svg draws SVG (use -o x.svg)$
$good	--svg	-o	x.png|use -o x.svg
$good	-o	x.svg|^pdos-plot: -o x.svg names an SVG picture; add --svg (PNG is the default)$
EOF
ls "$scratch"/*.png > /dev/null 2>&1 && fail "a usage error drew a picture"

# Files that cannot be drawn: status 1, one line on stderr naming the file,
# and no picture even when other files are fine.
{
  printf '#\n#   partial DOS for atom species: Xx\n#\n#\n'
  printf '#    Energy          spin 1        spin2\n#\n'
  printf '   -1.0000000     0.00000000     0.00000000\n'
} > "$scratch/no notes.dat"
grep '^#' "$good" > "$scratch/no rows.dat"

# arguments (tab-separated) | words of the one stderr line
while IFS='|' read -r args reason; do
  [ -n "$reason" ] || continue
  old_ifs=$IFS
  IFS='	'
  set -f
  # shellcheck disable=SC2086
  set -- $args
  set +f
  IFS=$old_ifs
  run "$@"
  expect "$args" 1
  [ "$(wc -l < "$scratch/err")" -eq 1 ] || fail "$args: stderr is not one line: $(cat "$scratch/err")"
  grep -q -- "$reason" "$scratch/err" || fail "$args: no '$reason' on stderr: $(cat "$scratch/err")"
done <<EOF
no notes.dat|no notes.dat: no orbital notes
$good	no notes.dat	-o	both.png|no notes.dat: no orbital notes
no rows.dat|no rows.dat: holds no table rows
missing.dat|cannot read missing.dat
$good	-o	missing-dir/x.png|^pdos-plot: cannot write missing-dir/x.png: No such file or directory$
$good	-o	no notes.dat/x.png|^pdos-plot: cannot write no notes.dat/x.png: Not a directory$
$good	-o	.|^pdos-plot: cannot write .: Is a directory$
EOF
ls "$scratch"/*.png > /dev/null 2>&1 && fail "a refused file drew a picture"

# Faults once found. A picture named as one of its results (by any name)
# is refused before anything is drawn, and the result stays.
cp "$good" "$scratch/r2.dat"
ln -s r2.dat "$scratch/r2-link.dat"
for out in r2.dat ./r2.dat r2-link.dat; do
  run r2.dat -o "$out"
  expect "r2.dat -o $out" 2
  grep -q "the picture .* is the result file r2.dat" "$scratch/err" ||
    fail "r2.dat -o $out: $(head -n 1 "$scratch/err")"
  cmp -s "$good" "$scratch/r2.dat" || fail "r2.dat -o $out changed the result file"
done
# Names and values from outside are shown escaped, one line each.
run "$(printf 'no\033[2Jsuch\tfile')"
expect "escaped missing name" 1
[ "$(cat "$scratch/err")" = 'pdos-plot: cannot read no\x1b[2Jsuch\x09file' ] ||
  fail "missing name not escaped: $(cat "$scratch/err")"
run "$good" --zero "$(printf '1\033]0;x\007')"
expect "escaped --zero" 2
head -n 1 "$scratch/err" | grep -qF "not '1\x1b]0;x\x07'" ||
  fail "--zero value not escaped: $(head -n 1 "$scratch/err")"
run "$(printf -- '--b\033ad')"
expect "escaped option" 2
head -n 1 "$scratch/err" | grep -qF 'unknown option --b\x1bad' ||
  fail "unknown option not escaped: $(head -n 1 "$scratch/err")"

# Without gnuplot on the PATH: one clear line, status 1.
mkdir "$scratch/bin"
for tool in awk dirname cat; do
  ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
status=0
PATH="$scratch/bin" /bin/sh "$plot" "$good" -o "$scratch/x.png" > "$scratch/out" 2> "$scratch/err" ||
  status=$?
expect "without gnuplot" 1
if [ "$(wc -l < "$scratch/err")" -ne 1 ] || ! grep -q 'gnuplot not found' "$scratch/err"; then
  fail "without gnuplot: stderr is $(cat "$scratch/err")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures command-line check(s) failed"
  exit 1
fi
echo "command-line checks passed"
