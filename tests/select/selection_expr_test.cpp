// The selection grammar of pdos: what each selection matches, how its
// result file states it, and the malformed ones with their reasons.
#include "select/selection_expr.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using pdos::header_form;
using pdos::parse_selection;
using pdos::selection_expr;

pdos::orbital_attributes orb(int atom, const char* species, int n, int l, int m, int z) {
  pdos::orbital_attributes o;
  o.atom_index = atom;
  pdos::assign(o.species, species);
  o.n = n;
  o.l = l;
  o.m = m;
  o.z = z;
  return o;
}

// Every row is tried on all four orbitals, so it states what a selection leaves out as well as
// what it takes. The header depends on the form of the selection: species for Fe and Fe:3d, atom
// for all and 2, but as_typed for Fe:d, where n is open, and for 2-2, a range even though it holds
// one atom.
TEST(SelectionGrammar, GoodSelectionsMatchWhatTheyName) {
  const auto fe3d = orb(2, "Fe", 3, 2, -1, 1);
  const auto fe4s = orb(2, "Fe", 4, 0, 0, 2);
  const auto o2p = orb(3, "O", 2, 1, 0, 1);
  const auto ba5p = orb(7, "Ba", 5, 1, 1, 2);
  struct c {
    const char* arg;
    const char* text;    // the selection without its output
    const char* output;  // "" when none
    header_form header;
    bool fe3d, fe4s, o2p, ba5p;
  } cases[] = {
      {"Fe", "Fe", "", header_form::species, true, true, false, false},
      {"Fe:3d", "Fe:3d", "", header_form::species, true, false, false, false},
      {"Fe:d", "Fe:d", "", header_form::as_typed, true, false, false, false},
      {"O:2p", "O:2p", "", header_form::species, false, false, true, false},
      {"all", "all", "", header_form::atom, true, true, true, true},
      {"all:s", "all:s", "", header_form::as_typed, false, true, false, false},
      {"2", "2", "", header_form::atom, true, true, false, false},
      {"1-4,7:d,m=0", "1-4,7:d,m=0", "", header_form::as_typed, false, false, false, false},
      {"1-4,7:p", "1-4,7:p", "", header_form::as_typed, false, false, true, true},
      {"Ba:n=5,l=1,z=2", "Ba:n=5,l=1,z=2", "", header_form::as_typed, false, false, false, true},
      {"2:n=3,l=2,m=-1", "2:n=3,l=2,m=-1", "", header_form::atom, true, false, false, false},
      {"Fe:n=3,l=2=fe.dat", "Fe:n=3,l=2", "fe.dat", header_form::species, true, false, false,
       false},
      {"all=-", "all", "-", header_form::atom, true, true, true, true},
      {"O:p=a=b", "O:p", "a=b", header_form::as_typed, false, false, true, false},
      // Labels are cut to six characters, as the scan reads species.
      {"Carbon2", "Carbon2", "", header_form::species, false, false, false, false},
      // Literal values: the dialogue's "every" values are values here.
      {"0", "0", "", header_form::as_typed, false, false, false, false},
      {"Fe:n=0", "Fe:n=0", "", header_form::as_typed, false, false, false, false},
      {"Fe:3d,m=9", "Fe:3d,m=9", "", header_form::as_typed, false, false, false, false},
      {"2-2", "2-2", "", header_form::as_typed, true, true, false, false},
      {"fe", "fe", "", header_form::species, false, false, false, false},
  };
  for (const c& x : cases) {
    selection_expr s;
    std::string why;
    ASSERT_TRUE(parse_selection(x.arg, s, why)) << x.arg << ": " << why;
    // The text ends before the = that starts the output. In Fe:n=3,l=2=fe.dat the first two belong
    // to n and l and the third splits off fe.dat; in O:p=a=b the first one splits, so the output
    // is a=b.
    EXPECT_EQ(s.text, x.text) << x.arg;
    // value_or makes a missing output look like an empty one. Nothing is lost by that, as the
    // parser refuses an empty name after =.
    EXPECT_EQ(s.output.value_or(""), x.output) << x.arg;
    EXPECT_EQ(pdos::header_of(s), x.header) << x.arg;
    EXPECT_EQ(pdos::matches(s, fe3d), x.fe3d) << x.arg;
    EXPECT_EQ(pdos::matches(s, fe4s), x.fe4s) << x.arg;
    EXPECT_EQ(pdos::matches(s, o2p), x.o2p) << x.arg;
    EXPECT_EQ(pdos::matches(s, ba5p), x.ba5p) << x.arg;
  }
  selection_expr carbon;
  std::string why;
  ASSERT_TRUE(parse_selection("Fe:3d+O=x.dat", carbon, why));
  EXPECT_EQ(carbon.name, "Fe:3d+O");
  ASSERT_TRUE(parse_selection("Carbon2", carbon, why));
  EXPECT_TRUE(pdos::matches(carbon, orb(1, "Carbon", 2, 1, 0, 1)));
}

