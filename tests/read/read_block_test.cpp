// read_block: whole data blocks a buffer at a time, against the values and
// line numbers the lines were made from and against read_reals line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "read/data_lines.hpp"
#include "read/freeformat.hpp"
#include "run.hpp"
#include "source/source.hpp"
#include "support/each_kernel.hpp"
#include "support/test_support.hpp"

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

using pdos_test::for_each_kernel;

// How the items of a made block look.
enum class style {
  fixed,      // one width, fixed-point
  exponent,   // one width, 0.12345E+00
  alternate,  // two shapes line after line, fixed then exponent
  three,      // three shapes in turn: widths 11, 13 and 15
  ragged,     // widths 10 to 16 at random, signs, both forms
};

struct block {
  std::string text;
  std::vector<double> values;  // nt rows of nspin
};

std::string fixed_item(std::mt19937_64& rng, bool sign) {
  std::uniform_int_distribution<int> whole(0, 99), frac(0, 99999);
  std::string t = std::to_string(whole(rng) % (sign ? 100 : 10)) + ".";
  std::string f = std::to_string(frac(rng));
  t += std::string(5 - f.size(), '0') + f;
  if (sign && rng() % 3 == 0) t = "-" + t;
  return t;
}

std::string exponent_item(std::mt19937_64& rng, bool sign) {
  std::uniform_int_distribution<int> mant(0, 99999), expo(0, 12);
  std::string m = std::to_string(mant(rng));
  int e = expo(rng);
  std::string t = "0." + std::string(5 - m.size(), '0') + m + "E" + (rng() % 2 ? "-" : "+") +
                  (e < 10 ? "0" : "") + std::to_string(e);
  if (sign && rng() % 3 == 0) t = "-" + t;
  return t;
}

block make_block(style st, int nt, int nspin, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  block b;
  for (int i = 0; i < nt; ++i) {
    for (int j = 0; j < nspin; ++j) {
      std::string t;
      std::size_t width = 13;
      switch (st) {
        case style::fixed: t = fixed_item(rng, false); break;
        case style::exponent: t = exponent_item(rng, false); break;
        case style::alternate:
          t = i % 2 == 0 ? fixed_item(rng, false) : exponent_item(rng, false);
          break;
        case style::three:
          t = fixed_item(rng, false);
          width = 11 + 2 * static_cast<std::size_t>(i % 3);
          break;
        case style::ragged:
          t = rng() % 2 ? fixed_item(rng, true) : exponent_item(rng, true);
          width = 10 + rng() % 7;
          break;
      }
      double v = 0;
      std::from_chars(t.data(), t.data() + t.size(), v);
      b.values.push_back(v);
      b.text += std::string(width > t.size() ? width - t.size() : 1, ' ') + t;
    }
    b.text += '\n';
  }
  return b;
}

// Reads nt rows of nspin from s with read_block, at most chunk rows a call,
// checking the values (or that nothing was stored) and the line count after
// every call.
void expect_block_once(pdos::source& s, const block& b, int nt, int nspin, pdos::values v,
                       int chunk) {
  pdos::line_shape shape;
  std::vector<double> rows(static_cast<std::size_t>(chunk * nspin));
  int i = 0;
  while (i < nt) {
    std::fill(rows.begin(), rows.end(), -7.0);
    int got = pdos::read_block(s, shape, rows.data(), std::min(chunk, nt - i), nspin, v);
    ASSERT_GE(got, 1);
    ASSERT_LE(got, std::min(chunk, nt - i));
    for (int k = 0; k < got * nspin; ++k) {
      double want =
          v == pdos::values::store ? b.values[static_cast<std::size_t>(i * nspin + k)] : -7.0;
      ASSERT_EQ(bits(rows[static_cast<std::size_t>(k)]), bits(want))
          << "row " << i + k / nspin << " item " << k % nspin;
    }
    i += got;
    ASSERT_EQ(s.line_no, i);
  }
}

