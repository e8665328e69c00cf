#!/bin/sh
# pdos-plot drawing: a PNG of two example results, the default picture
# name, and in SVG (whose texts can be read back) the legend entries, the
# spin wording of one and four spin columns, the energy range with minus
# signs, tables of columns in text and CSV, labels, the axis of energies
# relative to E_F, and texts of result files and options that must not run
# as gnuplot code. (Hundreds of result files: pdos_plot_many_test.sh.)
# Exits 77 (skipped) where gnuplot is not installed.
#
#   sh tests/plot/pdos_plot_test.sh SOURCE_DIR
set -u

src=${1:?usage: pdos_plot_test.sh SOURCE_DIR}
if ! command -v gnuplot > /dev/null 2>&1; then
  echo "skipped: gnuplot is not installed (Debian: apt-get install gnuplot-nox)"
  exit 77
fi
plot="$src/tools/pdos-plot"
atom2="$src/examples/bafeo3-atom2-3d.dat"
oxygen="$src/examples/bafeo3-O.dat"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

draw() {  # ARGS...: runs pdos-plot in the scratch folder, fails the test on an error
  if ! (cd "$scratch" && sh "$plot" "$@") > "$scratch/out" 2> "$scratch/err"; then
    fail "pdos-plot $*: $(cat "$scratch/err")"
  fi
}

# The bytes FROM..FROM+COUNT-1 of a file as one unsigned big-endian number.
bytes_number() {
  od -An -tu1 -j "$2" -N "$3" "$1" | awk '{ for (i = 1; i <= NF; i++) v = v * 256 + $i } END { print v + 0 }'
}

# The texts of an SVG picture, one per line (labels and legend entries).
svg_texts() {
  sed -n 's/.*<text>\(<tspan[^>]*>\)\{0,1\}\([^<]*\).*/\2/p' "$1"
}

# --- A PNG of two results.
draw "$atom2" "$oxygen" -o two.png
png="$scratch/two.png"
if [ ! -f "$png" ]; then
  fail "no two.png"
else
  signature=$(od -An -tx1 -N 8 "$png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "two.png signature is $signature"
  [ "$(od -An -c -j 12 -N 4 "$png" | tr -d ' \n')" = IHDR ] || fail "two.png has no IHDR first"
  width=$(bytes_number "$png" 16 4)
  height=$(bytes_number "$png" 20 4)
  if [ "$width" -lt 640 ] || [ "$height" -lt 360 ]; then
    fail "two.png is only ${width}x$height"
  fi
  size=$(wc -c < "$png")
  [ "$size" -gt 8000 ] || fail "two.png holds only $size bytes"
fi
grep -q 'wrote two.png' "$scratch/out" || fail "no 'wrote two.png' message"

# --- One result: the picture is named after the file, blanks and a dotted
# folder included; --svg picks the format and the extension.
mkdir "$scratch/run 1.v2"
cp "$atom2" "$scratch/run 1.v2/fe 3d.dat"
draw "run 1.v2/fe 3d.dat"
[ -s "$scratch/run 1.v2/fe 3d.png" ] || fail "no 'run 1.v2/fe 3d.png'"
draw "run 1.v2/fe 3d.dat" --svg
svg="$scratch/run 1.v2/fe 3d.svg"
head -c 400 "$svg" 2> /dev/null | grep -q '<svg' || fail "'fe 3d.svg' is no SVG"

# --- Legend entries and axis labels of two results, in order.
draw "$atom2" "$oxygen" --svg -o two.svg
texts=$(svg_texts "$scratch/two.svg")
for want in "atom 2 3d up" "atom 2 3d down" "O up" "O down" "Energy (eV)" "DOS (states/eV)"; do
  printf '%s\n' "$texts" | grep -qx "$want" || fail "two.svg lacks the text '$want'"
done
order=$(printf '%s\n' "$texts" | grep -x -e 'atom 2 3d up' -e 'atom 2 3d down' -e 'O up' -e 'O down' |
  tr '\n' '/')
[ "$order" = "atom 2 3d up/atom 2 3d down/O up/O down/" ] || fail "legend order is $order"

# --- One spin column: only the upper side, no down anywhere; four spin
# columns: the total only.
awk '/^#/ { print; next } { print $1, $2 }' "$atom2" > "$scratch/one.dat"
awk '/^#/ { print; next } { print $1, $2, $3, 0.5, -0.5 }' "$atom2" > "$scratch/four.dat"
draw one.dat four.dat --svg -o spins.svg --title "Spin columns"
texts=$(svg_texts "$scratch/spins.svg")
printf '%s\n' "$texts" | grep -qx "atom 2 3d" || fail "no entry 'atom 2 3d' for one spin column"
printf '%s\n' "$texts" | grep -qx "atom 2 3d total" || fail "no entry 'atom 2 3d total' for four"
printf '%s\n' "$texts" | grep -qx "Spin columns" || fail "no title 'Spin columns'"
grep -qi 'down' "$scratch/spins.svg" && fail "spins.svg says down"
# Two curves, each a filled area and a line: four plot groups.
groups=$(grep -c '<g id="gnuplot_plot_' "$scratch/spins.svg" 2> /dev/null)
[ "${groups:-0}" -eq 4 ] || fail "spins.svg draws $groups plot elements, expected 4"

# --- The energy range and labels given as options.
draw "$atom2" --svg -o range.svg --xrange -2:2 --zero 0.5 --xlabel "E - E_F (eV)"
texts=$(svg_texts "$scratch/range.svg")
printf '%s\n' "$texts" | grep -qx -- "−8" && fail "--xrange -2:2 still shows the tick −8"
printf '%s\n' "$texts" | grep -qx -- "−2" || fail "--xrange -2:2 shows no tick −2 (with the minus sign)"
printf '%s\n' "$texts" | grep -qx -- "E - E_F (eV)" || fail "the --xlabel text is not shown as it is"

# --- Tables of columns, text and CSV, in the formats of pdos sum --columns.
# The same numbers in both, so that both pictures draw the same paths.
awk 'BEGIN {
  for (i = 0; i < 41; i++) {
    e = -4 + 0.2 * i
    up = 3 * exp(-(e + 1) ^ 2); down = 2 * exp(-(e - 1.5) ^ 2)
    eup = 1.5 * exp(-(e - 2) ^ 2); edown = exp(-(e + 2) ^ 2)
    printf "%13.7f%15.8f%15.8f%15.8f%15.8f%15.8f%15.8f\n", e, up, down, 0, 0, eup, edown
  }
}' > "$scratch/rows"
{
  printf '#  energy  t2g_up  t2g_down  t2g_up_N  t2g_down_N  eg_up  eg_down\n'
  printf '#   t2g (Fe:3d(t2g)): 6 orbitals\n#   eg (Fe:3d(eg)): 4 orbitals\n'
  cat "$scratch/rows"
} > "$scratch/table.dat"
{
  printf 'energy,t2g_up,t2g_down,t2g_up_N,t2g_down_N,eg_up,eg_down\n'
  awk '{ $1 = $1; gsub(/ /, ","); print }' "$scratch/rows"
} > "$scratch/table.csv"
sed '1a\
#   energies relative to E_F = -2.25 eV' "$scratch/table.dat" > "$scratch/fermi.dat"