TEST(SelectionGrammar, MalformedSelectionsSayWhy) {
  struct c {
    const char* arg;
    // A piece that has to occur somewhere in the reason; the rest of the wording is not checked.
    // In the last row the argument holds one control byte, as g is no hex digit and ends the
    // escape, while the expected piece spells the escape out: the message must show the byte as
    // visible characters.
    const char* why_part;
  } cases[] = {
      {"", "empty"},
      {"-3", "starts with"},
      {"_Fe", "starts with"},
      {"Fe:3d,4s", "n is given twice (write a union as n=1|2)"},
      {"Fe:p,d", "l is given twice"},
      {"Fe:l=1,p", "l is given twice"},
      {"Fe:3x", "expected a shell"},
      {"Fe:", "expected a shell"},
      {"Fe:n=", "expected an integer after n="},
      {"Fe:n=3x", "unexpected \"x\""},
      {"4-2", "N <= M"},
      {"1-", "after -"},
      {"1,", "expected an atom number"},
      {"Fe,O", "add selections with + (such as Fe+Co)"},
      {"Fe|O", "add selections with +"},
      {"all=", "output name after = is empty"},
      {"2:d:m=0", "unexpected \":\""},
      {"99999999999", "expected an atom number"},
      {"Fe:m=99999999999", "expected an integer after m="},
      // Unions, orbital names and curves.
      {"Fe:m=1|", "expected an integer after m=...|"},
      {"Fe:m=1||2", "expected an integer after m=...|"},
      {"Fe:m=1|x", "expected an integer after m=...|"},
      {"Fe:m=1,m=2", "m is given twice"},
      {"Fe:n=3|4,3d", "n is given twice"},
      {"O:2p(t2g)", "t2g names d orbitals and needs a d shell (l=2), but 2p is a p shell (l=1)"},
      {"O:p(xy)", "xy names d orbitals and needs a d shell (l=2), but p is a p shell (l=1)"},
      {"Fe:3d(x)", "x names p orbitals and needs a p shell (l=1), but 3d is a d shell (l=2)"},
      {"Fe:s(z)", "needs a p shell (l=1), but s is an s shell (l=0)"},
      {"Fe:4f(eg)", "but 4f is an f shell (l=3)"},
      {"Fe:d(dxy)", "unknown orbital name dxy (p: x, y, z; d: xy, yz, z2"},
      {"Fe:d(T2G)", "unknown orbital name T2G"},
      {"Fe:d()", "expected an orbital name after ( in d(...)"},
      {"Fe:d(xy|)", "expected an orbital name after | in d(...)"},
      {"Fe:d(xy", "expected ) after the orbital names of d"},
      {"Fe:d(xy,yz)", "expected ) after the orbital names of d"},
      {"Fe:d(t2g),m=0", "m is given twice"},
      {"Fe:m=0,d(eg)", "m is given twice"},
      {"Fe:l=2(t2g)", "unexpected \"(\""},
      {"Fe+", "after +"},
      {"Fe:3d++O", "expected a selection (all, a species label or an atom number) after +"},
      {"+Fe", "starts with"},
      {"Fe:3d+O:2q", "expected a shell"},
      {"1-2+4-3", "N <= M"},
      {"Fe:d(eg)+O=", "output name after = is empty"},
      {"Fe:d(e\x1bg)", "unknown orbital name e\\x1bg"},
  };
  for (const c& x : cases) {
    selection_expr s;
    std::string why;
    EXPECT_FALSE(parse_selection(x.arg, s, why)) << x.arg;
    EXPECT_NE(why.find(x.why_part), std::string::npos) << x.arg << ": " << why;
  }
}