// expect_block_once with each kernel, each on a fresh source from make.
template <class Make>
void expect_block(Make make, const block& b, int nt, int nspin, pdos::values v, int chunk) {
  for_each_kernel([&] {
    pdos::source s;
    make(s);
    expect_block_once(s, b, nt, nspin, v, chunk);
    EXPECT_EQ(s.pos, s.end);
  });
}

struct block_case {
  style st;
  int nspin;
};

const block_case block_cases[] = {
    {style::fixed, 1},     {style::fixed, 2},     {style::fixed, 3},     {style::fixed, 4},
    {style::exponent, 1},  {style::exponent, 2},  {style::exponent, 3},  {style::exponent, 4},
    {style::alternate, 1}, {style::alternate, 2}, {style::alternate, 3}, {style::three, 1},
    {style::three, 2},     {style::three, 4},     {style::ragged, 1},    {style::ragged, 2},
    {style::ragged, 3},    {style::ragged, 4},
};

TEST(ReadBlock, ValuesAndLinesFromMemory) {
  const int nt = 3000;
  for (const block_case& c : block_cases) {
    block b = make_block(c.st, nt, c.nspin, 17 + static_cast<std::uint64_t>(c.nspin));
    for (pdos::values v : {pdos::values::store, pdos::values::check}) {
      for (int chunk : {1, 7, 256, nt}) {
        SCOPED_TRACE("style " + std::to_string(static_cast<int>(c.st)) + " nspin " +
                     std::to_string(c.nspin) + " chunk " + std::to_string(chunk) +
                     (v == pdos::values::store ? " store" : " check"));
        expect_block([&](pdos::source& s) { pdos::open_memory_source(s, b.text, "block"); }, b, nt,
                     c.nspin, v, chunk);
      }
    }
  }
}

// Through a descriptor with small buffers, so that the rows straddle the
// refills at every offset.
TEST(ReadBlock, ValuesAndLinesOverBufferBoundaries) {
  const int nt = 700;
  pdos_test::scratch_dir dir;
  for (const block_case& c : block_cases) {
    block b = make_block(c.st, nt, c.nspin, 31 + static_cast<std::uint64_t>(c.nspin));
    pdos_test::write_file(dir / "block.txt", b.text);
    for (std::size_t cap : {64, 65, 97, 128, 251, 4096}) {
      for (pdos::values v : {pdos::values::store, pdos::values::check}) {
        SCOPED_TRACE("style " + std::to_string(static_cast<int>(c.st)) + " nspin " +
                     std::to_string(c.nspin) + " buffer " + std::to_string(cap));
        int fd = -1;
        expect_block(
            [&](pdos::source& s) {
              if (fd >= 0) ::close(fd);
              fd = ::open((dir / "block.txt").c_str(), O_RDONLY);
              ASSERT_GE(fd, 0);
              pdos::open_fd_source(s, fd, "block.txt", cap);
            },
            b, nt, c.nspin, v, 256);
        ::close(fd);
      }
    }
  }
}

// What a read of the whole text gives: the diagnostic of the fatal read
// error, or "ok" with the rows read. by_block reads with read_block, else
// line by line with read_reals.
std::string read_all_once(const std::string& text, int nt, int nspin, pdos::values v, bool by_block,
                          std::vector<double>& got) {
  pdos::source s;
  pdos::open_memory_source(s, text, "PDOS file t.pdos");
  pdos::line_shape shape;
  got.assign(static_cast<std::size_t>(nt * nspin), -7.0);
  try {
    int i = 0;
    while (i < nt) {
      double* at = got.data() + i * nspin;
      if (by_block) {
        i += pdos::read_block(s, shape, at, nt - i, nspin, v);
      } else {
        pdos::read_reals(s, shape, at, nspin, v);
        ++i;
      }
    }
    return "ok at line " + std::to_string(s.line_no);
  } catch (const pdos::run_stop& stop) {
    return pdos::sum_diagnostic(stop);
  }
}

