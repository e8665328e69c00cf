# Draws pdos-sum result files into one picture. Called by pdos-plot as
#
#   gnuplot -c pdos-plot.gp OUTPUT TERMINAL TITLE XLABEL XMIN XMAX ZERO PATHS CURVES
#
# TERMINAL is pngcairo, png or svg; XMIN and XMAX are both empty or both
# numbers; ZERO is the energy of the vertical zero line. PATHS holds one
# result path per line, CURVES the matching line MODE<TAB>ENTRY[<TAB>ENTRY]
# of pdos-legend.awk: mode 2 draws column 2 upward and column 3 mirrored
# downward, modes 1 and 4 only column 2 upward. Every text stays a string
# value here and every label is noenhanced, so no text of a result file is
# read as gnuplot code or markup.

output = ARG1
terminal = ARG2
title = ARG3
xlabel = ARG4
xmin = ARG5
xmax = ARG6
zero = ARG7 + 0
paths = ARG8
curves = ARG9

nl = "\n"
tab = "\t"

# The number of lines of PATHS, whose lines all end with a line break:
# counted in a loop, as a recursion would overflow gnuplot's stack with a
# few hundred files.
files = 0
rest_paths = paths
while (strlen(rest_paths) > 0) {
  files = files + 1
  rest_paths = rest_paths[strstrt(rest_paths, nl) + 1:]
}
array path[files]
array mode[files]
array entry_up[files]
array entry_down[files]

rest_paths = paths
rest_curves = curves
do for [i = 1:files] {
  p = strstrt(rest_paths, nl)
  path[i] = rest_paths[1:p - 1]
  rest_paths = rest_paths[p + 1:]
  p = strstrt(rest_curves, nl)
  line = rest_curves[1:p - 1]
  rest_curves = rest_curves[p + 1:]
  t = strstrt(line, tab)
  mode[i] = int(line[1:t - 1])
  line = line[t + 1:]
  t = strstrt(line, tab)
  if (t > 0) {
    entry_up[i] = line[1:t - 1]
    entry_down[i] = line[t + 1:]
  } else {
    entry_up[i] = line
    entry_down[i] = ""
  }
}

# One curve per spin side, in file order, so each file's up and down stand
# together in the legend.
curve_count = 0
do for [i = 1:files] { curve_count = curve_count + (mode[i] == 2 ? 2 : 1) }
array curve_file[curve_count]
array curve_down[curve_count]
c = 0
do for [i = 1:files] {
  c = c + 1
  curve_file[c] = i
  curve_down[c] = 0
  if (mode[i] == 2) {
    c = c + 1
    curve_file[c] = i
    curve_down[c] = 1
  }
}

# Colours that stay apart for colour-blind readers; more files reuse them.
palette = "#0072b2 #d55e00 #009e73 #cc79a7 #e69f00 #56b4e9 #000000 #8c6d00"
colour(i) = word(palette, (i - 1) % words(palette) + 1)
curve_title(c) = curve_down[c] ? entry_down[curve_file[c]] : entry_up[curve_file[c]]
curve_value(c) = curve_down[c] ? -column(3) : column(2)

if (terminal eq "svg") {
  set terminal svg size 960,540 dynamic font "sans,15" linewidth 1.2 background "white"
} else {
  if (terminal eq "pngcairo") {
    set terminal pngcairo size 1200,675 font "sans,15" linewidth 1.4
  } else {
    set terminal png size 1200,675 font "sans,12"
  }
}
set output output

if (strlen(title) > 0) set title title noenhanced
set xlabel xlabel noenhanced
set ylabel "DOS (states/eV)" noenhanced
set datafile commentschars "#"
set border linewidth 1
set tics out nomirror
set grid xtics ytics linecolor rgb "#e4e4e4" linetype 1
set xzeroaxis linetype 1 linecolor rgb "#303030" linewidth 1
if (strlen(xmin) > 0) set xrange [xmin + 0:xmax + 0]
set offsets 0, 0, graph 0.05, graph 0.05

# The zero line of the energy axis, drawn below the curves.
set arrow 1 from first zero, graph 0 to first zero, graph 1 nohead front \
  linecolor rgb "#404040" linewidth 1.2 dashtype 2

set key outside right top vertical Left reverse noenhanced samplen 2.5 spacing 1.3

plot for [c = 1:curve_count] path[curve_file[c]] using 1:(curve_value(c)) \
       with filledcurves y=0 fillstyle transparent solid 0.14 noborder \
       linecolor rgb colour(curve_file[c]) notitle, \
     for [c = 1:curve_count] path[curve_file[c]] using 1:(curve_value(c)) \
       with lines linewidth 2 dashtype 1 + curve_down[c] \
       linecolor rgb colour(curve_file[c]) title (curve_title(c))