// The orbitals of the tests below: the five d orbitals of Fe atom 2, one of
// Co atom 5, the three p orbitals of O atom 3, and a second zeta Fe 4s.
std::vector<pdos::orbital_attributes> orbital_set() {
  // The place of an orbital in this list is its place in the string that taken returns, so adding
  // or moving one means rewriting the expected strings in the table of unions.
  std::vector<pdos::orbital_attributes> out;
  // With m rising from -2 the five places are xy, yz, z2, xz and x2-y2, so t2g reads 11010 and eg
  // reads 00101. The p orbitals below run y, z, x in the same way, so p(z) reads 010.
  for (int m = -2; m <= 2; ++m) out.push_back(orb(2, "Fe", 3, 2, m, 1));
  out.push_back(orb(5, "Co", 3, 2, 0, 1));
  for (int m = -1; m <= 1; ++m) out.push_back(orb(3, "O", 2, 1, m, 1));
  out.push_back(orb(2, "Fe", 4, 0, 0, 2));
  return out;
}

// The orbitals of orbital_set() that a selection takes, one 0 or 1 each.
std::string taken(const selection_expr& s) {
  // An orbital that several terms take still gives a single 1, because matches answers yes or no
  // for the selection as a whole.
  std::string out;
  for (const auto& o : orbital_set()) out += pdos::matches(s, o) ? '1' : '0';
  return out;
}

TEST(SelectionGrammar, UnionsNamesAndCurvesTakeTheirOrbitals) {
  struct c {
    const char* arg;
    // The four literals of a row join into one string of ten characters. 2-3:p+5+Fe:s gives
    // 0000011111: the O orbitals through atom 3, Co through atom 5 and the 4s through Fe:s.
    const char* taken;  // Fe d -2..2, Co d 0, O p -1..1, Fe 4s
    // Repeats in a union fall away before the header is chosen: m=1|1 is one value, so
    // Fe:n=3,l=2,m=1|1 is still species, while m=-2|-1|1 makes it as_typed.
    header_form header;
  } cases[] = {
      {"Fe:3d",
       "11111"
       "0"
       "000"
       "0",
       header_form::species},
      {"Fe:3d,m=-2|-1|1",
       "11010"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"Fe:3d(t2g)",
       "11010"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"Fe:3d(eg)",
       "00101"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"Fe:d(xy)",
       "10000"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"Fe:d(yz|xz)",
       "01010"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"Fe:d(x2-y2|t2g)",
       "11011"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"all:d(z2)",
       "00100"
       "1"
       "000"
       "0",
       header_form::as_typed},
      // One m by name is what the dialogue states with n, l and m.
      {"Fe:3d(z2)",
       "00100"
       "0"
       "000"
       "0",
       header_form::species},
      {"2:3d(xz)",
       "00010"
       "0"
       "000"
       "0",
       header_form::atom},
      {"Fe:n=3,l=2,m=1|1",
       "00010"
       "0"
       "000"
       "0",
       header_form::species},
      {"O:2p(z)",
       "00000"
       "0"
       "010"
       "0",
       header_form::species},
      {"O:p(x|y)",
       "00000"
       "0"
       "101"
       "0",
       header_form::as_typed},
      {"O:p(y|x|y)",
       "00000"
       "0"
       "101"
       "0",
       header_form::as_typed},
      {"all:n=2|4",
       "00000"
       "0"
       "111"
       "1",
       header_form::as_typed},
      {"all:l=0|1",
       "00000"
       "0"
       "111"
       "1",
       header_form::as_typed},
      {"all:z=2|7",
       "00000"
       "0"
       "000"
       "1",
       header_form::as_typed},
      {"all:m=0|-40|40",
       "00100"
       "1"
       "010"
       "1",
       header_form::as_typed},
      {"all:m=-40|40",
       "00000"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"Fe:3d+Co:3d",
       "11111"
       "1"
       "000"
       "0",
       header_form::as_typed},
      // Overlapping terms: each orbital once, whatever the terms.
      {"Fe:3d+Fe:3d(t2g)",
       "11111"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"Fe:3d(t2g)+Fe:3d(eg)",
       "11111"
       "0"
       "000"
       "0",
       header_form::as_typed},
      {"2-3:p+5+Fe:s",
       "00000"
       "1"
       "111"
       "1",
       header_form::as_typed},
      {"Fe+O:p(z)",
       "11111"
       "0"
       "010"
       "1",
       header_form::as_typed},
      {"Mn+Co",
       "00000"
       "1"
       "000"
       "0",
       header_form::as_typed},
  };
  for (const c& x : cases) {
    selection_expr s;
    std::string why;
    ASSERT_TRUE(parse_selection(x.arg, s, why)) << x.arg << ": " << why;
    // No row has an output, so text and name are both the whole argument as typed; even the
    // repeated y of O:p(y|x|y) stays.
    EXPECT_EQ(s.text, x.arg);
    EXPECT_EQ(s.name, x.arg);
    EXPECT_EQ(taken(s), x.taken) << x.arg;
    EXPECT_EQ(pdos::header_of(s), x.header) << x.arg;
  }
  // The output goes with the whole curve.
  selection_expr s;
  std::string why;
  // The first = after the complete curve starts the output, and everything behind it belongs to
  // that name: the + in a+b=c starts no third term, hence the two terms below.
  ASSERT_TRUE(parse_selection("Fe:3d+Co:d(eg)=a+b=c", s, why)) << why;
  EXPECT_EQ(s.text, "Fe:3d+Co:d(eg)");
  EXPECT_EQ(s.output.value_or(""), "a+b=c");
  ASSERT_EQ(s.terms.size(), 2u);
  EXPECT_EQ(s.terms[1].label, "Co");
}

