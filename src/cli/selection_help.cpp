/*
 * Assembles the help topic on selections as one string: an introduction, the grammar that the
 * usage messages also print, and a body of rules, examples and orbital names. Only the grammar is
 * shared; the rest is text kept by hand.
 */
#include "cli/selection_help.hpp"

#include "select/selection_expr.hpp"

namespace pdos::cli {

// Around the grammar of the usage messages (selection_grammar), so that
// the two never disagree.
const char* const selection_help_head =
    "Selections pick orbitals by the attributes they have at their <data> line.\n"
    "\n";

// This is plain text, so a change to the grammar or to the m of a name does not reach it and has
// to be made here too. The d names cover the 2 * 2 + 1 = 5 values of m once each: three in t2g,
// two in eg.
const char* const selection_help_body =
    "\n"
    "A LABEL matches the species case-sensitively (both cut to 6 characters) and\n"
    "holds no : = , + or |. A shell sets n (when given) and l; each key appears\n"
    "once in a selection, and a key left out takes every value. Quote a selection\n"
    "with | ( or ) for the shell.\n"
    "\n"
    "  Fe                 every orbital of the species Fe\n"
    "  1-4,7:p            the p orbitals of atoms 1 to 4 and 7\n"
    "  Fe:3d,m=-2|-1|1    a union of values: m is -2, -1 or 1 (n, l, z likewise)\n"
    "  Fe:3d(t2g)         the same by name; Fe:3d(eg) is m = 0 and 2\n"
    "  O:p(x|y)           a union of names: the p orbitals along x and y\n"
    "  Fe:3d+Co:3d        one curve of both; an orbital in both is counted once\n"
    "  Fe:3d(eg)=eg.dat   =OUTPUT names the result file of the whole curve\n"
    "\n"
    "Orbital names stand for m, which runs from -l to l, m < 0 being the\n"
    "sine-type real harmonic:\n"
    "  p:  m = -1 y, 0 z, +1 x\n"
    "  d:  m = -2 xy, -1 yz, 0 z2, +1 xz, +2 x2-y2\n"
    "      t2g = xy|yz|xz (m = -2, -1, 1), eg = z2|x2-y2 (m = 0, 2)\n"
    "A name needs a shell of its l (O:2p(t2g) is refused); s and f shells have no\n"
    "names here (use m=). The names follow the axes of the file: t2g and eg are\n"
    "only meaningful when those are the local axes of the atom's surroundings.\n"
    "\n"
    "--label TEXT (once per selection, in order) names each curve in its\n"
    "header and in --columns tables; the default name is the selection as typed.\n"
    "  pdos sum Fe.PDOS 'Fe:3d(t2g)=t2g.dat' 'Fe:3d(eg)=eg.dat' --label t2g --label eg\n";

// The first part is made a std::string because + cannot join two plain character pointers.
std::string selection_help() {
  return std::string(selection_help_head) + selection_grammar + selection_help_body;
}

}  // namespace pdos::cli
