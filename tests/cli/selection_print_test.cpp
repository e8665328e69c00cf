// The printed form of a selection: the grammar's keys written out, and a
// text that parses back to the same selection.
#include "cli/selection_print.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pdos::cli::parse_selection;
using pdos::cli::printed;
using pdos::cli::same_selection;
using pdos::cli::selection_expr;

TEST(SelectionPrint, PrintsTheKeysAndParsesBack) {
  struct c {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"all", "all"},
      {"Fe:3d", "Fe:n=3,l=2"},
      {"1-4,7:d,m=0", "1-4,7:l=2,m=0"},
      {"7,7-7", "7,7"},
      {"12", "12"},
      {"3-3", "3-3"},
      {"O:n=+2,z=-1=o 2p.dat", "O:n=2,z=-1=o 2p.dat"},
      {"Abcdefgh:s", "Abcdef:l=0"},  // cut to the label's width
      {"all   xyz", "all   _"},      // a label that reads all once cut
      {"all:m=0==x", "all:m=0==x"},
  };
  for (const c& x : cases) {
    selection_expr e;
    std::string why;
    ASSERT_TRUE(parse_selection(x.typed, e, why)) << x.typed << ": " << why;
    EXPECT_EQ(printed(e), x.shown) << x.typed;
    selection_expr again;
    ASSERT_TRUE(parse_selection(printed(e), again, why)) << x.shown << ": " << why;
    EXPECT_TRUE(same_selection(e, again)) << x.typed;
  }
}

}  // namespace