// to_text prints a text that parses to the same selection; the table says
// the text, so that each form is printed as it is written.
TEST(SelectionGrammar, PrintedSelectionsParseToTheSameSelection) {
  // One l that has a letter prints as a shell, so Fe:n=3,l=2 becomes Fe:3d. A negative n or a
  // union of n cannot stand before the letter and follows as n=, and l=7 has no letter and keeps
  // its number. In a list of atoms a single one prints as a range, 7 as 7-7, but a lone 2 stays 2.
  struct c {
    const char* arg;
    // Values of m become orbital names where the shell has a name for each of them, in the order
    // of rising m: O:p(x|y) prints as O:p(y|x). O:p,m=2 keeps its number, since no p orbital has
    // that m.
    const char* printed;
  } cases[] = {
      {"all", "all"},
      {"Fe", "Fe"},
      {"Carbon2", "Carbon"},
      {"Fe    x:d", "Fe:d"},
      {"all :d", "all :d"},  // a species named all
      {"2", "2"},
      {"2-2", "2-2"},
      {"1-4,7:d,m=0", "1-4,7-7:d(z2)"},
      {"1,1", "1-1,1-1"},
      {"Fe:3d", "Fe:3d"},
      {"Fe:n=3,l=2", "Fe:3d"},
      {"Fe:l=2", "Fe:d"},
      {"Fe:l=7", "Fe:l=7"},
      {"Fe:n=-1,l=2", "Fe:d,n=-1"},
      {"Fe:n=3|4,l=2", "Fe:d,n=3|4"},
      {"Fe:n=3|4,d(t2g)", "Fe:d(t2g),n=3|4"},
      {"Fe:n=3,l=1|2", "Fe:l=1|2,n=3"},
      {"Fe:l=1|2,m=0", "Fe:l=1|2,m=0"},
      {"Fe:z=2,3d,m=1|-1|-2", "Fe:3d(t2g),z=2"},
      {"Fe:3d(eg)", "Fe:3d(eg)"},
      {"Fe:d(xz|xy|yz)", "Fe:d(t2g)"},
      {"Fe:d(xy|z2)", "Fe:d(xy|z2)"},
      {"Fe:d(t2g|eg)", "Fe:d(xy|yz|z2|xz|x2-y2)"},
      {"O:p(x|y)", "O:p(y|x)"},
      {"O:p,m=2", "O:p,m=2"},
      {"O:s,m=0", "O:s,m=0"},
      {"O:m=-1", "O:m=-1"},
      {"all:m=40|0|-40|-32|31", "all:m=-40|-32|0|31|40"},
      {"Fe:3d+Co:3d(t2g)+1-2:p", "Fe:3d+Co:3d(t2g)+1-2:p"},
      {"Fe=out=x.dat", "Fe=out=x.dat"},
      {"Fe+O:p=-", "Fe+O:p=-"},
  };
  for (const c& x : cases) {
    selection_expr s;
    std::string why;
    ASSERT_TRUE(parse_selection(x.arg, s, why)) << x.arg << ": " << why;
    std::string text = pdos::to_text(s);
    EXPECT_EQ(text, x.printed) << x.arg;
    selection_expr again;
    ASSERT_TRUE(parse_selection(text, again, why)) << text << ": " << why;
    // Equality does not look at the typed text: 1-4,7:d,m=0 and its printed form 1-4,7-7:d(z2) are
    // spelled differently and still have to be equal.
    EXPECT_TRUE(again == s) << x.arg << " printed as " << text;
    EXPECT_EQ(taken(again), taken(s)) << x.arg;
    EXPECT_EQ(pdos::header_of(again), pdos::header_of(s)) << x.arg;
  }
  // What tells selections apart.
  auto parsed = [](const char* arg) {
    selection_expr s;
    std::string why;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda has
    // to return a selection.
    EXPECT_TRUE(parse_selection(arg, s, why)) << arg;
    return s;
  };
  // The values of a union count as a set, so their order and repeats make no difference.
  EXPECT_TRUE(parsed("Fe:m=1|2") == parsed("Fe:m=2|1|2"));
  // Both take the orbitals of atom 2, but their headers differ, atom against as_typed, so they
  // must not be equal.
  EXPECT_FALSE(parsed("2") == parsed("2-2"));
  EXPECT_FALSE(parsed("Fe") == parsed("Fe=x"));
  // The order of the terms counts, although both curves take the same orbitals.
  EXPECT_FALSE(parsed("Fe+O") == parsed("O+Fe"));
  EXPECT_FALSE(parsed("Fe:m=40") == parsed("Fe:m=41"));
  EXPECT_FALSE(parsed("Fe:m=0") == parsed("Fe"));
}

