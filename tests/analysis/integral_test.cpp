// The trapezoid integrals over a part of a grid, on interleaved values.
#include "analysis/integral.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pdos::analysis {
namespace {

TEST(Trapezoid, TotalAndRunningOverAPartOfTheGrid) {
  const std::vector<double> e = {0, 1, 3, 4, 6};
  // Two curves interleaved: the second is 10 times the first.
  const std::vector<double> v = {1, 10, 3, 30, 2, 20, 0, 0, 5, 50};
  // Over points 1 to 3: (3 + 2) / 2 * 2 + (2 + 0) / 2 * 1 = 6.
  EXPECT_DOUBLE_EQ(trapezoid(e.data(), v.data(), 2, 1, 4), 6);
  EXPECT_DOUBLE_EQ(trapezoid(e.data(), v.data() + 1, 2, 1, 4), 60);
  EXPECT_DOUBLE_EQ(trapezoid(e.data(), v.data(), 2, 2, 3), 0);  // one point
  EXPECT_DOUBLE_EQ(trapezoid(e.data(), v.data(), 2, 3, 3), 0);  // none
  std::vector<double> out(8, -1);
  running_trapezoid(e.data(), v.data() + 1, 2, 1, 5, out.data(), 2);
  EXPECT_EQ(out, (std::vector<double>{0, -1, 50, -1, 60, -1, 110, -1}));
  running_trapezoid(e.data(), v.data(), 2, 4, 4, out.data(), 2);  // nothing kept: nothing written
  EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace pdos::analysis