# Everything of an SVG but its texts: the drawn paths and points.
drawing() {
  grep -v '<text>\|<tspan' "$1" | grep -v '^<desc>\|^<title>'
}

draw fermi.dat --svg -o fermi.svg
texts=$(svg_texts "$scratch/fermi.svg")
for want in "t2g up" "t2g down" "eg up" "eg down" "E - E_F (eV)"; do
  printf '%s\n' "$texts" | grep -qx "$want" || fail "fermi.svg lacks the text '$want'"
done
printf '%s\n' "$texts" | grep -q '_N' && fail "fermi.svg draws an integral column"
groups=$(grep -c '<g id="gnuplot_plot_' "$scratch/fermi.svg" 2> /dev/null)
[ "${groups:-0}" -eq 8 ] || fail "fermi.svg draws $groups plot elements, expected 8"
draw fermi.dat --svg -o own.svg --xlabel "Energy - 2.25 (eV)"
svg_texts "$scratch/own.svg" | grep -qx "Energy - 2.25 (eV)" || fail "--xlabel does not win over E_F"

# Text and CSV tables, alone or beside a result (when the CSV's lines are
# split by the plot itself), draw the same curves.
draw table.dat --svg -o text.svg
draw table.csv --svg -o csv.svg
drawing "$scratch/text.svg" > "$scratch/text.paths"
drawing "$scratch/csv.svg" > "$scratch/csv.paths"
cmp -s "$scratch/text.paths" "$scratch/csv.paths" || fail "the CSV table draws otherwise than the text one"
svg_texts "$scratch/csv.svg" | grep -qx "Energy (eV)" || fail "csv.svg lacks 'Energy (eV)'"
draw table.dat "$atom2" --svg -o text2.svg
draw table.csv "$atom2" --svg -o csv2.svg
drawing "$scratch/text2.svg" > "$scratch/text2.paths"
drawing "$scratch/csv2.svg" > "$scratch/csv2.paths"
cmp -s "$scratch/text2.paths" "$scratch/csv2.paths" ||
  fail "the CSV table beside a result draws otherwise than the text one"
