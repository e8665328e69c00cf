# Names the curves of one pdos-sum result file, or of one table of columns
# of pdos sum --columns (text or CSV), for the legend of pdos-plot.
#
#   awk -f pdos-legend.awk RESULT
#
# On success it prints one line and exits 0:
#
#   MODE<TAB>ENTRY[<TAB>ENTRY]
#
# MODE is the number of spin columns of the table: 2 (spin up and spin
# down: two entries, "... up" and "... down"), 1 (one entry, the selection
# alone) or 4 (a total and three magnetisation components: one entry,
# "... total", for the first column only).
#
# A file that cannot be drawn prints "error<TAB>REASON" and exits 1.
#
#   awk -v file=N -f pdos-legend.awk FILE
#
# prints instead what pdos-plot draws: a first line
#
#   facts<TAB>FERMI<TAB>CSV
#
# (FERMI 1 when the file says its energies are relative to E_F, CSV 1 for a
# comma-separated table), then one line a curve side, in the order of the
# columns:
#
#   N<TAB>CURVE<TAB>COLUMN<TAB>DOWN<TAB>CSV<TAB>TITLE
#
# CURVE counts the curves of the file (its up and down sides share it),
# DOWN is 1 for a side drawn mirrored below the axis, CSV is 1 for a
# comma-separated table. The environment's PDOS_PLOT_LABEL, when not empty,
# names the file's curve in place of its selection (a table of several
# curves: it goes in front of each curve's name).
#
# A table of columns starts with the line of its column names: "#  energy
# NAME..." (text, the comment lines and rows follow) or "energy,NAME,..."
# (CSV, rows follow). A curve is a run of columns BASE_up BASE_down, BASE_total
# BASE_mx BASE_my BASE_mz, or one column BASE; its integral columns
# (BASE_up_N, ..., BASE_N) are not drawn.
#
# The selection comes from the "partial DOS for" line: an atom index
# ("atom 2", index 0 is "all atoms"), a species label ("Fe") or a selection
# text written as it is. For an atom or a species the shell follows when the
# orbital notes ("Add data for ...") allow it: every note with the same l
# (0..3) gives the letter s, p, d or f, and every note also with the same n
# puts n in front ("Fe 3d"); same l with different n gives the letter alone
# ("Fe d"); different l give no shell ("Fe").

function trim(s) {
  gsub(/\t/, " ", s)
  sub(/^ +/, "", s)
  sub(/ +$/, "", s)
  return s
}

function fail(reason) {
  printf "error\t%s\n", reason
  failed = 1
  exit 1
}

{ sub(/\r$/, "") }

NR == 1 && (/^#  energy  / || /^energy,/) {
  table = 1
  csv = substr($0, 1, 1) != "#"
  head = $0
  if (csv) names = split(head, name, ",")
  else {
    sub(/^# +/, "", head)
    names = split(head, name, " ")
  }
  next
}

/^#[ \t]*energies relative to E_F/ { fermi = 1 }

table && /^#/ { next }

table {
  if (csv) cells = split($0, cell, ",")
  else cells = NF
  if (cells == 0) next
  rows++
  if (cells != names) fail("table row " rows " has " cells " columns, its header names " names)
  next
}

/^#[ \t]*partial DOS for/ {
  if (header) next
  header = 1
  text = $0
  sub(/^#[ \t]*partial DOS for[ \t]*/, "", text)
  if (text ~ /^atom index/) {
    sub(/^atom index/, "", text)
    number = trim(text)
    if (number ~ /^[-+]?[0-9]+$/ && number + 0 == 0) who = "all atoms"
    else if (number ~ /^[-+]?[0-9]+$/) who = "atom " (number + 0)
    else if (number != "") who = "atom " number
    shell_follows = 1
  } else if (text ~ /^atom species:/) {
    sub(/^atom species:/, "", text)
    who = trim(text)
    shell_follows = 1
  } else if (text ~ /^selection:/) {
    sub(/^selection:/, "", text)
    who = trim(text)
    shell_follows = 0
  } else {
    fail("the line \"partial DOS for " trim(text) "\" names no known selection")
  }
  if (who == "") fail("the \"partial DOS for\" line names no selection")
  next
}

/^#[ \t]*Add data for atom_index/ {
  p = index($0, "n,l,m,z=")
  if (p == 0) fail("orbital note without n,l,m,z: " trim($0))
  # Fixed columns of three: n, l, m, z.
  rest = substr($0, p + 8)
  n = trim(substr(rest, 1, 3))
  l = trim(substr(rest, 4, 3))
  if (notes == 0) {
    first_n = n
    first_l = l
    same_n = 1
    same_l = 1
  }
  if (n != first_n) same_n = 0
  if (l != first_l) same_l = 0
  notes++
  next
}

