#!/bin/sh
# The legend names of pdos-legend.awk, over a table of header and orbital
# note lines, the curves of tables of columns (text and CSV) and the files
# it refuses.
#
#   sh tests/plot/pdos_legend_test.sh SOURCE_DIR
set -u

src=${1:?usage: pdos_legend_test.sh SOURCE_DIR}
legend="$src/tools/pdos-legend.awk"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# Writes a result file: the header line (or none when empty), one note per
# "ATOM N L M Z" item of the ;-separated list, then ROWS table rows of
# SPINS spin columns each.
make_result() {
  file=$1 header=$2 notes=$3 spins=$4 rows=${5:-3}
  {
    echo '#'
    [ -z "$header" ] || echo "#   partial DOS for $header"
    echo '#'
    echo "$notes" | tr ';' '\n' | while read -r atom n l m z; do
      [ -n "$atom" ] || continue
      printf '#   Add data for atom_index =%4s,  n,l,m,z=%3s%3s%3s%3s\n' "$atom" "$n" "$l" "$m" "$z"
    done
    echo '#'
    printf '#    Energy          spin 1        spin2\n'
    echo '#'
    awk -v rows="$rows" -v spins="$spins" 'BEGIN {
      for (i = 0; i < rows; i++) {
        line = sprintf("%13.7f", -1 + 0.5 * i)
        for (j = 0; j < spins; j++) line = line sprintf("%15.8f", 0.1 * (i + j))
        print line
      }
    }'
  } > "$file"
}

# The legend line with its tabs shown as " / ".
legend_of() {
  awk -f "$legend" "$1" | sed 's/\t/ \/ /g'
}

check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}

# header | notes | spin columns | expected legend line
while IFS='|' read -r header notes spins expected; do
  [ -n "$expected" ] || continue
  make_result "$scratch/case.dat" "$header" "$notes" "$spins"
  check "$header with $notes, $spins spins" "$(legend_of "$scratch/case.dat")" "$expected"
done <<'EOF'
atom index     2|2 3 2 -2 1;2 3 2 0 1;2 3 2 2 2|2|2 / atom 2 3d up / atom 2 3d down
atom index    12|12 4 0 0 1|2|2 / atom 12 4s up / atom 12 4s down
atom index     0|1 3 2 -2 1;2 3 2 -2 1|2|2 / all atoms 3d up / all atoms 3d down
atom index     0|1 6 0 0 1;2 3 2 -2 1|2|2 / all atoms up / all atoms down
atom index *****|**** 3 2 -2 1;**** 3 2 -1 1|2|2 / atom ***** 3d up / atom ***** 3d down
atom species: Fe|2 3 2 -2 1;2 3 2 1 2|2|2 / Fe 3d up / Fe 3d down
atom species: Fe|2 4 0 0 1;2 3 2 -2 1|2|2 / Fe up / Fe down
atom species: Fe|2 3 2 -2 1;2 4 2 -2 1|2|2 / Fe d up / Fe d down
atom species: Ba|1 5 1 0 1;1 6 1 0 1|2|2 / Ba p up / Ba p down
atom species: O|3 2 0 0 1;3 2 1 -1 1;4 3 0 0 1|2|2 / O up / O down
atom species: O|3 2 1 -1 1;4 2 1 0 2|2|2 / O 2p up / O 2p down
atom species: Fe|2 4 3 0 1;2 4 3 1 1|2|2 / Fe 4f up / Fe 4f down
atom species: Ce|1 5 4 0 1|2|2 / Ce up / Ce down
atom species: Fe  |2 3 2 -2 1|2|2 / Fe 3d up / Fe 3d down
selection: Fe:d|2 3 2 -2 1;2 3 2 2 1|2|2 / Fe:d up / Fe:d down
selection: 1-4,7:d,m=0|1 5 2 0 1;7 3 2 0 1|2|2 / 1-4,7:d,m=0 up / 1-4,7:d,m=0 down
selection: Fe|2 3 2 -2 1|2|2 / Fe up / Fe down
atom species: Fe|2 3 2 -2 1|1|1 / Fe 3d
atom index     2|2 3 2 -2 1|4|4 / atom 2 3d total
EOF

