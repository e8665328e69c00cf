/*
 * Checks how an energy window gets from text to grid points. Single energies are parsed first,
 * then the two sides of LO:HI as optional bounds, and last the bounds become a half-open range of
 * indices into an ascending grid. Refused texts are checked for their side effects too: an
 * untouched target or a stated reason.
 */
#include "analysis/window.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pdos::analysis {
namespace {

TEST(ParseEnergy, TakesFiniteNumbersAndRefusesTheRest) {
  double v = 7;
  EXPECT_TRUE(parse_energy("-4.25", v));
  EXPECT_EQ(v, -4.25);
  EXPECT_TRUE(parse_energy("1e2", v));
  EXPECT_EQ(v, 100);
  for (const char* bad : {"", " ", "1e400", "-1e400", "inf", "nan", "Infinity", "1.2.3", "eV"}) {
    v = 7;
    EXPECT_FALSE(parse_energy(bad, v)) << '"' << bad << '"';
    EXPECT_EQ(v, 7) << "a refused value leaves the target alone: " << bad;
  }
}

TEST(ParseWindow, SidesMayBeOpen) {
  struct row {
    const char* text;
    std::optional<double> lo, hi;
  };
  for (const row& r : {row{"-2:1.5", -2.0, 1.5}, row{":0", std::nullopt, 0.0},
                       row{"-1:", -1.0, std::nullopt}, row{":", std::nullopt, std::nullopt},
                       row{"3:3", 3.0, 3.0}}) {
    energy_window w;
    std::string why;
    ASSERT_TRUE(parse_window(r.text, w, why)) << r.text << ": " << why;
    EXPECT_EQ(w.lo, r.lo) << r.text;
    EXPECT_EQ(w.hi, r.hi) << r.text;
  }
}

TEST(ParseWindow, RefusesWithAReason) {
  for (const char* bad : {"", "1", "a:1", "1:b", "2:1", "1e400:", ":nan"}) {
    energy_window w;
    std::string why;
    EXPECT_FALSE(parse_window(bad, w, why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(WindowRange, KeepsThePointsWithinBothSidesInclusive) {
  const std::vector<double> e{-3, -2, -1, 0, 1, 2};
  struct row {
    energy_window w;
    std::size_t first, last;
  };
  // The last index is one past the last point kept. The window 0.2 to 0.8 falls between the points
  // 0 and 1, so its range is empty at index 4, where 1 stands; windows above or below the whole
  // grid are empty at 6 and 0.
  for (const row& r : {row{{}, 0, 6}, row{{-2.0, 1.0}, 1, 5}, row{{-1.5, std::nullopt}, 2, 6},
                       row{{std::nullopt, -3.0}, 0, 1}, row{{0.2, 0.8}, 4, 4},
                       row{{5.0, 6.0}, 6, 6}, row{{-9.0, -8.0}, 0, 0}}) {
    const index_range got = window_range(e.data(), e.size(), r.w);
    EXPECT_EQ(got.first, r.first);
    EXPECT_EQ(got.last, r.last);
  }
}

}  // namespace
}  // namespace pdos::analysis