cmp -s "$scratch/text.paths" "$scratch/text2.paths" && fail "the result beside the table is not drawn"

# --label: one per file, in file order; '' keeps the file's names.
draw table.csv "$atom2" "$oxygen" --svg -o labels.svg --label "run A" --label "Fe t2g" --label ''
texts=$(svg_texts "$scratch/labels.svg")
order=$(printf '%s\n' "$texts" | grep -x -e 'run A .*' -e 'Fe t2g .*' -e 'O .*' | tr '\n' '/')
[ "$order" = "run A t2g up/run A t2g down/run A eg up/run A eg down/Fe t2g up/Fe t2g down/O up/O down/" ] ||
  fail "labelled legend is $order"

# --- Texts of result files, file names and options stay texts.
{
  printf '#\n#   partial DOS for selection: x"; system("touch INJECTED1"); "@{y}\n#\n'
  grep -v '^#   partial DOS' "$atom2" | sed 1d
} > "$scratch/<touch INJECTED2"
draw "<touch INJECTED2" -o "|touch INJECTED3" --svg --title '"; system("touch INJECTED4"); "'
for made in "$scratch"/INJECTED*; do
  [ ! -e "$made" ] || fail "gnuplot ran a command that made ${made##*/}"
done
[ -s "$scratch/|touch INJECTED3" ] || fail "no picture '|touch INJECTED3'"
grep -q 'x"; system("touch INJECTED1"); "@{y} up' "$scratch/|touch INJECTED3" ||
  fail "the selection text is not shown as it stands"

# --- Faults once found.
# A drawing that fails (no data in the range) leaves the earlier picture as
# it was, and no temporary file.
draw "$atom2" -o kept.png
cp "$scratch/kept.png" "$scratch/kept.before"
status=0
(cd "$scratch" && sh "$plot" "$atom2" -o kept.png --xrange 100:200) > /dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "--xrange without data: status $status, expected 1"
cmp -s "$scratch/kept.png" "$scratch/kept.before" || fail "a failed drawing changed kept.png"
ls -a "$scratch" | grep -q '^\.pdos-plot-' && fail "a failed drawing left a temporary file"

# A dangling symbolic link as the picture: its target is made, the link
# stays.
ln -s made.png "$scratch/link.png"
draw "$atom2" -o link.png
[ -L "$scratch/link.png" ] || fail "the link link.png was replaced"
[ -s "$scratch/made.png" ] || fail "the link's target made.png was not drawn"

# A descriptor's name: written through the descriptor, after what the file
# held (here a log that standard output appends to).
printf 'old\n' > "$scratch/job.log"
(cd "$scratch" && sh "$plot" "$atom2" -o /dev/stdout --svg >> job.log) 2> /dev/null ||
  fail "-o /dev/stdout failed"
[ "$(head -n 1 "$scratch/job.log")" = old ] || fail "-o /dev/stdout replaced the log"
grep -q '<svg' "$scratch/job.log" || fail "-o /dev/stdout wrote no picture into the log"

# The owner of a replaced picture stays; a picture the user may not write
# is refused (as root: a user's run, through setpriv).
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null 2>&1; then
  draw "$atom2" -o owned.png
  chown 65534:65534 "$scratch/owned.png"
  draw "$atom2" -o owned.png
  [ "$(stat -c %u:%g "$scratch/owned.png")" = 65534:65534 ] ||
    fail "owned.png now belongs to $(stat -c %u:%g "$scratch/owned.png")"
  chmod 0777 "$scratch"
  draw "$atom2" -o root.png
  cp "$scratch/root.png" "$scratch/root.before"
  status=0
  (cd "$scratch" && setpriv --reuid=65534 --regid=65534 --clear-groups \
    sh "$plot" "$atom2" -o root.png) > /dev/null 2> "$scratch/err" || status=$?
  [ "$status" -eq 1 ] || fail "a user replaced root.png: status $status"
  grep -q 'cannot write root.png: Permission denied' "$scratch/err" ||
    fail "root.png refused with: $(cat "$scratch/err")"
  cmp -s "$scratch/root.png" "$scratch/root.before" || fail "a user's run changed root.png"
  # A descriptor of the user's run is written through, whoever owns its file.
  out=$( (cd "$scratch" && setpriv --reuid=65534 --regid=65534 --clear-groups \
    sh "$plot" "$atom2" -o /dev/stdout --svg) 2> "$scratch/err" | head -c 400)
  case $out in
    *'<svg'*) ;;
    *) fail "a user's -o /dev/stdout into a pipe: $(cat "$scratch/err")" ;;
  esac
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures drawing check(s) failed"
  exit 1
fi
echo "drawing checks passed"
