// The fast paths of the number reader against the library conversion: the
// exact decimal path of parse_real against std::from_chars, bit for bit, and
// the data-line reader against item-by-item conversion of the same text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "read/freeformat.hpp"
#include "read/numbers.hpp"
#include "read/swar.hpp"
#include "run.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// What std::from_chars makes of a real item: the plus sign of the mantissa
// dropped, a D exponent or a sign-only exponent written with an E.
double reference(const std::string& item) {
  std::string t;
  std::size_t i = 0;
  if (item[0] == '+') {
    i = 1;
  } else if (item[0] == '-') {
    t = "-";
    i = 1;
  }
  bool exponent = false;
  for (; i < item.size(); ++i) {
    char c = item[i];
    if (!exponent && (c == 'e' || c == 'E' || c == 'd' || c == 'D')) {
      t += 'e';
      exponent = true;
    } else if (!exponent && (c == '+' || c == '-')) {
      t += 'e';
      t += c;
      exponent = true;
    } else {
      t += c;
    }
  }
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << item << " as " << t;
  return v;
}

struct decimal_maker {
  std::mt19937_64 rng;
  explicit decimal_maker(std::uint64_t seed) : rng(seed) {}
  int upto(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n + 1)); }

  // A random plain decimal of 1 to 20 digits with a random point, sign and
  // exponent form; power receives the decimal exponent of the last digit.
  std::string make(int& ndigits, std::uint64_t& value, int& power) {
    std::string s;
    int sign = upto(3);
    if (sign == 1) s += '-';
    if (sign == 2) s += '+';
    ndigits = 1 + (upto(7) == 0 ? upto(19) : upto(16));
    int point = upto(ndigits + 1) - 1;  // -1: no point
    value = 0;
    int frac = 0;
    for (int k = 0; k < ndigits; ++k) {
      if (k == point) s += '.';
      int d = static_cast<int>(rng() % 10);
      if (k == 0 && upto(3) == 0) d = 0;  // leading zeros now and then
      s += static_cast<char>('0' + d);
      value = value * 10 + static_cast<std::uint64_t>(d);
      if (point >= 0 && k >= point) ++frac;
    }
    if (point == ndigits) s += '.';
    int exp = 0;
    int form = upto(5);
    if (form >= 1) {
      exp = upto(50) - 25;
      static const char* const letters[] = {"E", "e", "D", "d", ""};
      const char* letter = letters[form - 1];
      s += letter;
      if (exp < 0) {
        s += '-';
      } else if (*letter == '\0' || upto(1) == 0) {
        s += '+';
      }
      if (upto(4) == 0) s += '0';
      s += std::to_string(exp < 0 ? -exp : exp);
    }
    power = exp - frac;
    return s;
  }
};

TEST(FastDecimal, SameBitsAsFromCharsOnRandomDecimals) {
  decimal_maker m(20240601);
  const int n = 3000000;
  int exact_cases = 0;
  for (int i = 0; i < n; ++i) {
    int ndigits = 0;
    int power = 0;
    std::uint64_t value = 0;
    std::string s = m.make(ndigits, value, power);
    const char* b = s.data();
    const char* e = b + s.size();
    double want = reference(s);
    double got = 0;
    ASSERT_EQ(pdos::scan_decimal<true>(b, e, got), e) << s;
    ASSERT_EQ(bits(got), bits(want)) << s;
    double parsed = 0;
    ASSERT_TRUE(pdos::parse_real(b, e, parsed)) << s;
    ASSERT_EQ(bits(parsed), bits(want)) << s;
    if (ndigits <= 19 && value <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
      ++exact_cases;
    }
  }
  // Most of the values must have gone the exact way, or the test proves little.
  EXPECT_GT(exact_cases, n / 2);
}

TEST(FastDecimal, SameBitsAsFromCharsOnFixedPointValues) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  char buf[64];
  for (int i = 0; i < 1000000; ++i) {
    double x = u(rng);
    int places = static_cast<int>(rng() % 9);
    std::snprintf(buf, sizeof buf, "%.*f", places, i % 5 == 0 ? -x : x);
    std::string s = buf;
    double got = 0;
    ASSERT_TRUE(pdos::parse_real(s.data(), s.data() + s.size(), got)) << s;
    ASSERT_EQ(bits(got), bits(reference(s))) << s;
  }
}

