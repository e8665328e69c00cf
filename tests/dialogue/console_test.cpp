#include "dialogue/console.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

using pdos::render_message;

TEST(ConsoleMessage, RendersPartsByTheJoiningRules) {
  const std::string line80(80, 'x');
  struct c {
    std::string got;
    std::string want;
  } cases[] = {
      // One text: the line's own blank, then the text as it is.
      {render_message({" File does not exist!"}), "  File does not exist!\n"},
      // Text after text: joined with nothing between.
      {render_message({" File ", "a b.dat", " exists. Overwrite? (Y/N)"}),
       "  File a b.dat exists. Overwrite? (Y/N)\n"},
      // Number after text: one blank, then the number in 11 columns.
      {render_message({"Error reading PDOS file, line ", 42}),
       " Error reading PDOS file, line " + std::string(1 + 9, ' ') + "42\n"},
      // Text after a number: one blank before it.
      {render_message({"  nt=", 4, " differs from npoints=", 5}),
       "   nt=" + std::string(10, ' ') + " 4  differs from npoints=" + std::string(11, ' ') +
           "5\n"},
      // Two numbers in a row, negatives, and a number as the first part.
      {render_message({" first, last =", 8, -1}), "  first, last =           8          -1\n"},
      {render_message({7}), "           7\n"},
      // Wider only when the digits need more than 11 columns.
      {render_message({"x", std::int64_t{-12345678901}}), " x -12345678901\n"},
      {render_message({"x", std::int64_t{1234567890123}}), " x 1234567890123\n"},
      // A text keeps its own blanks: an 80-column line is written whole.
      {render_message({line80}), " " + line80 + "\n"},
      {render_message({" a  ", "  b "}), "  a    b \n"},
      {render_message({}), " \n"},
  };
  for (const auto& x : cases) EXPECT_EQ(x.got, x.want);
}

TEST(ConsoleMessage, WritesOneLineToTheStream) {
  std::ostringstream out;
  pdos::message(out, {" lquote, rquote =", 4, 4});
  pdos::message(out, {" Then rename is first. Bye..."});
  EXPECT_EQ(out.str(),
            "  lquote, rquote =           4           4\n"
            "  Then rename is first. Bye...\n");
}

}  // namespace
