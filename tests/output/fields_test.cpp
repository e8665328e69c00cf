#include "output/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

std::string real(double v, int w, int d) {
  std::string s;
  pdos::append_real_field(s, v, w, d);
  return s;
}

std::string integer(long long v, int w) {
  std::string s;
  pdos::append_int_field(s, v, w);
  return s;
}

TEST(RealField, FixedPointCases) {
  struct c {
    double v;
    int w, d;
    const char* want;
  } cases[] = {
      {-1.5, 13, 7, "   -1.5000000"},
      {0.125, 15, 8, "     0.12500000"},
      {0.25, 13, 7, "    0.2500000"},
      {2.0, 15, 8, "     2.00000000"},
      {-1e-12, 15, 8, "    -0.00000000"},
      {-0.0, 15, 8, "    -0.00000000"},
      {0.0, 15, 8, "     0.00000000"},
      {100000.0, 13, 7, "*************"},
      {99999.9999999, 13, 7, "99999.9999999"},
      {99999.99999999, 13, 7, "*************"},  // rounds up to six digits
      {-9999.9999999, 13, 7, "-9999.9999999"},
      {-10000.0, 13, 7, "*************"},
      {1e300, 15, 8, "***************"},
      // Exact binary ties round to even; 0.125 and 0.375 are exact.
      {0.125, 4, 2, "0.12"},
      {0.375, 4, 2, "0.38"},
      // 0.015 is stored below the tie, so it rounds down.
      {0.015, 4, 2, "0.01"},
      {std::numeric_limits<double>::quiet_NaN(), 15, 8, "            NaN"},
      {std::numeric_limits<double>::infinity(), 15, 8, "       Infinity"},
      {-std::numeric_limits<double>::infinity(), 15, 8, "      -Infinity"},
      {4.9e-324, 15, 8, "     0.00000000"},
  };
  for (const auto& x : cases) EXPECT_EQ(real(x.v, x.w, x.d), x.want) << x.v;
}

TEST(IntField, WidthsAndOverflow) {
  struct c {
    long long v;
    int w;
    const char* want;
  } cases[] = {
      {3, 5, "    3"},     {99999, 5, "99999"}, {100000, 5, "*****"}, {-9999, 5, "-9999"},
      {-10000, 5, "*****"}, {12345, 4, "****"}, {-1, 3, " -1"},      {999, 3, "999"},
      {-99, 3, "-99"},     {1000, 3, "***"},    {-100, 3, "***"},
  };
  for (const auto& x : cases) EXPECT_EQ(integer(x.v, x.w), x.want) << x.v;
}

}  // namespace