TEST(FastDecimal, EdgesOfTheExactRange) {
  const char* const cases[] = {
      "9007199254740992",
      "9007199254740993",
      "9007199254740991e22",
      "9007199254740993e-22",
      "1e22",
      "1e23",
      "1e-22",
      "1e-23",
      "4.5e-22",
      "1234567890123456789",
      "12345678901234567890",
      "1.234567890123456789",
      "0.1",
      "0.3",
      "-0.0",
      "+0.0",
      "0e-400",
      "0.000000000000000000001",
      "99999999.99999999",
      "2.2250738585072011e-308",
      "123456.78901234567D+05",
      "5.-3",
      "7.25+22",
      "0000000000000000000000001.5",
  };
  for (const char* c : cases) {
    std::string s = c;
    double got = 0;
    ASSERT_TRUE(pdos::parse_real(s.data(), s.data() + s.size(), got)) << s;
    EXPECT_EQ(bits(got), bits(reference(s))) << s;
  }
}

// Data lines: the values read with read_reals against item-by-item library
// conversion, and the line count and position after every record.
struct record {
  std::string text;
  std::vector<double> values;  // the first count items
  int lines = 0;
  bool valid = true;
};

struct line_maker {
  std::mt19937_64 rng;
  decimal_maker numbers;
  explicit line_maker(std::uint64_t seed) : rng(seed), numbers(seed + 1) {}
  int upto(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n + 1)); }

  std::string valid_item() {
    static const char* const words[] = {"Inf", "-infinity", "NaN", "+inf"};
    static const char* const fixed_like[] = {"%.5f", "%.5E", "%.3f", "%.8e", "%#.0f", "%.1f"};
    int kind = upto(20);
    if (kind == 0) return words[upto(3)];
    char buf[64];
    if (kind <= 12) {
      double x = static_cast<double>(rng() % 100000000) / 1000.0;
      std::snprintf(buf, sizeof buf, fixed_like[upto(5)], upto(9) == 0 ? -x : x);
      return buf;
    }
    int nd = 0;
    int power = 0;
    std::uint64_t value = 0;
    return numbers.make(nd, value, power);
  }

  std::string invalid_item() {
    static const char* const bad[] = {
        "1.2.3",  ".",        "+",       "1e",       "1e+",     "1.5x",   "--1",  "1-",
        "E5",     "1e5e2",    "1.2e3.4", "-.",       "1+-5",    "0x10",   "1.5.", "5/3",
        "1e5+",   "..5",      "+-1",     "1d",       "1.5E",    "2.5e-",  "+.E5", "1.5E+-3",
        "1.5EE3", "0.5E+0.1", "-1.0-",   "1.0E+3-2", "2E3.4E5", "3D1.5d2"};
    constexpr int n = static_cast<int>(sizeof bad / sizeof bad[0]);
    return bad[upto(n - 1)];
  }

  std::string gap() {
    std::string g(static_cast<std::size_t>(1 + upto(7)), ' ');
    if (upto(15) == 0) g[0] = '\t';
    return g;
  }

  // One record: count items over one or two lines, extra items after them,
  // now and then an empty line first; with bad set, one item is malformed.
  record make(int count, bool bad) {
    record r;
    int split = upto(6) == 0 ? 1 + upto(count - 1) : count;
    int bad_at = bad ? upto(count - 1) : -1;
    if (upto(20) == 0) {
      r.text += "   \n";
      ++r.lines;
    }
    r.text += std::string(static_cast<std::size_t>(upto(8)), ' ');
    for (int i = 0; i < count; ++i) {
      if (i == split) {
        r.text += "\n";
        ++r.lines;
      } else if (i > 0) {
        r.text += gap();
      }
      std::string item = i == bad_at ? invalid_item() : valid_item();
      if (i != bad_at) {
        double v = 0;
        EXPECT_TRUE(pdos::parse_real_library(item.data(), item.data() + item.size(), v)) << item;
        r.values.push_back(v);
      }
      r.text += item;
    }
    // Items after the last one are discarded unread, malformed or not.
    if (upto(4) == 0) r.text += gap() + (upto(1) == 0 ? valid_item() : invalid_item());
    r.text += "\n";
    ++r.lines;
    r.valid = !bad;
    return r;
  }
};