# The bundled results, as the summing tool writes them.
check "atom 2 example" "$(legend_of "$src/examples/bafeo3-atom2-3d.dat")" \
  "2 / atom 2 3d up / atom 2 3d down"
check "all atoms example" "$(legend_of "$src/examples/bafeo3-all.dat")" \
  "2 / all atoms up / all atoms down"
check "species O example" "$(legend_of "$src/examples/bafeo3-O.dat")" "2 / O up / O down"

# Line ends of another system leave the names alone.
make_result "$scratch/crlf.dat" "atom species: Fe" "2 3 2 -2 1" 2
sed 's/$/\r/' "$scratch/crlf.dat" > "$scratch/crlf2.dat"
check "CRLF lines" "$(legend_of "$scratch/crlf2.dat")" "2 / Fe 3d up / Fe 3d down"

# Files that cannot be drawn: status 1 and the reason.
# header | notes | spin columns | rows | words of the reason
while IFS='|' read -r header notes spins rows reason; do
  [ -n "$reason" ] || continue
  make_result "$scratch/bad.dat" "$header" "$notes" "$spins" "$rows"
  out=$(awk -f "$legend" "$scratch/bad.dat")
  status=$?
  check "status for '$reason'" "$status" 1
  case $out in
    "error	"*"$reason"*) ;;
    *) check "reason for '$reason'" "$out" "error<TAB>...$reason..." ;;
  esac
done <<'EOF'
atom species: Fe||2|3|no orbital notes
atom index     0||2|3|no orbital notes
atom species: Fe|2 3 2 -2 1|2|0|no table rows
|2 3 2 -2 1|2|3|not a pdos-sum result
atom species: |2 3 2 -2 1|2|3|names no selection
selection:   |2 3 2 -2 1|2|3|names no selection
partial charges|2 3 2 -2 1|2|3|names no known selection
atom species: Fe|2 3 2 -2 1|3|3|3 spin columns
atom species: Fe|2 3 2 -2 1|0|3|0 spin columns
EOF

# A table whose rows differ in width.
make_result "$scratch/ragged.dat" "atom species: Fe" "2 3 2 -2 1" 2
echo "    1.0000000     0.10000000" >> "$scratch/ragged.dat"
awk -f "$legend" "$scratch/ragged.dat" > /dev/null
check "status for a ragged table" "$?" 1

# --- Tables of columns and the curve lines of pdos-plot (awk -v file=N).

# The curve lines with tabs shown as " / ", one a line.
curves_of() {  # FILE [LABEL]
  PDOS_PLOT_LABEL=${2:-} awk -v file=3 -f "$legend" "$1" | sed 's/\t/ \/ /g'
}

# A text table: its names line, comment lines, then rows of the columns.
{
  printf '#  energy  Fe:3d(t2g)_up  Fe:3d(t2g)_down  Fe:3d(t2g)_up_N  Fe:3d(t2g)_down_N  eg_up  eg_down\n'
  printf '#   Fe:3d(t2g): 6 orbitals\n#   energies relative to E_F = -2.5 eV\n'
  printf '%13.7f%15.8f%15.8f%15.8f%15.8f%15.8f%15.8f\n' -1 0.1 0.2 0 0 0.3 0.4 0 0.5 0.6 0.1 0.2 0.7 0.8
} > "$scratch/table.dat"
check "text table" "$(curves_of "$scratch/table.dat")" "facts / 1 / 0
3 / 1 / 2 / 0 / 0 / Fe:3d(t2g) up
3 / 1 / 3 / 1 / 0 / Fe:3d(t2g) down
3 / 2 / 6 / 0 / 0 / eg up
3 / 2 / 7 / 1 / 0 / eg down"
check "text table, legend line" "$(legend_of "$scratch/table.dat")" \
  "table / Fe:3d(t2g) up / Fe:3d(t2g) down / eg up / eg down"
check "text table with a label" "$(curves_of "$scratch/table.dat" "run A" | sed -n 2p)" \
  "3 / 1 / 2 / 0 / 0 / run A Fe:3d(t2g) up"

