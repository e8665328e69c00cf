/*
 * Checks the integer and real parsers against tables of accepted and refused items, then against
 * the standard library on random ones. Small wrappers pass a whole string as a begin and end
 * pointer, and doubles are compared by their bits. The tables of valid, NaN and malformed reals go
 * through both parse_real and check_real, so the two have to agree on what is well formed.
 */
#include "read/numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "read/swar.hpp"

namespace {

// The range spans the whole string, so a number followed by anything else, such as "12a", has to
// be refused rather than read as 12.
bool parse_int(const std::string& s, std::int32_t& v) {
  return pdos::parse_int(s.data(), s.data() + s.size(), v);
}

bool parse_real(const std::string& s, double& v) {
  return pdos::parse_real(s.data(), s.data() + s.size(), v);
}

bool check_real(const std::string& s) { return pdos::check_real(s.data(), s.data() + s.size()); }

// Comparing doubles with == would let 0.0 pass for -0.0; their bits differ.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(ParseInt, ValidForms) {
  struct c {
    const char* in;
    std::int32_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"007", 7},
      {"+15", 15},
      {"-15", -15},
      {"2147483647", 2147483647},
      {"+2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"000000000000000000002147483647", 2147483647},
  };
  for (const auto& x : cases) {
    // No case expects 99, so a parser that returns true without storing a value fails the
    // comparison below.
    std::int32_t v = 99;
    EXPECT_TRUE(parse_int(x.in, v)) << x.in;
    EXPECT_EQ(v, x.want) << x.in;
  }
}

// Holds the first value past either limit, 2147483648 and -2147483649, and real forms such as "1."
// and "1e3", which are no integers even when their value is whole. What v holds after a refusal is
// not checked.
TEST(ParseInt, MalformedOrOutOfRange) {
  for (const char* in : {"",    "+",   "-",   "2147483648", "-2147483649", "99999999999", "1.0",
                         "1.",  "1e3", "3*2", "0x10",       "12a",         " 1",          "1 ",
                         "--1", "++1", "-+1", "5/",         "inf",         "nan"}) {
    std::int32_t v = 99;
    EXPECT_FALSE(parse_int(in, v)) << in;
  }
}

// A plus sign followed by a minus sign was passed on to from_chars, which
// read +-5 as -5.
TEST(ParseInt, PlusMinusWasReadAsNegative) {
  std::int32_t v = 99;
  EXPECT_FALSE(parse_int("+-5", v));
  EXPECT_FALSE(parse_int("+-", v));
  // The digits would fit as a negative number, so the pair of signs has to cause the refusal, not
  // the range.
  EXPECT_FALSE(parse_int("+-2147483648", v));
}

// An exponent may be a bare sign and digits: "1.5-3" is 0.0015. Overflow and underflow count as
// success: "1e400" gives infinity and "1-400" gives zero.
TEST(ParseReal, ValidForms) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct c {
    const char* in;
    double want;
  } cases[] = {
      {"0", 0.0},
      {"1", 1.0},
      {"+1.25", 1.25},
      {"-1.25", -1.25},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"+5.", 5.0},
      {"1.5E3", 1500.0},
      {"1.5e3", 1500.0},
      {"1.5D3", 1500.0},
      {"1.5d3", 1500.0},
      {"1.5e+3", 1500.0},
      {"1.5D-3", 0.0015},
      {"1.5d+03", 1500.0},
      {"-1.5E-3", -0.0015},
      {"1.5-3", 0.0015},
      {"1.5+3", 1500.0},
      {"-1.5-3", -0.0015},
      {"5.+2", 500.0},
      {".5-1", 0.05},
      {"7-0", 7.0},
      {"1e308", 1e308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1d400", inf},
      {"1-400", 0.0},
      {"4.9e-324", 4.9e-324},
      {"2.5e-320", 2.5e-320},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1e-400", 0.0},
      {"Inf", inf},
      {"inf", inf},
      {"INF", inf},
      {"+Inf", inf},
      {"-inf", -inf},
      {"Infinity", inf},
      {"INFINITY", inf},
      {"-iNfInItY", -inf},
      {"00001.5000000000000000000000000000000000000000000000000000000001", 1.5},
      {"1e000000000000000000000000000003", 1000.0},
      {"1e99999999999999999999", inf},
      {"1d-99999999999999999999", 0.0},
      {"-1+99999999999999999999", -inf},
      // Longer than the stack copy made for a D or sign-only exponent.
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000125D+156",
       1.25},
  };
  for (const auto& x : cases) {
    double v = 99;
    EXPECT_TRUE(parse_real(x.in, v)) << x.in;
    EXPECT_EQ(bits(v), bits(x.want)) << x.in << " gave " << v;
    EXPECT_TRUE(check_real(x.in)) << x.in;
  }
}