void expect_records(pdos::source& s, const std::vector<record>& records, int count) {
  pdos::line_shape shape;
  std::int64_t lines = 0;
  double row[4];
  for (const record& r : records) {
    pdos::read_reals(s, shape, row, count, pdos::values::store);
    for (int j = 0; j < count; ++j) {
      ASSERT_EQ(bits(row[j]), bits(r.values[static_cast<std::size_t>(j)])) << r.text;
    }
    lines += r.lines;
    ASSERT_EQ(s.line_no, lines) << r.text;
  }
}

TEST(FastLines, ValuesAndLinesAsReadItemByItem) {
  for (int count = 1; count <= 4; ++count) {
    line_maker m(100 + static_cast<std::uint64_t>(count));
    std::vector<record> records;
    std::string text;
    for (int i = 0; i < 60000; ++i) {
      records.push_back(m.make(count, false));
      text += records.back().text;
    }
    pdos::source s;
    pdos::open_memory_source(s, text, "lines");
    expect_records(s, records, count);
    EXPECT_EQ(s.pos, s.end);

    // The same through a descriptor with a small buffer, so that lines
    // straddle the refills.
    pdos_test::scratch_dir dir;
    pdos_test::write_file(dir / "lines.txt", text);
    int fd = ::open((dir / "lines.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    pdos::source f;
    pdos::open_fd_source(f, fd, "lines.txt", 97);
    expect_records(f, records, count);
    ::close(fd);
  }
}

TEST(FastLines, ChecksWithoutConvertingAcceptTheSameLines) {
  line_maker m(5);
  std::vector<record> records;
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    records.push_back(m.make(2, false));
    text += records.back().text;
  }
  pdos::source s;
  pdos::open_memory_source(s, text, "lines");
  pdos::line_shape shape;
  double row[4] = {};
  std::int64_t lines = 0;
  for (const record& r : records) {
    pdos::read_reals(s, shape, row, 2, pdos::values::check);
    lines += r.lines;
    ASSERT_EQ(s.line_no, lines) << r.text;
  }
}

TEST(FastLines, MalformedItemIsFatalWhetherConvertedOrNot) {
  line_maker m(9);
  // Enough valid lines after the record that the fast path sees a full buffer.
  const std::string after(64, '\n');
  for (int i = 0; i < 20000; ++i) {
    int count = 1 + i % 4;
    record r = m.make(count, true);
    std::string text = r.text + after;
    for (pdos::values v : {pdos::values::store, pdos::values::check}) {
      pdos::source s;
      pdos::line_shape shape;
      pdos::open_memory_source(s, text, "lines");
      double row[4];
      EXPECT_THROW(pdos::read_reals(s, shape, row, count, v), pdos::run_stop) << r.text;
    }
  }
}

// Data lines of a few shapes, in runs and alternating, now and then with one
// byte changed, added or dropped: the shape the reader keeps from one line
// is right for the next line, or wrong for it in one byte. Each line is also
// read alone from a source too short for the line fast path, the reference;
// values, line counts and errors must be the same.
struct shaped_line {
  std::string text;
  int lines = 1;
  int count = 2;
  bool ok = true;
  std::vector<double> values;
  std::string diagnostic;  // of the reference, with its line number as @
  int error_line = 0;      // that line number
};

struct shape_maker {
  std::mt19937_64 rng;
  explicit shape_maker(std::uint64_t seed) : rng(seed) {}
  int upto(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n + 1)); }

  struct pattern {
    const char* text;  // d: a digit, z: 0 or 1, s: a sign
    int count;
  };

  // Exponent forms the pair conversion takes and ones it leaves to the
  // item-by-item path (mantissas of different point places, of nine digits,
  // three-digit exponents), with and without leading signs, and fixed-point
  // lines between them.
  static constexpr std::array<pattern, 18> patterns{{
      {"  0.dddddEszd  0.dddddEszd", 2},
      {"  d.dddddEszd  d.dddddEszd", 2},
      {" sd.dddde+zd sd.dddde-zd", 2},
      {"  d.ddDsd  ddd.ddDsz", 2},
      {"  d.dddEszd  dd.ddEszd", 2},
      {" dddddddd.dEszd  d.dEszd", 2},
      {"  d.dEszdd  d.dEsd", 2},
      {"  .dddEszd  ddd.Esd", 2},
      {"  0.dddddEzd  0.dddddEszd", 2},
      {" 0.dddEszd 0.dddEszd 0.dddEsd", 2},
      {"  0.dddddEszd", 1},
      {" 0.ddEsd 0.ddEszd 0.ddEsd", 3},
      {"      ddd.ddddd      d.ddddd", 2},
      {"      dd.ddddd      d.ddddd", 2},
      {"  d.ddd  dd.dd  ddddddd.", 2},
      {" .ddddddd d.d", 2},
      {"   d.ddddd   d.ddddd   d.ddddd", 3},
      {"  sd.dddddEszd  sd.dddddEszd", 2},
  }};

  std::string fill(const char* pat) {
    std::string out;
    for (const char* c = pat; *c != '\0'; ++c) {
      if (*c == 'd') {
        out += static_cast<char>('0' + upto(9));
      } else if (*c == 'z') {
        out += static_cast<char>('0' + upto(1));
      } else if (*c == 's') {
        out += upto(1) == 0 ? '+' : '-';
      } else {
        out += *c;
      }
    }
    return out;
  }

  // One byte of the line changed, or one added or dropped.
  void mutate(std::string& line) {
    static const char bytes[] = " .eEdD+-x,\t0/\r5:";
    char c = bytes[upto(static_cast<int>(sizeof bytes) - 2)];
    if (upto(3) == 0) c = static_cast<char>(1 + upto(254));  // any byte
    if (c == '\n') c = ' ';
    auto at = static_cast<std::size_t>(upto(static_cast<int>(line.size()) - 1));
    int how = upto(2);
    if (how == 0) {
      line[at] = c;
    } else if (how == 1) {
      line.insert(at, 1, c);
    } else {
      line.erase(at, 1);
    }
  }
};

