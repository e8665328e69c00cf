// read_block over runs of lines of one shape, which are converted several
// items at a time: every place of the point, every count of items, signs
// and minus signs at every item, lines of up to 64 bytes, exponents whose
// powers of ten are not exact at every place of a run, shapes that change
// within a run, against the correctly rounded values of the item texts and
// the line numbers, in memory and through small buffers.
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

#include "read/data_lines.hpp"
#include "read/freeformat.hpp"
#include "source/source.hpp"
#include "support/each_kernel.hpp"
#include "support/test_support.hpp"

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

using pdos_test::for_each_kernel;

// How the items of a run are signed.
enum signs : int {
  no_sign = 0,
  sign_byte = 1,  // '+' or '-' at random
  minus = 2,      // a minus or none at random
};

// The form of the items of a run: digits before and after the point, the
// exponent ("" for fixed-point items, else its letter, sign and digits
// pattern, '#' standing for a random digit, '~' for a random sign) and how
// items are signed, all of one width.
struct item_form {
  int whole, frac;
  std::string exponent;
  int sign;  // signs
  int width;
};

struct run_text {
  std::string text;
  std::vector<double> values;
  int nspin = 2;
};

std::string digits(std::mt19937_64& rng, int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += static_cast<char>('0' + rng() % 10);
  return t;
}

std::string make_item(std::mt19937_64& rng, const item_form& f, const std::string& exponent) {
  std::string t;
  if (f.sign == sign_byte) t = rng() % 2 ? "-" : "+";
  if (f.sign == minus && rng() % 2 != 0) t = "-";
  t += digits(rng, f.whole) + "." + digits(rng, f.frac);
  for (char c : exponent) {
    if (c == '#') {
      t += static_cast<char>('0' + rng() % 10);
    } else if (c == '~') {
      t += rng() % 2 ? '-' : '+';
    } else {
      t += c;
    }
  }
  return t;
}

// The most bytes of an item of form f.
int item_size(const item_form& f) {
  return (f.sign != no_sign ? 1 : 0) + f.whole + 1 + f.frac + static_cast<int>(f.exponent.size());
}

// The correctly rounded value of an item; D exponents as E ones.
double value_of(std::string item) {
  std::replace(item.begin(), item.end(), 'D', 'E');
  double v = 0;
  const char* b = item.data() + (item[0] == '+' ? 1 : 0);
  auto r = std::from_chars(b, item.data() + item.size(), v);
  EXPECT_EQ(r.ec, std::errc()) << item;
  EXPECT_EQ(r.ptr, item.data() + item.size()) << item;
  return v;
}

// Appends a line of r.nspin items to r, item k of form form_of(k).
template <class Form>
void add_line(run_text& r, std::mt19937_64& rng, Form form_of) {
  for (int k = 0; k < r.nspin; ++k) {
    const item_form& f = form_of(k);
    std::string t = make_item(rng, f, f.exponent);
    r.values.push_back(value_of(t));
    r.text += std::string(static_cast<std::size_t>(f.width) - t.size(), ' ') + t;
  }
  r.text += '\n';
}

// lines lines of two items of form f; the exponent of item (line, k) is
// odd(line, k) when that is not empty.
template <class Odd>
run_text make_run(const item_form& f, int lines, std::uint64_t seed, Odd odd) {
  std::mt19937_64 rng(seed);
  run_text r;
  for (int i = 0; i < lines; ++i) {
    for (int k = 0; k < 2; ++k) {
      std::string e = odd(i, k);
      std::string t = make_item(rng, f, e.empty() ? f.exponent : e);
      r.values.push_back(value_of(t));
      r.text += std::string(static_cast<std::size_t>(f.width) - t.size(), ' ') + t;
    }
    r.text += '\n';
  }
  return r;
}

// Reads the rows of r with read_block, at most chunk a call, and checks the
// values (or that none were stored) and the line count after every call.
void expect_rows(pdos::source& s, const run_text& r, pdos::values v, int chunk) {
  const int n = r.nspin;
  const int nt = static_cast<int>(r.values.size()) / n;
  pdos::line_shape shape;
  std::vector<double> rows(static_cast<std::size_t>(n * chunk));
  int i = 0;
  while (i < nt) {
    std::fill(rows.begin(), rows.end(), -7.0);
    int got = pdos::read_block(s, shape, rows.data(), std::min(chunk, nt - i), n, v);
    ASSERT_GE(got, 1);
    for (int k = 0; k < n * got; ++k) {
      double want = v == pdos::values::store ? r.values[static_cast<std::size_t>(n * i + k)] : -7.0;
      ASSERT_EQ(bits(rows[static_cast<std::size_t>(k)]), bits(want))
          << "row " << i + k / n << " item " << k % n;
    }
    i += got;
    ASSERT_EQ(s.line_no, i);
  }
  EXPECT_EQ(s.pos, s.end);
}