// read_all_once with each kernel: the same outcome and the same values
// with every one of them.
std::string read_all(const std::string& text, int nt, int nspin, pdos::values v, bool by_block,
                     std::vector<double>& got) {
  std::string first;
  bool have = false;
  for_each_kernel([&] {
    std::vector<double> values;
    std::string r = read_all_once(text, nt, nspin, v, by_block, values);
    if (!have) {
      first = r;
      got = values;
      have = true;
      return;
    }
    EXPECT_EQ(r, first);
    EXPECT_TRUE(values.size() == got.size() &&
                std::equal(values.begin(), values.end(), got.begin(),
                           [](double a, double b) { return bits(a) == bits(b); }));
  });
  return first;
}

// A malformed line within a block: the error names the same line and the
// same text as the line-by-line read, for every position of the line in
// the block.
TEST(ReadBlock, MalformedLineInTheMiddleNamesTheLineAndItsText) {
  struct defect {
    std::string item;
    std::string what;  // after "line N: "
  };
  const defect defects[] = {
      {"0.12a45", "expected a real number, found \"0.12a45\""},
      {"0..1234", "expected a real number, found \"0..1234\""},
      {"1.2.345", "expected a real number, found \"1.2.345\""},
      {"--0.123", "expected a real number, found \"--0.123\""},
      {"0.1234E", "expected a real number, found \"0.1234E\""},
      {"0.123E+", "expected a real number, found \"0.123E+\""},
      {"0.12/45", "expected a real number, found \"0.12/45\""},
      {"0.12345E+0x", "expected a real number, found \"0.12345E+0x\""},
  };
  const int nt = 60;
  for (style st : {style::fixed, style::exponent, style::alternate}) {
    for (int nspin = 1; nspin <= 4; ++nspin) {
      block b = make_block(st, nt, nspin, 5);
      for (const defect& d : defects) {
        for (int bad : {0, 1, 29, 58, 59}) {
          // Item nspin - 1 of line bad is replaced by the defect.
          std::size_t at = 0;
          for (int i = 0; i < bad; ++i) at = b.text.find('\n', at) + 1;
          std::size_t eol = b.text.find('\n', at);
          std::size_t item = b.text.find_last_of(' ', eol) + 1;
          std::string text = b.text.substr(0, item) + d.item + b.text.substr(eol);
          for (pdos::values v : {pdos::values::store, pdos::values::check}) {
            std::vector<double> by_block, by_line;
            std::string want = "pdos-sum: fatal read error: PDOS file t.pdos, line " +
                               std::to_string(bad + 1) + ": " + d.what;
            EXPECT_EQ(read_all(text, nt, nspin, v, true, by_block), want) << text.substr(at, 80);
            EXPECT_EQ(read_all(text, nt, nspin, v, false, by_line), want);
            // The rows before the bad line are the same both ways.
            for (std::size_t k = 0; k < static_cast<std::size_t>(bad * nspin); ++k) {
              ASSERT_EQ(bits(by_block[k]), bits(by_line[k])) << "item " << k;
            }
          }
        }
      }
    }
  }
}