// Reads the record alone, from a source too short for the line fast path.
// False when it does not hold its items, so they would go on on the next
// line.
bool read_alone(shaped_line& l) {
  auto bytes = std::make_unique<char[]>(l.text.size());
  std::copy(l.text.begin(), l.text.end(), bytes.get());
  pdos::source s;
  pdos::open_memory_source(s, std::string_view(bytes.get(), l.text.size()), "PDOS file t.pdos");
  pdos::line_shape shape;
  std::array<double, 4> row{};
  try {
    pdos::read_reals(s, shape, row.data(), l.count, pdos::values::store);
  } catch (const pdos::run_stop& stop) {
    if (pdos::sum_diagnostic(stop).find("end of input") != std::string::npos) return false;
    l.ok = false;
    // The line number, counted from the start of the record, as @.
    l.diagnostic = pdos::sum_diagnostic(stop);
    std::size_t at = l.diagnostic.find(", line ");
    EXPECT_NE(at, std::string::npos) << pdos::sum_diagnostic(stop);
    std::size_t digits = l.diagnostic.find(':', at) - at - 7;
    l.error_line = std::stoi(l.diagnostic.substr(at + 7, digits));
    l.diagnostic.replace(at + 7, digits, "@");
    return true;
  }
  EXPECT_EQ(s.line_no, l.lines) << l.text;
  EXPECT_EQ(s.pos, s.end) << l.text;
  l.values.assign(row.begin(), row.begin() + l.count);
  return true;
}

