#include "output/fields.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>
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

// The field's own digits against the library's exact fixed-point
// formatting, on values of every magnitude the tables hold and beyond,
// ties and values a hair from them included.
TEST(RealField, DigitsEqualTheExactLibraryFormatting) {
  std::mt19937_64 rng(20261220);
  auto library = [](double v, int w, int d) {
    char buf[400];
    char* p = buf;
    if (std::signbit(v)) *p++ = '-';
    auto r = std::to_chars(p, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, d);
    auto n = static_cast<std::size_t>(r.ptr - buf);
    auto width = static_cast<std::size_t>(w);
    return n > width ? std::string(width, '*') : std::string(width - n, ' ') + std::string(buf, n);
  };
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    // Any bit pattern of a magnitude from 2^-40 to 2^60.
    int e = static_cast<int>(rng() % 100) - 40;
    double v = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, e);
    values.push_back(rng() & 1 ? -v : v);
  }
  for (int d = 0; d <= 9; ++d) {
    for (long long k = 0; k < 2000; ++k) {
      // Exact ties at d digits (k + 1/2) / 10^d where they are binary, and
      // their neighbours.
      double t = (static_cast<double>(k) + 0.5) * std::ldexp(1.0, -d);
      values.push_back(t);
      values.push_back(std::nextafter(t, 0.0));
      values.push_back(std::nextafter(t, 1e9));
    }
  }
  values.push_back(0x1p52);
  values.push_back(std::nextafter(0x1p52, 0.0));
  values.push_back(std::numeric_limits<double>::denorm_min());
  values.push_back(std::numeric_limits<double>::min());
  for (double v : values) {
    for (int d : {0, 2, 7, 8, 9}) {
      for (int w : {13, 15, 30}) ASSERT_EQ(real(v, w, d), library(v, w, d)) << v << " d=" << d;
    }
  }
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