TEST(ParseReal, NegativeZeroAndTinyKeepTheirSign) {
  double v = 99;
  // ASSERT rather than EXPECT, because v is reused: after a failed parse it could still hold the
  // -0.0 of the step before and pass the next comparison.
  ASSERT_TRUE(parse_real("-0", v));
  EXPECT_EQ(bits(v), bits(-0.0));
  ASSERT_TRUE(parse_real("-1e-400", v));
  EXPECT_EQ(bits(v), bits(-0.0));
  ASSERT_TRUE(parse_real("-1d-400", v));
  EXPECT_EQ(bits(v), bits(-0.0));
  ASSERT_TRUE(parse_real("-4.9-324", v));
  EXPECT_EQ(bits(v), bits(-4.9e-324));
}

TEST(ParseReal, NaNInAnyCaseWithSign) {
  for (const char* in : {"NaN", "nan", "NAN", "+nAn", "-NaN"}) {
    double v = 0;
    EXPECT_TRUE(parse_real(in, v)) << in;
    // A NaN is unequal even to itself, so the test asks for isnan and the sign and leaves the
    // other bits open.
    EXPECT_TRUE(std::isnan(v)) << in;
    EXPECT_EQ(std::signbit(v), in[0] == '-') << in;
    EXPECT_TRUE(check_real(in)) << in;
  }
}

TEST(ParseReal, MalformedForms) {
  for (const char* in :
       {"",      "+",     "-",         ".",       "+.",    "-.",    "e5",     "E5",      "d5",
        "1e",    "1E+",   "1d-",       "1.5-",    "1.5+",  "1.5q3", "1.5x",   "1.5e3.0", "1..5",
        "1.2.3", "--1",   "+-1",       "-+1",     "1e--3", "1e+-3", "1.5--3", "NaN(1)",  "nan1",
        "nanq",  "infin", "infinityy", "in",      "-",     "3*2.5", "1/2",    "5/",      "/5",
        "0x1p3", "1,5",   " 1",        "1 ",      "1e3e3", "1ee3",  "1de3",   "1.5E3d",  "+inf+",
        "\r1",   "1\r",   "1_000",     "\xd9\xa1"}) {
    double v = 99;
    EXPECT_FALSE(parse_real(in, v)) << in;
    EXPECT_FALSE(check_real(in)) << in;
  }
}

// Random plain decimal and E-format items convert to the very bits that
// from_chars gives; the D and sign-only exponent forms give the bits of the
// same item written with an E. Values beyond the double range are compared
// with strtod, as from_chars reports them out of range.
TEST(ParseReal, MatchesFromCharsOnRandomItems) {
  // A fixed seed repeats the same items on every run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937_64 rng(20240611);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* digits = "0123456789";
  int mismatches = 0;
  // Stops after ten mismatches so that a broken parser does not flood the log.
  for (int n = 0; n < 300000 && mismatches < 10; ++n) {
    std::string mant;
    if (pick(0, 3) == 0) mant += '-';
    int before = pick(0, 20), after = pick(0, 20);
    // A mantissa needs at least one digit on either side of the point.
    if (before + after == 0) before = 1;
    for (int i = 0; i < before; ++i) mant += digits[pick(0, 9)];
    // With no digits after it the point is optional, which also yields items like "12.".
    bool point = after > 0 || pick(0, 1) == 0;
    if (point) mant += '.';
    for (int i = 0; i < after; ++i) mant += digits[pick(0, 9)];
    std::string exp;
    int form = pick(0, 4);  // 0 plain, 1-2 E, 3 D, 4 sign only
    if (form > 0) {
      // One exponent in eight comes from the wide range, which reaches overflow and underflow; the
      // rest stay within 40.
      int e = pick(0, 7) == 0 ? pick(-380, 380) : pick(-40, 40);
      // The sign-only form needs its sign even for a positive exponent: without it, "1.5" and 3
      // would run together as "1.53".
      char sign = e < 0 ? '-' : (form == 4 || pick(0, 1) == 0 ? '+' : '\0');
      if (sign != '\0') exp += sign;
      exp += std::to_string(std::abs(e));
    }
    // For mantissa "1.5", exponent 3 and form 4, the reference is "1.5e+3" and the item "1.5+3".
    std::string reference = mant + (form > 0 ? "e" + exp : "");
    std::string item = mant;
    if (form == 1) item += "E" + exp;
    if (form == 2) item += "e" + exp;
    if (form == 3) item += (pick(0, 1) ? "D" : "d") + exp;
    if (form == 4) item += exp;
    // Only the item gets the plus, since from_chars accepts no leading plus. A mantissa with a
    // minus is left alone, as "+-" is malformed.
    if (mant[0] != '-' && pick(0, 3) == 0) item = "+" + item;

    double want = 0;
    auto r = std::from_chars(reference.data(), reference.data() + reference.size(), want);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves want untouched when out of range, while strtod returns the infinity or
      // the tiny value or zero needed here.
      want = std::strtod(reference.c_str(), nullptr);
    } else {
      ASSERT_EQ(r.ec, std::errc()) << reference;
      // Makes sure the reference was read to its end, so that want stands for the whole text.
      ASSERT_EQ(r.ptr, reference.data() + reference.size()) << reference;
    }
    double got = 99;
    bool ok = parse_real(item, got);
    if (!ok || bits(got) != bits(want)) {
      ++mismatches;
      ADD_FAILURE() << item << ": got " << got << " (ok " << ok << "), want " << want;
    }
  }
}

}  // namespace
