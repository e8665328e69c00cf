# Draws a pdos-sum result file: energy on x, spin 1 upward and spin 2
# mirrored downward. Called by tools/plot-pdos as
#   gnuplot -c plot-pdos.gp RESULT PNG TITLE NSPIN TERMINAL
result = ARG1
png = ARG2
title = ARG3
nspin = int(ARG4)

if (ARG5 eq "pngcairo") {
  set terminal pngcairo size 720,420 font "sans,10"
} else {
  set terminal png size 720,420
}
set output png

set title title noenhanced
set xlabel "Energy" noenhanced
set ylabel "PDOS (spin 2 drawn downward)" noenhanced
set xzeroaxis linetype -1 linewidth 1
set grid xtics ytics linecolor rgb "#dddddd"
set key top left noenhanced
set datafile commentschars "#"
set style fill transparent solid 0.25 noborder

if (nspin >= 2) {
  plot result using 1:2 with filledcurves y=0 linecolor rgb "#1f5fa8" notitle, \
       "" using 1:2 with lines linecolor rgb "#1f5fa8" linewidth 1.5 title "spin 1", \
       "" using 1:(-$3) with filledcurves y=0 linecolor rgb "#c0392b" notitle, \
       "" using 1:(-$3) with lines linecolor rgb "#c0392b" linewidth 1.5 title "spin 2"
} else {
  plot result using 1:2 with filledcurves y=0 linecolor rgb "#1f5fa8" notitle, \
       "" using 1:2 with lines linecolor rgb "#1f5fa8" linewidth 1.5 title "spin 1"
}
