# Draws pdos-sum result files and --columns tables into one picture.
# Called by pdos-plot as
#
#   gnuplot -c pdos-plot.gp OUTPUT "TERMINAL CSV" TITLE XLABEL XMIN XMAX ZERO PATHS CURVES
#
# TERMINAL is pngcairo, png or svg, CSV 1 when every file is a
# comma-separated table, else 0; XMIN and XMAX are both empty or both
# numbers; ZERO is the energy of the vertical zero line. PATHS holds one
# file path per line, CURVES one line per curve side as pdos-legend.awk
# writes it: FILE<TAB>CURVE<TAB>COLUMN<TAB>DOWN<TAB>CSV<TAB>TITLE, FILE the
# line of the file in PATHS, DOWN 1 for a side mirrored below the axis, CSV
# 1 for a comma-separated table. Every text stays a string value here and
# every label is noenhanced, so no text of a file is read as gnuplot code or
# markup.

output = ARG1
terminal = word(ARG2, 1)
all_csv = word(ARG2, 2) eq "1"
title = ARG3
xlabel = ARG4
xmin = ARG5
xmax = ARG6
zero = ARG7 + 0
paths = ARG8
curves = ARG9

nl = "\n"
tab = "\t"

# The number of lines of a text whose lines all end with a line break is
# counted in a loop: a recursion would overflow gnuplot's stack with a few
# hundred files.
# The text before the first tab, and the text after it.
head(s) = s[1:strstrt(s, tab) - 1]
tail(s) = s[strstrt(s, tab) + 1:]

files = 0
rest = paths
while (strlen(rest) > 0) {
  files = files + 1
  rest = rest[strstrt(rest, nl) + 1:]
}
array path[files]
rest = paths
do for [i = 1:files] {
  p = strstrt(rest, nl)
  path[i] = rest[1:p - 1]
  rest = rest[p + 1:]
}

# One curve side per line, in file order, so that each curve's up and down
# stand together in the legend; a colour per curve of a file.
curve_count = 0
rest = curves
while (strlen(rest) > 0) {
  curve_count = curve_count + 1
  rest = rest[strstrt(rest, nl) + 1:]
}
array curve_file[curve_count]
array curve_colour[curve_count]
array curve_column[curve_count]
array curve_down[curve_count]
array curve_csv[curve_count]
array curve_title[curve_count]
rest = curves
colours = 0
last = ""
do for [c = 1:curve_count] {
  p = strstrt(rest, nl)
  line = rest[1:p - 1]
  rest = rest[p + 1:]
  curve_file[c] = int(head(line))
  line = tail(line)
  this = sprintf("%d/%s", curve_file[c], head(line))
  if (this ne last) { colours = colours + 1 }
  last = this
  curve_colour[c] = colours
  line = tail(line)
  curve_column[c] = int(head(line))
  line = tail(line)
  curve_down[c] = int(head(line))
  line = tail(line)
  curve_csv[c] = int(head(line))
  curve_title[c] = tail(line)
}

# A comma-separated field of a line read whole (when other files are not
# comma-separated, the separator stays the blank): the k-th, from 1.
field(s, k) = (k <= 1) ? (strstrt(s, ",") > 0 ? s[1:strstrt(s, ",") - 1] : s) \
                       : (strstrt(s, ",") > 0 ? field(s[strstrt(s, ",") + 1:], k - 1) : "")
number(s) = strlen(s) > 0 ? real(s) : NaN
cell(c, k) = (curve_csv[c] && !all_csv) ? number(field(strcol(1), k)) : column(k)
curve_x(c) = cell(c, 1)
curve_value(c) = curve_down[c] ? -cell(c, curve_column[c]) : cell(c, curve_column[c])
# The first line of a CSV table names its columns.
first_row(c) = curve_csv[c] ? 1 : 0

# Colours that stay apart for colour-blind readers; more files reuse them.
palette = "#0072b2 #d55e00 #009e73 #cc79a7 #e69f00 #56b4e9 #000000 #8c6d00"
colour(i) = word(palette, (i - 1) % words(palette) + 1)

# Sizes for a slide: the texts stay legible when the picture is shown at a
# third of a screen's width.
if (terminal eq "svg") {
  set terminal svg size 1280,720 dynamic font "sans,20" linewidth 1.5 background "white"
} else {
  if (terminal eq "pngcairo") {
    set terminal pngcairo size 1600,900 font "sans,22" linewidth 2
  } else {
    set terminal png size 1600,900 font "sans,16"
  }
}
set output output

if (strlen(title) > 0) set title title noenhanced
set xlabel xlabel noenhanced
set ylabel "DOS (states/eV)" noenhanced
set datafile commentschars "#"
if (all_csv) set datafile separator comma
# Negative ticks with the minus sign, not the hyphen.
set encoding utf8
set minussign
set border linewidth 1
set tics out nomirror
set grid xtics ytics linecolor rgb "#e4e4e4" linetype 1
set xzeroaxis linetype 1 linecolor rgb "#303030" linewidth 1
# The energy axis spans the grid, or the range asked for.
set autoscale xfix
if (strlen(xmin) > 0) set xrange [xmin + 0:xmax + 0]
set offsets 0, 0, graph 0.05, graph 0.05

# The zero line of the energy axis, drawn below the curves.
set arrow 1 from first zero, graph 0 to first zero, graph 1 nohead front \
  linecolor rgb "#404040" linewidth 1.2 dashtype 2

set key outside right top vertical Left reverse noenhanced samplen 2.5 spacing 1.3

plot for [c = 1:curve_count] path[curve_file[c]] every ::first_row(c) \
       using (curve_x(c)):(curve_value(c)) \
       with filledcurves y=0 fillstyle transparent solid 0.14 noborder \
       linecolor rgb colour(curve_colour[c]) notitle, \
     for [c = 1:curve_count] path[curve_file[c]] every ::first_row(c) \
       using (curve_x(c)):(curve_value(c)) \
       with lines linewidth 2 dashtype 1 + curve_down[c] \
       linecolor rgb colour(curve_colour[c]) title (curve_title[c])
