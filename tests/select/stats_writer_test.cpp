// The field writers of the stats rows: CSV quoting, JSON strings, names
// made valid UTF-8, and numbers that read back as the same double.
#include "select/stats_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace pdos {
namespace {

TEST(StatsWriter, TextFieldsInCsvAndJson) {
  struct c {
    const char* text;
    const char* csv;
    const char* json;
  } cases[] = {
      {"Fe:3d", "Fe:3d", "\"Fe:3d\""},
      {"1-4,7:d", "\"1-4,7:d\"", "\"1-4,7:d\""},
      {"say \"d\"", "\"say \"\"d\"\"\"", "\"say \\\"d\\\"\""},
      {" pad", "\" pad\"", "\" pad\""},
      {"two\nlines\r", "\"two\nlines\r\"", "\"two\\u000alines\\u000d\""},
      {"tab\t\\", "tab\t\\", "\"tab\\u0009\\\\\""},
      {"", "", "\"\""},
  };
  for (const c& x : cases) {
    std::string csv, json;
    append_csv_text(csv, x.text);
    append_json_text(json, x.text);
    EXPECT_EQ(csv, x.csv) << x.text;
    EXPECT_EQ(json, x.json) << x.text;
  }
}

TEST(StatsWriter, NamesBecomeValidUtf8) {
  struct c {
    std::string bytes, want;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // été
      {"\xE2\x80\x93", "\xE2\x80\x93"},            // en dash
      {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},    // four bytes
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // never a byte of UTF-8
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80",                                       // above U+10FFFF
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const c& x : cases) EXPECT_EQ(utf8_text(x.bytes), x.want) << x.bytes;
}

TEST(StatsWriter, NumbersReadBackExactly) {
  for (double v : {0.0, -0.0, 1.0, 0.1, -2.5e-300, 4.9e-324, 1.7976931348623157e308,
                   11.162498499999998, 1.0 / 3.0}) {
    std::string out;
    append_number(out, v);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
    EXPECT_EQ(std::signbit(std::strtod(out.c_str(), nullptr)), std::signbit(v)) << out;
  }
  std::string s;
  append_number(s, 0.1);
  EXPECT_EQ(s, "0.1");  // the shortest form, not 17 digits
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [v, text] : {std::pair{nan, "nan"}, {inf, "inf"}, {-inf, "-inf"}}) {
    std::string out;
    append_number(out, v);
    EXPECT_EQ(out, text);
  }
  // JSON has no such numbers: they are null there.
  stats_row row{"c", "up", {1, inf, nan, 0, 0, 0, 0}, nan};
  std::string json;
  append_json_members(json, row);
  EXPECT_EQ(json,
            "\"curve\": \"c\", \"spin\": \"up\", \"states\": 1, \"filled\": null, \"filling\": "
            "null, \"centre\": 0, \"width\": 0, \"skewness\": 0, \"kurtosis\": 0, "
            "\"polarization\": null");
  std::string csv;
  append_csv_fields(csv, row);
  EXPECT_EQ(csv, "c,up,1,inf,nan,0,0,0,0,nan");
}

}  // namespace
}  // namespace pdos