// The folder of run.txt, which each run below overwrites: one for the
// process, not a new one per run (thousands of them).
const pdos_test::scratch_dir& run_folder() {
  static const pdos_test::scratch_dir d;
  return d;
}

void expect_run(const run_text& r, const std::string& trace) {
  const pdos_test::scratch_dir& dir = run_folder();
  pdos_test::write_file(dir / "run.txt", r.text);
  for_each_kernel([&] {
    for (pdos::values v : {pdos::values::store, pdos::values::check}) {
      for (int chunk : {1, 2, 3, 5, 256}) {
        SCOPED_TRACE(trace + " chunk " + std::to_string(chunk));
        pdos::source s;
        pdos::open_memory_source(s, r.text, "run");
        expect_rows(s, r, v, chunk);
      }
      for (std::size_t cap : {73, 97, 131, 200}) {
        SCOPED_TRACE(trace + " buffer " + std::to_string(cap));
        int fd = ::open((dir / "run.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        pdos::source s;
        pdos::open_fd_source(s, fd, "run.txt", cap);
        expect_rows(s, r, v, 256);
        ::close(fd);
      }
    }
  });
}

std::string form_name(const item_form& f) {
  static const char* const sign_names[] = {"", " signed", " minus or none"};
  return std::to_string(f.whole) + "." + std::to_string(f.frac) + f.exponent + sign_names[f.sign] +
         " width " + std::to_string(f.width);
}

// Every place of the point in the eight-byte digit window, with as many
// digits as it holds and with fewer, fixed-point and with exponents, and
// runs of odd and even lengths.
TEST(ReadBlockRuns, EveryPlaceOfThePointInRunsOfEveryLength) {
  std::vector<item_form> forms;
  for (int frac = 0; frac <= 7; ++frac) {
    for (int whole : {0, 1, 7 - frac}) {
      if (whole + frac == 0 || whole + frac > 7) continue;
      for (const char* e : {"", "E+##", "E-0#", "e+0#", "D-##", "E#", "E+#"}) {
        for (bool sg : {false, true}) {
          int len = (sg ? 1 : 0) + whole + 1 + frac + static_cast<int>(std::string(e).size());
          forms.push_back({whole, frac, e, sg ? sign_byte : no_sign, len + 2});
        }
      }
    }
  }
  std::uint64_t seed = 1;
  for (const item_form& f : forms) {
    for (int lines : {1, 2, 3, 4, 5, 9, 40}) {
      run_text r = make_run(f, lines, seed++, [](int, int) { return std::string(); });
      expect_run(r, form_name(f) + " lines " + std::to_string(lines));
    }
  }
}

// Items with a minus or none at random, fixed-point and with exponents
// (their signs at random too), at every place of the point, one to four
// items a line, in lines of up to 64 bytes: one, two or four blanks before
// the widest items, so that a minus may stand before an item in a line of
// the same shape or only in a line of another.
TEST(ReadBlockRuns, MinusSignsAtEveryItemForEveryCountOfItems) {
  std::uint64_t seed = 20000;
  for (int frac = 0; frac <= 7; ++frac) {
    for (int whole : {0, 1, 7 - frac}) {
      if (whole + frac == 0 || whole + frac > 7 || (whole == 1 && frac == 6)) continue;
      for (const char* e : {"", "E~##", "E-0#", "e#"}) {
        item_form f{whole, frac, e, minus, 0};
        for (int gap : {1, 2, 4}) {
          f.width = item_size(f) + gap;
          for (int nspin = 1; nspin <= 4; ++nspin) {
            if (nspin * f.width >= 64) continue;
            for (int lines : {1, 4, 5, 9, 40}) {
              run_text r;
              r.nspin = nspin;
              std::mt19937_64 rng(seed++);
              for (int i = 0; i < lines; ++i)
                add_line(r, rng, [&](int) -> const item_form& { return f; });
              expect_run(r, form_name(f) + ", nspin " + std::to_string(nspin) + ", lines " +
                                std::to_string(lines));
            }
          }
        }
      }
    }
  }
}

// Minus zeros among zeros and other values, fixed-point and with
// exponents, at every item of lines of one to four.
TEST(ReadBlockRuns, MinusZerosAtEveryItemForEveryCountOfItems) {
  const std::vector<std::string> fixed = {"0.00000", "-0.00000", "-1.25000", "0.50000"};
  const std::vector<std::string> exponent = {"0.00000E+00", "-0.00000E+00", "-0.00000E-03",
                                             "0.12500E+01"};
  for (const std::vector<std::string>* items : {&fixed, &exponent}) {
    for (int nspin = 1; nspin <= 4; ++nspin) {
      for (std::uint64_t seed = 0; seed < 8; ++seed) {
        std::mt19937_64 rng(seed);
        run_text r;
        r.nspin = nspin;
        for (int i = 0; i < 13; ++i) {
          for (int k = 0; k < nspin; ++k) {
            const std::string& t = (*items)[rng() % items->size()];
            r.values.push_back(value_of(t));
            r.text += std::string(13 - t.size(), ' ') + t;
          }
          r.text += '\n';
        }
        expect_run(
            r, (*items)[0] + ", nspin " + std::to_string(nspin) + ", seed " + std::to_string(seed));
      }
    }
  }
}

// A run of one shape broken by lines of another at every place, in one
// item or all of them: a value of ten or more, a plus sign, a minus where
// no blank stands before the item, more digits than the conversion takes,
// a three-digit exponent, the other number form. Every line comes out as
// it is written.
TEST(ReadBlockRuns, AnotherShapeAtEveryPlaceOfARun) {
  struct change {
    item_form run;
    std::vector<item_form> others;
  };
  const std::vector<change> changes = {
      {{1, 5, "", minus, 13},
       {{2, 5, "", minus, 13},
        {1, 5, "", sign_byte, 13},
        {1, 5, "", minus, 9},
        {1, 7, "", minus, 13},
        {0, 5, "E~0#", minus, 13}}},
      {{0, 5, "E~0#", minus, 13},
       {{0, 5, "E~1##", minus, 13},
        {1, 5, "E~0#", sign_byte, 13},
        {0, 5, "E~0#", minus, 12},
        {0, 8, "E-0#", minus, 15},
        {1, 5, "", minus, 13}}},
  };
  const int lines = 9;
  std::uint64_t seed = 30000;
  for (const change& c : changes) {
    for (const item_form& other : c.others) {
      for (int nspin = 1; nspin <= 4; ++nspin) {
        for (int at = 0; at < lines; ++at) {
          for (bool every_item : {false, true}) {
            run_text r;
            r.nspin = nspin;
            std::mt19937_64 rng(seed++);
            for (int i = 0; i < lines; ++i) {
              add_line(r, rng, [&](int k) -> const item_form& {
                bool changed = i == at && (every_item || k == nspin - 1);
                return changed ? other : c.run;
              });
            }
            expect_run(r, form_name(c.run) + " and " + form_name(other) + ", nspin " +
                              std::to_string(nspin) + " at line " + std::to_string(at) +
                              (every_item ? ", every item" : ", last item"));
          }
        }
      }
    }
  }
}

// One line of a run with an exponent whose power of ten is not exact, or
// whose two items need a division and a multiplication, at every place of
// the run and in either item: its values go through the library where they
// must, and every row comes out correctly rounded.
TEST(ReadBlockRuns, PowersOfTenNotExactAtEveryPlaceOfARun) {
  const std::string odd_exponents[] = {"E+23", "E-18", "E+99", "E-99", "E+17",
                                       "E-17", "E+22", "E+27", "E+00", "E+05"};
  const item_form forms[] = {
      {1, 5, "E-0#", false, 13},
      {1, 5, "E-0#", true, 13},
      {0, 5, "E+0#", true, 13},
  };
  const int lines = 9;
  std::uint64_t seed = 100;
  for (const item_form& f : forms) {
    for (const std::string& e : odd_exponents) {
      for (int at = 0; at < lines; ++at) {
        for (int item = 0; item < 2; ++item) {
          run_text r = make_run(f, lines, seed++, [&](int i, int k) {
            return i == at && k == item ? e : std::string();
          });
          expect_run(r, form_name(f) + " " + e + " at line " + std::to_string(at) + " item " +
                            std::to_string(item));
        }
      }
    }
  }
}

// Runs whose exponents have one or two digits, with and without a sign,
// one item of each kind on a line, with signed and unsigned items, and one
// line at every place of the run with another exponent: a minus for a
// plus, or a power of ten that is not exact, so that line goes through the
// library.
TEST(ReadBlockRuns, ExponentsOfOneAndTwoDigitsAtEveryPlaceOfARun) {
  struct run_form {
    item_form f;
    const char* second;  // the exponent pattern of the second item
    std::array<const char*, 5> odd;
  };
  const run_form forms[] = {
      {{1, 5, "E##", true, 12}, "E##", {"E23", "E99", "E22", "E00", "E17"}},
      {{1, 5, "E+#", true, 12}, "E-#", {"E-9", "E+0", "E-0", "E+9", "E-5"}},
      {{0, 7, "e#", false, 13}, "e##", {"e9", "e0", "e30", "e29", "e07"}},
      {{2, 4, "D-#", true, 14}, "D+##", {"D+23", "D-99", "D+1", "D-9", "D+99"}},
      {{1, 6, "E-##", false, 14}, "E+#", {"E-99", "E-16", "E+9", "E-0", "E+23"}},
  };
  const int lines = 7;
  std::uint64_t seed = 5000;
  for (const run_form& rf : forms) {
    for (const char* e : rf.odd) {
      for (int at = 0; at < lines; ++at) {
        for (int item = 0; item < 2; ++item) {
          run_text r = make_run(rf.f, lines, seed++, [&](int i, int k) {
            if (i == at && k == item) return std::string(e);
            return std::string(k == 1 ? rf.second : "");
          });
          expect_run(r, form_name(rf.f) + " and " + rf.second + ", " + std::string(e) +
                            " at line " + std::to_string(at) + " item " + std::to_string(item));
        }
      }
    }
  }
}

// Runs whose lines keep the exponents of the line before for a while, as
// real files mostly do, and change them in one item or both, at every
// place of the run (the first or the second line of a pair), to another
// sign, other digits or back: every line gets its own powers of ten.
TEST(ReadBlockRuns, ExponentsThatRepeatThenChangeAtEveryPlaceOfARun) {
  struct stretch_form {
    item_form f;
    std::array<const char*, 3> exponents;  // before the change, after it, after a second one
  };
  const stretch_form forms[] = {
      {{0, 5, "", false, 13}, {"E-02", "E+02", "E-02"}},
      {{0, 5, "", false, 13}, {"E+00", "E-01", "E-03"}},
      {{1, 4, "", false, 11}, {"e-1", "e-2", "e+1"}},
      {{0, 6, "", false, 13}, {"D+05", "D+06", "D+05"}},
      {{1, 4, "", true, 12}, {"E-02", "E-03", "E-02"}},  // and a random sign on every item
  };
  const int lines = 9;
  std::uint64_t seed = 9000;
  for (const stretch_form& sf : forms) {
    for (int first = 1; first < lines; ++first) {
      for (int second : {first, first + 1, first + 3}) {
        for (int items : {1, 2, 3}) {  // bits: the items whose exponents change
          run_text r = make_run(sf.f, lines, seed++, [&](int i, int k) {
            if (((items >> k) & 1) == 0 || i < first) return std::string(sf.exponents[0]);
            return std::string(sf.exponents[i < second ? 1 : 2]);
          });
          expect_run(r, form_name(sf.f) + " " + sf.exponents[0] + ", changes at lines " +
                            std::to_string(first) + " and " + std::to_string(second) + ", items " +
                            std::to_string(items));
        }
      }
    }
  }
}

// Minus zeros and zeros in runs keep their signs.
TEST(ReadBlockRuns, MinusZerosKeepTheirSign) {
  const std::string lines[] = {
      "  -0.00000E+00   0.00000E+00\n",
      "   0.00000E-03  -0.00000E-03\n",
      "  -0.00000E+05  -0.00000E+05\n",
      "   0.10000E+01  -0.00000E+00\n",
  };
  for (int first = 0; first < 4; ++first) {
    run_text r;
    for (int i = 0; i < 9; ++i) {
      const std::string& l = lines[static_cast<std::size_t>((first + i) % 4)];
      r.text += l;
      for (std::size_t at : {std::size_t{0}, std::size_t{14}}) {
        std::string item = l.substr(at, 14);
        r.values.push_back(value_of(item.substr(item.find_first_not_of(' '))));
      }
    }
    expect_run(r, "from line " + std::to_string(first));
  }
}

}  // namespace
