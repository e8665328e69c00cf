# Names the curves of one pdos-sum result file for the legend of pdos-plot.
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

END {
  if (failed) exit 1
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
  if (spins == 2) printf "2\t%s up\t%s down\n", label, label
  else if (spins == 1) printf "1\t%s\n", label
  else if (spins == 4) printf "4\t%s total\n", label
  else fail("the table has " spins " spin columns; 1, 2 or 4 can be drawn")
}