// Lines that the block path must leave to the general reader, in the middle
// of a block: the rows come out as read line by line, with the same values
// and the same line count.
TEST(ReadBlock, LinesOfOtherFormsInTheMiddleReadAsLineByLine) {
  const std::string others[] = {
      "   0.10000,   0.20000",        // a comma between the items
      "   0.10000\t   0.20000",       // a tab
      "   0.10000   0.20000   junk",  // more items than asked for, not checked
      "   0.10000   0.20000\r",       // a carriage return before the line end
      "   1.5D+02   0.20000",         // a D exponent
      "   1.5e-3   0.2E2",            // lower case, no point in the mantissa
      "   0.10000",                   // the row goes on on the next line
      "          0.20000",
      "",  // an empty line before a row
      "   0.10000   0.20000",
      "   0.123456789012345678901   0.20000",  // more digits than the window
      "   +0.1000   -0.2000",
      "   1e400   0.2",  // beyond the range: a library conversion
  };
  block b = make_block(style::fixed, 40, 2, 9);
  std::string middle;
  for (const std::string& o : others) middle += o + "\n";
  std::size_t at = 0;
  for (int i = 0; i < 20; ++i) at = b.text.find('\n', at) + 1;
  std::string text = b.text.substr(0, at) + middle + b.text.substr(at);
  const int nt = 40 + 11;  // the split row and the empty line: 13 lines, 11 rows
  for (pdos::values v : {pdos::values::store, pdos::values::check}) {
    std::vector<double> by_block, by_line;
    std::string line_result = read_all(text, nt, 2, v, false, by_line);
    EXPECT_EQ(read_all(text, nt, 2, v, true, by_block), line_result);
    EXPECT_EQ(line_result, "ok at line 53");
    for (std::size_t k = 0; k < by_line.size(); ++k) {
      ASSERT_EQ(bits(by_block[k]), bits(by_line[k])) << "item " << k;
    }
  }
}

// A minus in the only blank between two items joins them into one item,
// which is no number: a line of the shape of the lines before but for
// that byte is an error at that line, as read line by line, for every
// place of the line in the run and every item that is joined.
TEST(ReadBlock, MinusInTheOnlyBlankBetweenItemsIsAnError) {
  const std::string items[] = {"1.23456", "0.12345E-01"};
  for (const std::string& item : items) {
    for (int nspin = 2; nspin <= 4; ++nspin) {
      std::string line;
      for (int k = 0; k < nspin; ++k) line += " " + item;
      const int nt = 9;
      for (int bad = 0; bad < nt; ++bad) {
        for (int joined = 1; joined < nspin; ++joined) {
          std::string text;
          for (int i = 0; i < nt; ++i) {
            std::string l = line;
            if (i == bad) l[static_cast<std::size_t>(joined) * (item.size() + 1)] = '-';
            text += l + "\n";
          }
          for (pdos::values v : {pdos::values::store, pdos::values::check}) {
            std::vector<double> by_block, by_line;
            std::string want = read_all(text, nt, nspin, v, false, by_line);
            EXPECT_EQ(want.rfind("pdos-sum: fatal read error: PDOS file t.pdos, line " +
                                     std::to_string(bad + 1) + ": expected a real number",
                                 0),
                      0u)
                << want;
            EXPECT_EQ(read_all(text, nt, nspin, v, true, by_block), want) << text;
          }
        }
      }
    }
  }
}

TEST(ReadBlock, EndOfInputWithinTheBlockIsFatalAtTheSameLine) {
  for (int nspin = 1; nspin <= 4; ++nspin) {
    block b = make_block(style::fixed, 50, nspin, 3);
    for (pdos::values v : {pdos::values::store, pdos::values::check}) {
      std::vector<double> by_block, by_line;
      std::string want = read_all(b.text, 51, nspin, v, false, by_line);
      EXPECT_EQ(
          want.rfind("pdos-sum: fatal read error: PDOS file t.pdos, line 51: end of input", 0), 0u)
          << want;
      EXPECT_EQ(read_all(b.text, 51, nspin, v, true, by_block), want);
    }
  }
}

TEST(ReadBlock, NothingAskedReadsNothing) {
  block b = make_block(style::fixed, 5, 2, 3);
  pdos::source s;
  pdos::open_memory_source(s, b.text, "block");
  pdos::line_shape shape;
  double row[2] = {-7, -7};
  EXPECT_EQ(pdos::read_block(s, shape, row, 0, 2, pdos::values::store), 0);
  EXPECT_EQ(s.pos, 0u);
  EXPECT_EQ(s.line_no, 0);
  // With no values a row still takes one line.
  EXPECT_EQ(pdos::read_block(s, shape, row, 3, 0, pdos::values::store), 1);
  EXPECT_EQ(s.line_no, 1);
  EXPECT_EQ(row[0], -7);
}

}  // namespace
