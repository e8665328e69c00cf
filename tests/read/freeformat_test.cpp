#include "read/freeformat.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/stop.hpp"
#include "run.hpp"
#include "support/test_support.hpp"

namespace {

// A pipe whose write end is fed by a thread in chunks of a given size, so the
// reader sees short reads; the read end is closed with the object.
struct piped {
  int fd = -1;
  std::thread writer;
  piped(std::string bytes, std::size_t chunk) {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    fd = p[0];
    writer = std::thread([w = p[1], bytes = std::move(bytes), chunk] {
      for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        std::size_t n = std::min(chunk, bytes.size() - at);
        if (::write(w, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      ::close(w);
    });
  }
  // The inputs are smaller than a pipe holds, so the writer never blocks and
  // ends before the read end closes.
  ~piped() {
    writer.join();
    ::close(fd);
  }
  piped(const piped&) = delete;
  piped& operator=(const piped&) = delete;
};

std::string real_text(double v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// Runs a script of reads over s and returns what each read gave, one word per
// read, each followed by @line_no. The words of a script:
//   tW / TW  text of width W with / without recovery  -> 'text' or err<as typed>
//   i / I    integer                                  -> i:value or err
//   r / R    real                                     -> r:value or err
//   nK / cK  read_reals of K values, converted / only checked -> n:v,v / c
//   s        skip_line                                -> s or s:end
// A fatal read error ends the transcript with fatal@<line quoted>; the
// diagnostic must name the source.
std::string transcript(pdos::source& s, const std::string& script) {
  pdos::line_shape shape;
  std::istringstream ops(script);
  std::string op, out;
  auto add = [&out](const std::string& w) { out += (out.empty() ? "" : " ") + w; };
  try {
    while (ops >> op) {
      char k = op[0];
      pdos::on_error recover =
          k >= 'a' && k <= 'z' ? pdos::on_error::recover : pdos::on_error::fatal;
      int arg = op.size() > 1 ? std::stoi(op.substr(1)) : 0;
      std::string w;
      if (k == 't' || k == 'T') {
        std::string field(static_cast<std::size_t>(arg), '#');
        std::string typed = "unset";
        auto r = pdos::read_text(s, field.data(), field.size(), recover, &typed);
        w = r == pdos::read_result::ok ? "'" + field + "'" : "err<" + typed + ">";
      } else if (k == 'i' || k == 'I') {
        std::int32_t v = -7;
        auto r = pdos::read_int(s, v, recover);
        w = r == pdos::read_result::ok ? "i:" + std::to_string(v) : "err";
      } else if (k == 'r' || k == 'R') {
        double v = -7;
        auto r = pdos::read_real(s, v, recover);
        w = r == pdos::read_result::ok ? "r:" + real_text(v) : "err";
      } else if (k == 'n' || k == 'c') {
        std::array<double, 4> v{-7, -7, -7, -7};
        pdos::read_reals(s, shape, v.data(), arg,
                         k == 'n' ? pdos::values::store : pdos::values::check);
        w = std::string(1, k);
        if (k == 'n') {
          for (int i = 0; i < arg; ++i) w += (i == 0 ? ":" : ",") + real_text(v[i]);
        } else if (v[0] != -7) {
          w += ":stored";  // an unconverted read must leave its targets alone
        }
      } else if (k == 's') {
        w = pdos::skip_line(s) ? "s" : "s:end";
      } else {
        ADD_FAILURE() << "bad script word " << op;
        return out;
      }
      add(w + "@" + std::to_string(s.line_no));
    }
  } catch (const pdos::run_stop& stop) {
    EXPECT_EQ(stop.status, 2);
    std::string head = "pdos-sum: fatal read error: " + s.name + ", line ";
    EXPECT_EQ(pdos::sum_diagnostic(stop).rfind(head, 0), 0u) << pdos::sum_diagnostic(stop);
    std::size_t at = head.size(), end = pdos::sum_diagnostic(stop).find(':', at);
    add("fatal@" + pdos::sum_diagnostic(stop).substr(at, end - at));
  }
  return out;
}

// A copy of the bytes in a block of exactly their size, with no terminator
// after them, so a read past the end shows under the address sanitizer.
struct exact_bytes {
  std::unique_ptr<char[]> b;
  std::size_t n;
  explicit exact_bytes(const std::string& s) : b(std::make_unique<char[]>(s.size())), n(s.size()) {
    std::copy(s.begin(), s.end(), b.get());
  }
  std::string_view view() const { return {b.get(), n}; }
};

struct script_case {
  const char* input;
  const char* script;
  const char* want;
};

// The kinds of source a free-format read meets in the tool.
enum class kind { memory, console_pipe, small_pipe };

std::string run_over(kind k, const std::string& input, const std::string& script) {
  pdos::source s;
  if (k == kind::memory) {
    exact_bytes bytes(input);
    pdos::open_memory_source(s, bytes.view(), "PDOS file t.pdos");
    return transcript(s, script);
  }
  // A buffer smaller than most lines here, fed three bytes at a time: items
  // and line ends fall across refills.
  bool small = k == kind::small_pipe;
  piped p(input, small ? 3 : input.size() + 1);
  pdos::open_fd_source(s, p.fd, "standard input", small ? 24 : pdos::console_buffer_size);
  return transcript(s, script);
}

// Every case runs over the memory source and two descriptor sources; a case
// without a line end also runs as a piece of a text field (fixed line 77).
void check_cases(const std::vector<script_case>& cases) {
  for (const auto& c : cases) {
    for (kind k : {kind::memory, kind::console_pipe, kind::small_pipe}) {
      EXPECT_EQ(run_over(k, c.input, c.script), c.want)
          << "input \"" << c.input << "\" script \"" << c.script << "\" source " << int(k);
    }
    std::string in = c.input;
    if (in.find('\n') == std::string::npos) {
      pdos::source piece;
      exact_bytes bytes(in);
      pdos::open_memory_source(piece, bytes.view(), "atom answer", 77);
      // A piece quotes the line it stands for.
      std::string want = c.want;
      for (std::size_t at = want.find("fatal@"); at != std::string::npos;
           at = want.find("fatal@", at + 1)) {
        std::size_t digits = want.find_first_not_of("0123456789", at + 6);
        want.replace(at + 6, (digits == std::string::npos ? want.size() : digits) - at - 6, "77");
      }
      EXPECT_EQ(transcript(piece, c.script), want) << "piece \"" << c.input << "\"";
    }
  }
}

// Rules 1, 2 and 6: start at a line, skip blanks and empty lines, separators,
// the rest of the line discarded, reads that go on over following lines.
TEST(FreeFormat, LinesBlanksAndSeparators) {
  check_cases({
      {"5", "i", "i:5@1"},
      {"   42   ", "i", "i:42@1"},
      {"\n\n   \n  7\n8\n", "i i", "i:7@4 i:8@5"},
      {"1 2 3\n4\n", "i i", "i:1@1 i:4@2"},
      {"\t\t9\t10", "i", "i:9@1"},
      {"1.5\t2.5\n", "n2", "n:1.5,2.5@1"},
      {"1.5 , 2.5", "n2", "n:1.5,2.5@1"},
      {"1.5,2.5,3.5", "n2", "n:1.5,2.5@1"},
      {"1.5 2.5 3.5\n4.5\n", "n2 r", "n:1.5,2.5@1 r:4.5@2"},
      {"abc def", "t3", "'abc'@1"},
      {"abc,def", "t5", "'abc  '@1"},
      {"abc\tdef", "t5", "'abc  '@1"},
      {"a;b", "t5", "'a;b  '@1"},
      // A slash ends an unquoted text item, unless the item begins with one.
      {"dir/name rest", "t10", "'dir       '@1"},
      {"/abs/path/f.pdos x", "t20", "'/abs/path/f.pdos    '@1"},
      {"/abs/p,q", "t10", "'/abs/p    '@1"},
      {"/", "t2", "'/ '@1"},
      // In a text item an asterisk is an ordinary character.
      {"3*abc", "t6", "'3*abc '@1"},
  });
}

// Rules 3 and 4: quoted items, doubled quotes, continuation, cut and pad.
TEST(FreeFormat, TextItems) {
  check_cases({
      {"'a b,c/d'", "t10", "'a b,c/d   '@1"},
      {"\"a b\" rest", "t4", "'a b '@1"},
      {"'it''s'", "t5", "'it's '@1"},
      {"\"say \"\"hi\"\"\"", "t10", "'say \"hi\"  '@1"},
      {"'a\"b' \"c'd\"", "t4", "'a\"b '@1"},
      {"''", "t3", "'   '@1"},
      {"''''", "t3", "''  '@1"},
      {"'abc',x", "t3", "'abc'@1"},
      {"'abc'\tx", "t3", "'abc'@1"},
      {"abcdefgh", "t3", "'abc'@1"},
      {"'abcdefgh'", "t3", "'abc'@1"},
      {"ab", "t6", "'ab    '@1"},
      // The line end inside quotes is not part of the text; every line of
      // the item and the rest of its last line count.
      {"  'first\nsecond' tail\nnext\n", "t20 t4", "'firstsecond         '@2 'next'@3"},
      {"'a\n\n\nb'\n", "t4", "'ab  '@4"},
      {"'ab\n  cd'\n", "t8", "'ab  cd  '@2"},
      {"'a\r\nb'\r\n", "t4", "'ab  '@2"},
      // A closing quote must be followed by a separator or the line end.
      {"'abc'def ghi\nok\n", "t8 t4", "err<'abc'def>@1 'ok  '@2"},
      {"\"x\"y", "t4", "err<\"x\"y>@1"},
      {"'x'/y", "t4", "err<'x'/y>@1"},
      {"'abc'def", "T8", "fatal@1"},
      // A quoted item still open at the end of the source is an end condition.
      {"'open", "t8", "fatal@1"},
      {"'open\nmore\n", "t8", "fatal@3"},
      {"'it''", "t8", "fatal@1"},
  });
}

// Rule 5 through the reader: each number form as an item, with and without
// recovery, and the next read going on at the next line.
TEST(FreeFormat, NumberItemsAndRecovery) {
  check_cases({
      {"-2147483648", "i", "i:-2147483648@1"},
      {"+2147483647", "i", "i:2147483647@1"},
      {"2147483648\n3\n", "i i", "err@1 i:3@2"},
      {"-2147483649\n3\n", "i i", "err@1 i:3@2"},
      {"5.0 6\n7\n", "i i", "err@1 i:7@2"},
      {"3*2\n4\n", "i i", "err@1 i:4@2"},
      {"+-5\n4\n", "i i", "err@1 i:4@2"},
      {"1.5D-3", "r", "r:0.0015@1"},
      {"-1.5-3", "r", "r:-0.0015@1"},
      {".5 5.", "n2", "n:0.5,5@1"},
      {"-Infinity", "r", "r:-inf@1"},
      {"nan", "r", "r:nan@1"},
      {"1e400 -1e400 1e-400", "n3", "n:inf,-inf,0@1"},
      {"1.5q3\n2\n", "r r", "err@1 r:2@2"},
      {"NaN(1)\n2\n", "r r", "err@1 r:2@2"},
      {"3*2.5\n2\n", "r r", "err@1 r:2@2"},
      {"1e\n+\n-\n.\n2\n", "r r r r r", "err@1 err@2 err@3 err@4 r:2@5"},
      {"1e", "R", "fatal@1"},
      {"\n\n1.5q3\n", "I", "fatal@3"},
      {"2147483648", "I", "fatal@1"},
      {"abc\n", "R", "fatal@1"},
      // A slash where a number should start is a conversion error.
      {"/\n5\n", "i i", "err@1 i:5@2"},
      {"/5", "R", "fatal@1"},
  });
}

// Only a blank, a tab, a comma or the line end ends a number item: a slash
// right after the digits made 5/3 read as 5.
TEST(FreeFormat, SlashAfterNumberWasTakenAsSeparator) {
  check_cases({
      {"5/3\n1\n", "i i", "err@1 i:1@2"},
      {"5/", "I", "fatal@1"},
      {"2.5/\n1\n", "r r", "err@1 r:1@2"},
      {"1 2/\n", "c2", "fatal@1"},
      {"1 2 /\n", "n2", "n:1,2@1"},
  });
}

// Rule 7: the end of the source is fatal, with or without recovery, and the
// diagnostic quotes the line the read was waiting for.
TEST(FreeFormat, EndConditionIsAlwaysFatal) {
  check_cases({
      {"", "i", "fatal@1"},
      {"", "t4", "fatal@1"},
      {"", "r", "fatal@1"},
      {"   \t  ", "t4", "fatal@1"},
      {"\n\n  \n", "i", "fatal@4"},
      {"abc\n", "t4 t4", "'abc '@1 fatal@2"},
      {"1\n", "i r", "i:1@1 fatal@2"},
      {"1.5\n", "n2", "fatal@2"},
      {"1.5", "c2", "fatal@1"},
      {"", "n0", "fatal@1"},
      {"x\n", "s s", "s@1 s:end@1"},
  });
}

// Commas: one between items, at a line end or at the start of a continuation
// line; a leading comma or two commas make a null value.
TEST(FreeFormat, Commas) {
  check_cases({
      {"1.5,\n2.5\n", "n2", "n:1.5,2.5@2"},
      {"1.5 ,  \n  \n 2.5\n", "n2", "n:1.5,2.5@3"},
      {"1.5\n, 2.5\n", "n2", "n:1.5,2.5@2"},
      {"1.5,,2.5", "n2", "fatal@1"},
      {"1.5, ,2.5", "n2", "fatal@1"},
      {"1.5,\n,2.5\n", "n2", "fatal@2"},
      {",1.5 2.5", "n2", "fatal@1"},
      {"\n  ,5\n6\n", "i i", "err@2 i:6@3"},
      {",5", "I", "fatal@1"},
      {", abc\nnext\n", "t4 t4", "err<>@1 'next'@2"},
      {",abc", "T4", "fatal@1"},
      {"5,", "i", "i:5@1"},
      {"5 ,, 6", "i", "i:5@1"},
  });
}

// A carriage return right before a line end belongs to the line end; any other
// carriage return is an ordinary byte.
TEST(FreeFormat, CarriageReturns) {
  check_cases({
      {"1.5\r\n2.5\r\n", "n2", "n:1.5,2.5@2"},
      {"\r\n\r\n7\r\n8\r\n", "i i", "i:7@3 i:8@4"},
      {"abc\r\nnext\r\n", "t5 t5", "'abc  '@1 'next '@2"},
      // Without a line feed after it, a carriage return is an ordinary
      // character: at the end of the input as in a piece of a line.
      {"abc\r", "t5", "'abc\r '@1"},
      {"5\r", "i", "err@1"},
      {"'ab\r'", "t4", "'ab\r '@1"},
      {"5\r\r\n", "i", "err@1"},
      {"5\r \n7\n", "i i", "err@1 i:7@2"},
      {"'ab'\r\nx\r\n", "t4 t4", "'ab  '@1 'x   '@2"},
      {"a\rb\n", "t4", "'a\rb '@1"},
      {"5\r6\n1\n", "i i", "err@1 i:1@2"},
  });
}

// The data block form: nspin values from one or more lines, the rest of the
// last line discarded, a count of 0 still consuming one line.
TEST(FreeFormat, ReadReals) {
  check_cases({
      {"1.5\n2.5\n9\n", "n2 r", "n:1.5,2.5@2 r:9@3"},
      {"1 2 3\n9\n", "n2 r", "n:1,2@1 r:9@2"},
      {"1 2 3 4\n9\n", "n4 r", "n:1,2,3,4@1 r:9@2"},
      {"1\n\n  \n2\n9\n", "n2 r", "n:1,2@4 r:9@5"},
      {"junk line\n9\n", "n0 r", "n@1 r:9@2"},
      {"\n9\n", "n0 r", "n@1 r:9@2"},
      {"1 2\n9\n", "c2 r", "c@1 r:9@2"},
      {"1 2x\n", "c2", "fatal@1"},
      {"1 NaN(1)\n", "c2", "fatal@1"},
      {"1\n1e\n", "c2", "fatal@2"},
      {"1\n/\n", "n2", "fatal@2"},
      {"1 inf -Infinity NAN\n", "c4", "c@1"},
      {"1 inf -Infinity NAN\n", "n4", "n:1,inf,-inf,nan@1"},
  });
}

// Lines are counted for every kind of read, including skip_line and the
// line-consuming form of read_reals.
TEST(FreeFormat, LineCountingOverMixedReads) {
  check_cases({
      {"a\n\nb c\n1 2\n3\n\n\n4.5 x\nlast", "t2 t2 n2 s s r t4",
       "'a '@1 'b '@3 n:1,2@4 s@5 s@6 r:4.5@8 'last'@9"},
      {"x\ny\n", "s s s", "s@1 s@2 s:end@2"},
  });
}

TEST(FreeFormat, PieceQuotesItsFixedLineAndName) {
  pdos::source piece;
  std::string field = "   ";
  pdos::open_memory_source(piece, field, "PDOS file x.pdos", 1234567890123);
  std::int32_t v = 0;
  try {
    pdos::read_int(piece, v, pdos::on_error::recover);
    FAIL() << "a blank piece must be an end condition";
  } catch (const pdos::run_stop& stop) {
    EXPECT_EQ(stop.status, 2);
    EXPECT_EQ(pdos::sum_diagnostic(stop),
              "pdos-sum: fatal read error: PDOS file x.pdos, line 1234567890123: "
              "end of input, expected an integer");
  }
}

// A descriptor source whose buffer is far smaller than a line: text items run
// over many refills, numbers and their separators fall across refills, and
// every line is still counted.
TEST(FreeFormat, TinyBufferRefills) {
  std::string long_text(300, 'x');
  long_text[0] = 'A';
  long_text[299] = 'Z';
  std::string quoted = "'" + std::string(150, 'q') + "''" + std::string(150, 'r') + "'";
  std::string input = "   \n\n  " + long_text + " tail\n" + quoted + "\r\n" +
                      "1.5,2 3 4 5 6 7 8\r\n" + std::string(200, ' ') + "-12\n" +
                      "'con\ntinued' x\n" + "9";
  for (std::size_t cap : {2, 3, 5, 8}) {
    for (std::size_t chunk : {1, 2, 7, 4096}) {
      pdos::source s;
      piped p(input, chunk);
      pdos::open_fd_source(s, p.fd, "standard input", cap);
      std::string got(400, '#');
      ASSERT_EQ(pdos::read_text(s, got.data(), got.size(), pdos::on_error::fatal),
                pdos::read_result::ok);
      EXPECT_EQ(got, long_text + std::string(100, ' ')) << cap << " " << chunk;
      EXPECT_EQ(s.line_no, 3);
      ASSERT_EQ(pdos::read_text(s, got.data(), got.size(), pdos::on_error::fatal),
                pdos::read_result::ok);
      EXPECT_EQ(got.substr(0, 301), std::string(150, 'q') + "'" + std::string(150, 'r'));
      EXPECT_EQ(got.substr(301), std::string(99, ' '));
      EXPECT_EQ(s.line_no, 4);
      // Numbers of one byte fit any buffer that holds the byte after them.
      if (cap >= 5) {
        std::array<double, 2> v{};
        pdos::line_shape shape;
        pdos::read_reals(s, shape, v.data(), 2, pdos::values::store);
        EXPECT_EQ(v[0], 1.5);
        EXPECT_EQ(v[1], 2.0);
        std::int32_t i = 0;
        EXPECT_EQ(pdos::read_int(s, i, pdos::on_error::fatal), pdos::read_result::ok);
        EXPECT_EQ(i, -12);
      } else {
        EXPECT_TRUE(pdos::skip_line(s));
        EXPECT_TRUE(pdos::skip_line(s));
      }
      EXPECT_EQ(s.line_no, 6);
      ASSERT_EQ(pdos::read_text(s, got.data(), 9, pdos::on_error::fatal), pdos::read_result::ok);
      EXPECT_EQ(got.substr(0, 9), "continued");
      EXPECT_EQ(s.line_no, 8);
      ASSERT_EQ(pdos::read_text(s, got.data(), 1, pdos::on_error::fatal), pdos::read_result::ok);
      EXPECT_EQ(got[0], '9');
      EXPECT_EQ(s.line_no, 9);
      EXPECT_FALSE(pdos::skip_line(s));
    }
  }
}

// A random data block: groups of nspin numbers in every accepted spelling,
// spread over lines with mixed separators and line ends, with discarded junk
// after the last value of a group. Each group is read with read_reals over a
// memory source and over small buffers fed in odd chunks, so numbers, blanks
// and line ends fall on every buffer boundary; the values must be the exact
// bits of the number and line_no the count of lines the group ends on.
TEST(FreeFormat, RandomDataBlocksOverEveryBufferBoundary) {
  std::mt19937 rng(7);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(0, 9));
    return d;
  };
  // A number item of at most 13 bytes and its value.
  auto number = [&](double& v) {
    std::string sign = pick(0, 2) == 0 ? "-" : (pick(0, 5) == 0 ? "+" : "");
    int form = pick(0, 9);
    if (form == 0) {
      const char* words[] = {"Inf", "infinity", "NaN", "nan", "INF"};
      std::string w = words[pick(0, 4)];
      bool nan = w[0] == 'N' || w[0] == 'n';
      v = nan ? std::nan("") : (sign == "-" ? -HUGE_VAL : HUGE_VAL);
      return sign + w;
    }
    std::string mant = digits(pick(0, 4));
    std::string frac = digits(pick(mant.empty() ? 1 : 0, 5));
    std::string m = mant + (frac.empty() && pick(0, 1) ? "" : ".") + frac;
    std::string exp, ref = (sign == "-" ? "-" : "") + m;
    if (form >= 6) {
      int e = pick(-30, 30);
      std::string es = (e < 0 ? "-" : (pick(0, 1) ? "+" : "")) + std::to_string(std::abs(e));
      const char* letters[] = {"E", "e", "D", "d", ""};
      std::string l = letters[pick(0, es[0] == '-' || es[0] == '+' ? 4 : 3)];
      exp = l + es;
      ref += "e" + es;
    }
    auto r = std::from_chars(ref.data(), ref.data() + ref.size(), v);
    EXPECT_EQ(r.ec, std::errc()) << ref;
    return sign + m + exp;
  };
  const char* gaps[] = {" ", "  ", "\t", ",", " , ", " \t ", ", "};
  const char* line_ends[] = {"\n", "\r\n"};
  const char* junk[] = {"", " 1 2 3", " x/y", " ,,", " 'open", " NaN(1)", " \r"};

  for (int trial = 0; trial < 40; ++trial) {
    int nspin = pick(1, 4);
    int groups = 150;
    std::string text;
    std::vector<double> want;
    std::vector<std::string> items;
    std::vector<std::int64_t> want_lines;
    std::int64_t lines = 0;
    for (int g = 0; g < groups; ++g) {
      if (pick(0, 9) == 0) {
        text += pick(0, 1) ? "  \n" : "\n";  // a blank line before the group
        ++lines;
      }
      text += std::string(static_cast<std::size_t>(pick(0, 3)), ' ');
      for (int i = 0; i < nspin; ++i) {
        double v = 0;
        items.push_back(number(v));
        text += items.back();
        want.push_back(v);
        if (i + 1 < nspin) {
          if (pick(0, 3) == 0) {
            // The group goes on on the next line, maybe after a comma at
            // either end of the break.
            int comma = pick(0, 2);
            text += std::string(comma == 1 ? "," : "") + line_ends[pick(0, 1)] +
                    (comma == 2 ? " ," : "") +
                    std::string(static_cast<std::size_t>(pick(0, 2)), ' ');
            ++lines;
          } else {
            text += gaps[pick(0, 6)];
          }
        }
      }
      text += junk[pick(0, 6)];
      text += line_ends[pick(0, 1)];
      ++lines;
      want_lines.push_back(lines);
    }

    struct reader {
      std::size_t cap, chunk;
    } readers[] = {{0, 0}, {16, 1}, {17, 5}, {23, 13}, {64, 3}, {4096, 4096}};
    for (const auto& rd : readers) {
      for (bool convert : {true, false}) {
        pdos::source s;
        pdos::line_shape shape;
        exact_bytes bytes(text);
        std::unique_ptr<piped> p;
        if (rd.cap == 0) {
          pdos::open_memory_source(s, bytes.view(), "PDOS file t.pdos");
        } else {
          p = std::make_unique<piped>(text, rd.chunk);
          pdos::open_fd_source(s, p->fd, "PDOS file t.pdos", rd.cap);
        }
        int bad = 0;
        for (int g = 0; g < groups && bad < 3; ++g) {
          std::array<double, 4> row{-7, -7, -7, -7};
          try {
            pdos::read_reals(s, shape, row.data(), nspin,
                             convert ? pdos::values::store : pdos::values::check);
          } catch (const pdos::run_stop& stop) {
            ADD_FAILURE() << "trial " << trial << " cap " << rd.cap << " group " << g << ": "
                          << pdos::sum_diagnostic(stop);
            ++bad;
            break;
          }
          for (int i = 0; i < nspin; ++i) {
            double w = convert ? want[static_cast<std::size_t>(g * nspin + i)] : -7;
            bool same = std::isnan(w)
                            ? std::isnan(row[static_cast<std::size_t>(i)])
                            : std::bit_cast<std::uint64_t>(row[static_cast<std::size_t>(i)]) ==
                                  std::bit_cast<std::uint64_t>(w);
            if (!same) {
              ++bad;
              ADD_FAILURE() << "trial " << trial << " cap " << rd.cap << " group " << g << " value "
                            << items[static_cast<std::size_t>(g * nspin + i)] << ": got "
                            << row[static_cast<std::size_t>(i)] << " want " << w;
            }
          }
          if (s.line_no != want_lines[static_cast<std::size_t>(g)]) {
            ++bad;
            ADD_FAILURE() << "trial " << trial << " cap " << rd.cap << " group " << g
                          << ": line_no " << s.line_no << " want "
                          << want_lines[static_cast<std::size_t>(g)];
          }
        }
        if (bad == 0) {
          EXPECT_FALSE(pdos::skip_line(s));
        }
      }
    }
  }
}

// A number item must fit the buffer with the byte after it; one that does
// not is reported, never read as a shorter number.
TEST(FreeFormat, NumberLongerThanTheBufferIsAnError) {
  pdos::source s;
  piped p("123456789 5\n7\n", 2);
  pdos::open_fd_source(s, p.fd, "standard input", 4);
  std::int32_t v = 0;
  EXPECT_EQ(pdos::read_int(s, v, pdos::on_error::recover), pdos::read_result::conversion_error);
  EXPECT_EQ(s.line_no, 1);
  EXPECT_EQ(pdos::read_int(s, v, pdos::on_error::recover), pdos::read_result::ok);
  EXPECT_EQ(v, 7);
}

TEST(FreeFormat, ReadFailureIsFatal) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  pdos::source s;
  pdos::open_fd_source(s, fd, "PDOS file /", 64);
  try {
    pdos::skip_line(s);
    ADD_FAILURE() << "reading a directory must fail";
  } catch (const pdos::run_stop& stop) {
    EXPECT_EQ(stop.status, 2);
    EXPECT_EQ(pdos::sum_diagnostic(stop).rfind(
                  "pdos-sum: fatal read error: PDOS file /, line 1: read failed", 0),
              0u)
        << pdos::sum_diagnostic(stop);
  }
  ::close(fd);
}

}  // namespace