// Texts made of the grammar's own pieces, many of them off it: whatever
// parses prints back to the same selection.
TEST(SelectionGrammar, EveryParsedTextPrintsBackToItself) {
  // Whole words stand beside single signs, so that random strings parse often enough, and near
  // misses such as al or a number too large for an atom come up as well.
  const char* pieces[] = {
      "all", "Fe", "Carbon2", "al", "2",  "1-4", "0",  "40",  ":",     ",",  "+",          "|",
      "=",   "-",  "n=",      "l=", "m=", "z=",  "3d", "p",   "s",     "4f", "(",          ")",
      "t2g", "eg", "xy",      "x",  "z2", " ",   "-1", "-40", "x2-y2", "yz", "99999999999"};
  // The fixed seed gives the same texts in every run, so a failure can be repeated. The product
  // below wraps at 32 bits, which is well defined for an unsigned type.
  std::uint32_t seed = 24;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat after at most 256 steps in a generator of this kind
    // and would give the remainders taken below a short pattern.
    return seed >> 8;
  };
  int parsed = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string arg;
    for (std::uint32_t k = next() % 9; k > 0; --k) arg += pieces[next() % std::size(pieces)];
    selection_expr s;
    std::string why;
    if (!parse_selection(arg, s, why)) continue;
    ++parsed;
    std::string text = pdos::to_text(s);
    selection_expr again;
    ASSERT_TRUE(parse_selection(text, again, why)) << arg << " printed as " << text << ": " << why;
    ASSERT_TRUE(again == s) << arg << " printed as " << text;
    // Printing has to settle at once: a printed text, parsed and printed again, comes out
    // unchanged.
    ASSERT_EQ(pdos::to_text(again), text) << arg;
  }
  // Texts that do not parse are skipped above, so a parser that refused nearly everything would
  // get through the loop unnoticed; more than 1000 of the 200000 have to parse.
  EXPECT_GT(parsed, 1000);
}

}  // namespace
