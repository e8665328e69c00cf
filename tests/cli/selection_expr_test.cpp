// The selection grammar of pdos: what each selection matches, how its
// result file states it, and the malformed ones with their reasons.
#include "cli/selection_expr.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pdos::cli::header_form;
using pdos::cli::parse_selection;
using pdos::cli::selection_expr;

// Arguments come in the order atom, species, n, l, m, z. The species goes through pdos::assign,
// since the field is not filled by plain assignment like the integers.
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

// Each selection is tried on all four orbitals, so a row proves what is refused as well as what is
// taken. 1-4,7:p takes O 2p (atom 3) and Ba 5p (atom 7), both of l=1, and refuses the two Fe
// orbitals of atom 2. 1-4,7:d,m=0 takes none, because the only d orbital here has m=-1.
TEST(SelectionGrammar, GoodSelectionsMatchWhatTheyName) {
  const auto fe3d = orb(2, "Fe", 3, 2, -1, 1);
  const auto fe4s = orb(2, "Fe", 4, 0, 0, 2);
  const auto o2p = orb(3, "O", 2, 1, 0, 1);
  const auto ba5p = orb(7, "Ba", 5, 1, 1, 2);
  struct c {
    const char* arg;
    const char* text;    // the selection without its output
    // The output starts at the first = that does not belong to a key: the third one in
    // Fe:n=3,l=2=fe.dat. Any later = is part of the name, so O:p=a=b writes to a=b.
    const char* output;  // "" when none
    // The form follows how the selection is built, not what it matches: 2 and 2-2 match the same
    // orbitals, yet only 2 has the atom form. Fe:3d and Fe:n=3,l=2 both give the species form,
    // while Fe:d, with no n, is stated as typed.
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
    // The checks below read s, so a row that does not parse ends the test here.
    ASSERT_TRUE(parse_selection(x.arg, s, why)) << x.arg << ": " << why;
    EXPECT_EQ(s.text, x.text) << x.arg;
    EXPECT_EQ(s.output.value_or(""), x.output) << x.arg;
    EXPECT_EQ(pdos::cli::header_of(s), x.header) << x.arg;
    EXPECT_EQ(pdos::cli::matches(s, fe3d), x.fe3d) << x.arg;
    EXPECT_EQ(pdos::cli::matches(s, fe4s), x.fe4s) << x.arg;
    EXPECT_EQ(pdos::cli::matches(s, o2p), x.o2p) << x.arg;
    EXPECT_EQ(pdos::cli::matches(s, ba5p), x.ba5p) << x.arg;
  }
  // The table shows that Carbon2 keeps its text and matches none of its orbitals. Here the label,
  // cut to Carbon, matches a species of exactly that name.
  selection_expr carbon;
  std::string why;
  ASSERT_TRUE(parse_selection("Carbon2", carbon, why));
  EXPECT_TRUE(pdos::cli::matches(carbon, orb(1, "Carbon", 2, 1, 0, 1)));
}

// Repeats are caught per quantum number, however it was spelled: Fe:3d,4s gives n twice, and
// Fe:l=1,p gives l twice, once as a key and once as a letter. 99999999999 is beyond a 32-bit int
// and must be refused, not wrapped to some other number.
TEST(SelectionGrammar, MalformedSelectionsSayWhy) {
  struct c {
    const char* arg;
    // Only a part of the reason, so the wording around it may change without touching this table.
    const char* why_part;
  } cases[] = {
      {"", "empty"},
      {"-3", "starts with"},
      {"_Fe", "starts with"},
      {"Fe:3d,4s", "n is given twice"},
      {"Fe:p,d", "l is given twice"},
      {"Fe:l=1,p", "l is given twice"},
      {"Fe:3x", "expected a shell"},
      {"Fe:", "expected a shell"},
      {"Fe:n=", "expected an integer after n="},
      {"Fe:n=3x", "unexpected \"x\""},
      {"4-2", "N <= M"},
      {"1-", "after -"},
      {"1,", "expected an atom number"},
      {"Fe,O", "two selections"},
      {"all=", "output name after = is empty"},
      {"2:d:m=0", "unexpected \":\""},
      {"99999999999", "expected an atom number"},
      {"Fe:m=99999999999", "expected an integer after m="},
  };
  for (const c& x : cases) {
    selection_expr s;
    // Fresh for each row, so a reason left by the row before cannot pass for this one.
    std::string why;
    EXPECT_FALSE(parse_selection(x.arg, s, why)) << x.arg;
    EXPECT_NE(why.find(x.why_part), std::string::npos) << x.arg << ": " << why;
  }
}

}  // namespace