# CSV: one component with its integral, then four components.
printf 'energy,all,all_N,O_p,O_p_N\n-1,0.5,0,1,0\n0,0.25,0.4,2,1.5\n' > "$scratch/one.csv"
check "CSV, one component" "$(curves_of "$scratch/one.csv")" "facts / 0 / 1
3 / 1 / 2 / 0 / 1 / all
3 / 2 / 4 / 0 / 1 / O_p"
printf 'energy,x_total,x_mx,x_my,x_mz,x_total_N,x_mx_N,x_my_N,x_mz_N\n0,1,2,3,4,5,6,7,8\n' \
  > "$scratch/four.csv"
check "CSV, four components" "$(curves_of "$scratch/four.csv")" "facts / 0 / 1
3 / 1 / 2 / 0 / 1 / x total"
check "one curve with a label" "$(curves_of "$scratch/four.csv" "Fe, AFM" | sed -n 2p)" \
  "3 / 1 / 2 / 0 / 1 / Fe, AFM total"
printf 'energy,x_up,x_down\n0,1,2\n' > "$scratch/two.csv"
check "one curve of two sides, labelled" \
  "$(curves_of "$scratch/two.csv" "L" | sed 1d | tr '\n' ';')" \
  "3 / 1 / 2 / 0 / 1 / L up;3 / 1 / 3 / 1 / 1 / L down;"
# CR line ends.
sed 's/$/\r/' "$scratch/two.csv" > "$scratch/two-crlf.csv"
check "CSV with CR" "$(curves_of "$scratch/two-crlf.csv")" "$(curves_of "$scratch/two.csv")"

# A single result: the label in place of the selection, the E_F line.
make_result "$scratch/single.dat" "atom species: Fe" "2 3 2 -2 1" 2
check "result, curve lines" "$(curves_of "$scratch/single.dat")" "facts / 0 / 0
3 / 1 / 2 / 0 / 0 / Fe 3d up
3 / 1 / 3 / 1 / 0 / Fe 3d down"
sed '3a\
#   energies relative to E_F = 1.5 eV' "$scratch/single.dat" > "$scratch/fermi.dat"
check "result with a label and E_F" "$(curves_of "$scratch/fermi.dat" "t2g" | tr '\n' ';')" \
  "facts / 1 / 0;3 / 1 / 2 / 0 / 0 / t2g up;3 / 1 / 3 / 1 / 0 / t2g down;"
make_result "$scratch/single1.dat" "atom species: Fe" "2 3 2 -2 1" 1
check "one column result, labelled" "$(curves_of "$scratch/single1.dat" "x" | sed -n 2p)" \
  "3 / 1 / 2 / 0 / 0 / x"

# Tables that cannot be drawn: content (printf format) | words of the reason
while IFS='|' read -r content reason; do
  [ -n "$reason" ] || continue
  # shellcheck disable=SC2059 # the content is the format on purpose
  printf "$content" > "$scratch/badtable"
  out=$(awk -v file=1 -f "$legend" "$scratch/badtable")
  status=$?
  check "status for table '$reason'" "$status" 1
  case $out in
    "error	"*"$reason"*) ;;
    *) check "reason for table '$reason'" "$out" "error<TAB>...$reason..." ;;
  esac
done <<'EOF'
energy,x_1,x_2,x_3\n0,1,2,3\n|3 spin components
energy,a,b\n0,1\n|table row 1 has 2 columns, its header names 3
energy,a\n|holds no table rows
#  energy  a_up  a_down\n#   x\n|holds no table rows
#  energy  a_up  a_down\n0 1 2\n0 1\n|table row 2 has 2 columns
#  energy  \n0\n|names no curve column
energy,a,,b\n0,1,2,3\n|column 3 of the table has no name
energy,x_total,x_mx,x_mz,x_my\n0,1,2,3,4\n|is not followed by x_mx, x_my, x_mz
EOF

if [ "$failures" -ne 0 ]; then
  echo "$failures legend check(s) failed"
  exit 1
fi
echo "legend checks passed"