std::vector<shaped_line> shaped_lines(std::uint64_t seed, int n) {
  shape_maker m(seed);
  std::vector<shaped_line> out;
  std::size_t shape = 0;
  while (static_cast<int>(out.size()) < n) {
    // Runs of one shape, or a new shape for every line.
    if (m.upto(3) == 0) shape = static_cast<std::size_t>(m.upto(m.patterns.size() - 1));
    shaped_line l;
    l.text = m.fill(m.patterns[shape].text);
    l.count = m.patterns[shape].count;
    // Now and then more or fewer items than the line holds: with more, the
    // record goes on on a second line.
    if (m.upto(7) == 0) l.count = std::clamp(l.count + m.upto(2) - 1, 1, 4);
    if (m.upto(5) == 0) m.mutate(l.text);
    l.text += '\n';
    if (!read_alone(l)) {
      l.text += m.fill(m.patterns[shape].text) + '\n';
      l.lines = 2;
      if (!read_alone(l)) continue;
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Reads the lines in turn from s; a line that is an error is read from a new
// source over the same text that goes on from it with the state of s.
void expect_shaped_lines(pdos::source& s, std::string_view text,
                         const std::vector<shaped_line>& lines, bool convert) {
  pdos::line_shape shape;
  pdos::values v = convert ? pdos::values::store : pdos::values::check;
  std::int64_t line_no = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const shaped_line& l = lines[k];
    std::array<double, 4> row{-7, -7, -7, -7};
    if (!l.ok) {
      pdos::source t;
      pdos::open_memory_source(t, text, "PDOS file t.pdos");
      t.pos = at;
      t.line_no = line_no;
      pdos::line_shape t_shape = shape;
      try {
        pdos::read_reals(t, t_shape, row.data(), l.count, v);
        ADD_FAILURE() << "line " << k << " read: " << l.text;
        return;
      } catch (const pdos::run_stop& stop) {
        std::string want = l.diagnostic;
        want.replace(want.find('@'), 1, std::to_string(line_no + l.error_line));
        ASSERT_EQ(pdos::sum_diagnostic(stop), want) << l.text;
      }
    } else {
      if (!s.provider) {  // a memory source: the bytes stay where they are
        ASSERT_EQ(s.pos, at) << "line " << k;
      }
      pdos::read_reals(s, shape, row.data(), l.count, v);
      for (int j = 0; j < l.count; ++j) {
        double want = convert ? l.values[static_cast<std::size_t>(j)] : -7;
        ASSERT_EQ(bits(row[static_cast<std::size_t>(j)]), bits(want))
            << "line " << k << ": " << l.text;
      }
      ASSERT_EQ(s.line_no, line_no + l.lines) << l.text;
    }
    at += l.text.size();
    line_no += l.lines;
    if (!l.ok) {
      // The stream itself goes on after the line.
      s.pos = at;
      s.line_no = line_no;
    }
  }
}

TEST(FastLines, KeptLineShapeRightOrWrongForTheNextLine) {
  std::vector<shaped_line> lines = shaped_lines(31, 200000);
  std::string text;
  int errors = 0;
  for (const shaped_line& l : lines) {
    text += l.text;
    errors += l.ok ? 0 : 1;
  }
  // Enough of both kinds that the test proves something.
  EXPECT_GT(errors, 1000);
  EXPECT_GT(static_cast<int>(lines.size()) - errors, 150000);
  for (bool convert : {true, false}) {
    pdos::source s;
    pdos::open_memory_source(s, text, "PDOS file t.pdos");
    expect_shaped_lines(s, text, lines, convert);
  }

  // Only the lines that are no error, through descriptors: a buffer smaller
  // than some of the line runs, so lines straddle the refills.
  std::vector<shaped_line> good;
  std::string good_text;
  for (const shaped_line& l : lines) {
    if (l.ok) {
      good.push_back(l);
      good_text += l.text;
    }
  }
  pdos_test::scratch_dir dir;
  pdos_test::write_file(dir / "lines.txt", good_text);
  for (std::size_t cap : {std::size_t{97}, std::size_t{4096}}) {
    for (bool convert : {true, false}) {
      int fd = ::open((dir / "lines.txt").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      pdos::source f;
      pdos::open_fd_source(f, fd, "PDOS file t.pdos", cap);
      expect_shaped_lines(f, good_text, good, convert);
      ::close(fd);
    }
  }
}

}  // namespace