/^#/ { next }

NF > 0 {
  rows++
  if (rows == 1) columns = NF
  else if (NF != columns) fail("table row " rows " has " NF " columns, the first has " columns)
}

# The string s ends with the suffix t.
function ends(s, t) { return length(s) > length(t) && substr(s, length(s) - length(t) + 1) == t }
function base(s, t) { return substr(s, 1, length(s) - length(t)) }

function side(curve, col, down, title) {
  sides++
  side_curve[sides] = curve
  side_col[sides] = col
  side_down[sides] = down
  side_title[sides] = title
}

# The curves of a table from its column names.
function table_curves(   i, b, count) {
  if (names < 2) fail("the table names no curve column")
  count = 0
  i = 2
  while (i <= names) {
    if (name[i] == "") fail("column " i " of the table has no name")
    if (ends(name[i], "_up") && name[i + 1] == base(name[i], "_up") "_down") {
      b = base(name[i], "_up")
      count++
      side(count, i, 0, b " up")
      side(count, i + 1, 1, b " down")
      i += 2
      while (name[i] == b "_up_N" || name[i] == b "_down_N") i++
    } else if (ends(name[i], "_total") && name[i + 1] == base(name[i], "_total") "_mx") {
      b = base(name[i], "_total")
      if (name[i + 2] != b "_my" || name[i + 3] != b "_mz") fail("column " name[i] " is not followed by " b "_mx, " b "_my, " b "_mz")
      count++
      side(count, i, 0, b " total")
      i += 4
      while (name[i] == b "_total_N" || name[i] == b "_mx_N" || name[i] == b "_my_N" || name[i] == b "_mz_N") i++
    } else if (ends(name[i], "_1") && name[i + 1] == base(name[i], "_1") "_2") {
      fail("the table has 3 spin components; 1, 2 or 4 can be drawn")
    } else {
      b = name[i]
      count++
      side(count, i, 0, b)
      i++
      if (name[i] == b "_N") i++
    }
  }
  return count
}

function print_curves(label, curves,   k, t) {
  printf "facts\t%d\t%d\n", fermi ? 1 : 0, csv ? 1 : 0
  for (k = 1; k <= sides; k++) {
    t = side_title[k]
    if (label != "") {
      if (curves > 1) t = label " " t
      else if (t ~ / (up|down|total)$/) t = label substr(t, match(t, / (up|down|total)$/))
      else t = label
    }
    printf "%d\t%d\t%d\t%d\t%d\t%s\n", file, side_curve[k], side_col[k], side_down[k], csv ? 1 : 0, t
  }
}

END {
  if (failed) exit 1
  label_given = ENVIRON["PDOS_PLOT_LABEL"]
  if (table) {
    if (rows == 0) fail("holds no table rows")
    curves = table_curves()
    if (failed) exit 1
    if (file > 0) {
      print_curves(label_given, curves)
      exit 0
    }
    line = "table"
    for (k = 1; k <= sides; k++) line = line "\t" side_title[k]
    print line
    exit 0
  }
  if (!header) fail("no \"partial DOS for\" line: not a pdos-sum result")
  if (notes == 0) fail("no orbital notes: the selection matched no orbital, nothing to draw")
  if (rows == 0) fail("holds no table rows")

  label = who
  if (shell_follows && same_l && first_l ~ /^[0-3]$/) {
    letter = substr("spdf", first_l + 1, 1)
    if (same_n && first_n ~ /^[0-9]+$/) label = label " " first_n letter
    else label = label " " letter
  }

  spins = columns - 1
  if (spins != 1 && spins != 2 && spins != 4) {
    fail("the table has " spins " spin columns; 1, 2 or 4 can be drawn")
  }
  if (file > 0) {
    if (label_given != "") label = label_given
    if (spins == 2) {
      side(1, 2, 0, label " up")
      side(1, 3, 1, label " down")
    } else side(1, 2, 0, label (spins == 4 ? " total" : ""))
    print_curves("", 1)
    exit 0
  }
  if (spins == 2) printf "2\t%s up\t%s down\n", label, label
  else if (spins == 1) printf "1\t%s\n", label
  else printf "4\t%s total\n", label
}
