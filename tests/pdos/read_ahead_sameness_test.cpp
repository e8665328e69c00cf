// Reading ahead on worker threads against reading the bytes as they come:
// the same generated PDOS files, clean and damaged in every kind of line,
// at and around the places where chunks meet, through pdos-sum's run, the
// pdos sum command and the scan that keeps the values, with many plans
// (workers, chunk sizes). Every plan must end exactly as the sequential
// read does: console, diagnostics, status and result files byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/sum_command.hpp"
#include "core/fd.hpp"
#include "pdos/scan.hpp"
#include "read/parsed_runs.hpp"
#include "run.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos::read_ahead_plan;
using pdos_test::cwd_guard;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// The source's first read takes first_pdos_read bytes, and the workers
// start at the byte after it: the chunks of every plan meet at
// base + k * chunk. Every file here is longer than that, its records
// starting near it.
constexpr std::size_t base = pdos::first_pdos_read;

// ---- generated files ----

// How the numbers of a data block are written. The number forms a block
// uses (one of them on most of its lines) and the line layouts.
enum form : unsigned {
  fixed = 1u << 0,      // %12.5f
  exponent = 1u << 1,   // %16.7E
  shortest = 1u << 2,   // %.17g: as many digits as it takes
  wide = 1u << 3,       // %26.16f: lines of more than 32 bytes
  odd = 1u << 4,        // 3, .5, 5., +1.5, 1.5D-3, 1.5-3, 1e400, 24 digits, ...
  extra = 1u << 5,      // lines with more numbers than nspin
  split = 1u << 6,      // rows whose values go on over two or three lines
  blank = 1u << 7,      // empty and blank lines before rows
  tabs = 1u << 8,       // tabs before numbers
  crlf = 1u << 9,       // CR LF line ends
  trailing = 1u << 10,  // text after the numbers of some lines
  commas = 1u << 11,    // a comma between some numbers
  banded = 1u << 12,    // %13.5f of a curve: runs of zeros, small values of both signs
  banded_e = 1u << 13,  // the same as 0.12345E-01 in 13 columns
};
constexpr unsigned number_forms = fixed | exponent | shortest | wide | odd | banded | banded_e;

struct file_shape {
  int nspin;
  int nt;
  int orbitals;
  unsigned forms;
  long shift;  // where the first header line starts, from base
  unsigned seed;
};

struct pdos_file {
  std::string text;
  std::size_t records = 0;              // offset of the first header line
  std::vector<std::size_t> data_lines;  // lines of numbers of the blocks
  std::vector<std::size_t> tag_lines;   // every line of an orbital record but its numbers
  std::vector<std::size_t> attr_lines;  // the quoted attributes (index= to z=)
};

// A value of a curve of bands: zero for a while, then small values that
// go up and down through zero (minus zeros among them), then zero again.
// Where the curve stands, from the start of each file on.
struct banded_curve {
  int left = 0;  // values of the current stretch
  bool zeros = true;
  double level = 0;
};
banded_curve banded_now;

double banded_value(std::mt19937& rng) {
  int& left = banded_now.left;
  bool& zeros = banded_now.zeros;
  double& level = banded_now.level;
  if (left-- <= 0) {
    zeros = !zeros;
    left = static_cast<int>(rng() % 9);
    level = 0;
  }
  if (zeros) return 0;
  level += static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 1000.0;
  return rng() % 8 == 0 ? -0.000001 : level;
}

std::string number_text(std::mt19937& rng, unsigned f, unsigned tabs_too) {
  double v = static_cast<double>(static_cast<int>(rng() % 4000001) - 2000000) / 100000.0;
  char b[64];
  switch (f) {
    case banded: std::snprintf(b, sizeof b, "%13.5f", banded_value(rng)); break;
    case banded_e: {
      // 1.2345E-02 as 0.12345E-01: the leading digit behind the point.
      double x = banded_value(rng);
      char t[32];
      std::snprintf(t, sizeof t, "%.4E", x);
      const char* d = t[0] == '-' ? t + 1 : t;
      int e = std::atoi(d + 7) + (x != 0 ? 1 : 0);
      char body[32];
      std::snprintf(body, sizeof body, "%s0.%c%.4sE%c%02d", t[0] == '-' ? "-" : "", d[0], d + 2,
                    e < 0 ? '-' : '+', e < 0 ? -e : e);
      std::snprintf(b, sizeof b, "%13s", body);
      break;
    }
    case fixed: std::snprintf(b, sizeof b, "%12.5f", v); break;
    case exponent: std::snprintf(b, sizeof b, "%16.7E", v); break;
    case shortest: std::snprintf(b, sizeof b, " %.17g", v); break;
    case wide: std::snprintf(b, sizeof b, "%26.16f", v); break;
    default: {
      static const char* const odd_ones[] = {" 3",
                                             " .5",
                                             " 5.",
                                             " +1.5",
                                             " 1.5D-3",
                                             " 1.5-3",
                                             " -2e+00",
                                             " -0.25d1",
                                             " 1e400",
                                             " -1e-400",
                                             " -0.0",
                                             " 1.5E1",
                                             " 0001.5",
                                             " 0.123456789012345678901234",
                                             " 4.9406564584124654e-324"};
      std::snprintf(b, sizeof b, "%s", odd_ones[rng() % std::size(odd_ones)]);
    }
  }
  std::string s = b;
  if (tabs_too != 0 && rng() % 4 == 0) s.insert(0, 1, '\t');
  return s;
}

// A file of the given shape: padding lines ("<pdos>" and blanks) up to
// base + shift, the header, the energy grid, then the orbital records,
// atoms 1 to 4 (Fe the odd ones, O the even ones).
pdos_file make_file(const file_shape& sh) {
  std::mt19937 rng(sh.seed);
  banded_now = {};
  pdos_file f;
  std::string& t = f.text;
  const std::string nl = (sh.forms & crlf) != 0 ? "\r\n" : "\n";
  const auto start = static_cast<std::size_t>(static_cast<long>(base) + sh.shift);
  while (t.size() + 4096 + 16 < start) t += "<pdos>" + std::string(4096 - 7, ' ') + "\n";
  t += "<pdos>" + std::string(start - t.size() - 7, ' ') + "\n";
  f.records = t.size();
  t += "<nspin>" + std::to_string(sh.nspin) + "</nspin>" + nl;
  t += "<norbitals>" + std::to_string(sh.orbitals) + "</norbitals>" + nl;
  t += "<npoints>" + std::to_string(sh.nt) + "</npoints>" + nl;
  t += "<energy_values units=\"eV\">" + nl;
  char b[96];
  for (int i = 0; i < sh.nt; ++i) {
    std::snprintf(b, sizeof b, "        %.5f", -8.0 + 0.37 * i);
    t += b + nl;
  }
  t += "</energy_values>" + nl;
  std::vector<unsigned> forms;
  for (unsigned bit = 1; bit <= banded_e; bit <<= 1) {
    if ((sh.forms & bit & number_forms) != 0) forms.push_back(bit);
  }
  auto tag = [&](const std::string& line, bool attr) {
    f.tag_lines.push_back(t.size());
    if (attr) f.attr_lines.push_back(t.size());
    t += line + nl;
  };
  for (int o = 0; o < sh.orbitals; ++o) {
    int atom = 1 + o % 4;
    int l = static_cast<int>(rng() % 3);
    int m = static_cast<int>(rng() % static_cast<unsigned>(2 * l + 1)) - l;
    tag("<orbital", false);
    tag(" index=\"" + std::to_string(o + 1) + "\"", true);
    tag(" atom_index=\"" + std::to_string(atom) + "\"", true);
    tag(std::string(" species=\"") + (atom % 2 == 1 ? "Fe" : "O") + "\"", true);
    tag(" position=\"0.0 0.5 1.0\"", false);
    tag(" n=\"" + std::to_string(2 + rng() % 3) + "\"", true);
    tag(" l=\"" + std::to_string(l) + "\"", true);
    tag(" m=\"" + std::to_string(m) + "\"", true);
    tag(" z=\"1\"", true);
    tag(">", false);
    tag("<data>", false);
    const unsigned main = forms[rng() % forms.size()];
    for (int i = 0; i < sh.nt; ++i) {
      if ((sh.forms & blank) != 0 && rng() % 6 == 0) t += (rng() % 2 == 0 ? "" : "   ") + nl;
      int items = sh.nspin;
      if ((sh.forms & extra) != 0 && rng() % 4 == 0) items += 1 + static_cast<int>(rng() % 3);
      const bool split_row = (sh.forms & split) != 0 && sh.nspin > 1 && rng() % 4 == 0;
      f.data_lines.push_back(t.size());
      for (int k = 0; k < items; ++k) {
        unsigned fk = rng() % 8 == 0 ? forms[rng() % forms.size()] : main;
        if (k > 0 && (sh.forms & commas) != 0 && rng() % 6 == 0) t += rng() % 2 == 0 ? "," : " ,";
        t += number_text(rng, fk, sh.forms & tabs);
        // A split row breaks after its first value, and maybe after others.
        if (split_row && k + 1 < sh.nspin && (k == 0 || rng() % 2 == 0)) {
          t += nl;
          f.data_lines.push_back(t.size());
        }
      }
      if ((sh.forms & trailing) != 0 && rng() % 5 == 0) t += rng() % 2 == 0 ? " # a note" : " x";
      t += nl;
    }
    tag("</data>", false);
    tag("</orbital>", false);
  }
  t += "</pdos>" + nl;
  return f;
}

// ---- damage ----

enum class hurt {
  bad_number,      // a digit of a data line replaced (x . / e +)
  few_numbers,     // the last number of a data line gone
  no_line_end,     // a data line joined with the next
  cr,              // a CR somewhere in a data line
  empty_line,      // an empty line before a data line
  extra_row,       // a data line twice
  long_blanks,     // size blanks at the start of a data line
  long_digits,     // size digits in the first number of a data line
  long_tag,        // size bytes after the text of a record line
  unknown_tag,     // a record line that is no kind of line
  bad_quoted,      // an attribute whose value is not a number
  unclosed_quote,  // an attribute without its closing quote
  byte_x,          // the byte at an offset replaced by x
  byte_cr,         // a CR inserted at an offset
  byte_gone,       // the byte at an offset taken out
  truncate,        // the file ends at an offset
};

struct damage {
  hurt what;
  double fraction;       // this far into the records (0 to 1)
  long offset = -1;      // or at this offset of the file
  std::size_t size = 0;  // of the long ones
};

std::size_t line_end(const std::string& t, std::size_t at) {
  std::size_t e = t.find('\n', at);
  if (e == std::string::npos) return t.size();
  return e > at && t[e - 1] == '\r' ? e - 1 : e;
}

// The first line of lines at or after at, else the last.
std::size_t line_at(const std::vector<std::size_t>& lines, std::size_t at) {
  auto it = std::lower_bound(lines.begin(), lines.end(), at);
  return it == lines.end() ? lines.back() : *it;
}

// Applies one damage at its place in the clean file; nothing when a
// damage after it has taken that place away.
void apply(std::string& t, const pdos_file& f, const damage& d, std::size_t at, std::mt19937& rng) {
  const std::size_t l = d.what <= hurt::long_digits      ? line_at(f.data_lines, at)
                        : d.what <= hurt::unknown_tag    ? line_at(f.tag_lines, at)
                        : d.what <= hurt::unclosed_quote ? line_at(f.attr_lines, at)
                                                         : at;
  if (l >= t.size()) return;
  const std::size_t e = line_end(t, l);
  const std::size_t next = std::min(t.find('\n', e), t.size() - 1) + 1;
  switch (d.what) {
    case hurt::bad_number: {
      std::vector<std::size_t> digits;
      for (std::size_t i = l; i < e; ++i) {
        if (t[i] >= '0' && t[i] <= '9') digits.push_back(i);
      }
      if (!digits.empty()) t[digits[rng() % digits.size()]] = "x./e+"[rng() % 5];
      break;
    }
    case hurt::few_numbers: {
      std::size_t s = e > l ? t.find_last_of(" \t", e - 1) : l;
      s = s == std::string::npos || s < l ? l : s;
      t.erase(s, e - s);
      break;
    }
    case hurt::no_line_end: t.erase(e, next - e); break;
    case hurt::cr: t.insert(l + rng() % (e - l + 1), 1, '\r'); break;
    case hurt::empty_line: t.insert(l, 1, '\n'); break;
    case hurt::extra_row: t.insert(l, t.substr(l, next - l)); break;
    case hurt::long_blanks: t.insert(l, std::string(d.size, ' ')); break;
    case hurt::long_digits: {
      std::size_t p = t.find_first_of("0123456789", l);
      if (p < e) t.insert(p + 1, std::string(d.size, '7'));
      break;
    }
    case hurt::long_tag: t.insert(e, std::string(d.size, 'x')); break;
    case hurt::unknown_tag: t[l + 1] = 'Q'; break;
    case hurt::bad_quoted:
    case hurt::unclosed_quote: {
      std::size_t q = t.find('"', l);
      std::size_t q2 = q < e ? t.find('"', q + 1) : e;
      if (q2 >= e) break;
      if (d.what == hurt::unclosed_quote) {
        t.erase(q2, 1);
      } else {
        t.erase(q + 1, q2 - q - 1);
        t.insert(q + 1, 1, 'x');
        t.insert(q + 1, 1, '1');
      }
      break;
    }
    case hurt::byte_x: t[at] = 'x'; break;
    case hurt::byte_cr: t.insert(at, 1, '\r'); break;
    case hurt::byte_gone: t.erase(at, 1); break;
    case hurt::truncate: t.resize(at); break;
  }
}

std::string damaged(const pdos_file& f, const std::vector<damage>& ds, unsigned seed) {
  std::mt19937 rng(seed);
  std::string t = f.text;
  // Each damage at its place in the clean file, the last one first, so
  // that the others stay where they were.
  std::vector<std::pair<std::size_t, const damage*>> at;
  const std::size_t records = f.text.size() - f.records;
  for (const damage& d : ds) {
    std::size_t where =
        d.offset >= 0
            ? static_cast<std::size_t>(d.offset)
            : f.records + static_cast<std::size_t>(d.fraction * static_cast<double>(records));
    at.emplace_back(std::min(where, f.text.size() - 1), &d);
  }
  std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [where, d] : at) apply(t, f, *d, where, rng);
  return t;
}

// ---- the plans ----

const read_ahead_plan sequential{0, std::size_t{256} << 10, 0};
const int worker_counts[] = {1, 2, 3, 8};
// Chunk boundaries everywhere, in short lines and in long ones, and the
// usual sizes. Where there are hundreds of kilobytes of records or long
// lines, chunks of 64 bytes on: each chunk is a hand-over between threads.
const std::vector<std::size_t> every_chunk{1, 7, 64, 97, 4096, 65536};
const std::vector<std::size_t> larger_chunks{64, 97, 4096, 65536};
const std::vector<std::size_t> page_chunks{4096, 65536};

// Each chunk size once, with the worker counts taking turns from case to
// case, so that every pair of them meets every few cases, the sums added
// by the adder and by the scan in turn, whatever the CPUs, and in every
// third plan every second chunk read by the scan as it comes, as when its
// worker is late.
std::vector<read_ahead_plan> plans_for(std::size_t k, const std::vector<std::size_t>& chunks) {
  std::vector<read_ahead_plan> out;
  for (std::size_t j = 0; j < chunks.size(); ++j) {
    read_ahead_plan p{
        worker_counts[(k + j) % std::size(worker_counts)], chunks[j], 0,
        (k + j) % 2 == 0 ? pdos::read_ahead_adds::adder : pdos::read_ahead_adds::scan};
    if ((k + j) % 3 == 1) p.late_every = 2;
    out.push_back(p);
  }
  return out;
}

std::string plan_name(const read_ahead_plan& p) {
  return std::to_string(p.workers) + " worker(s), chunks of " + std::to_string(p.chunk) +
         (p.adds == pdos::read_ahead_adds::adder ? ", adder" : ", sums added by the scan") +
         (p.late_every > 0 ? ", one chunk in " + std::to_string(p.late_every) + " late" : "");
}

// ---- the shapes and cases ----

// A few kilobytes of records.
const file_shape two_spins{2, 8, 6, fixed | exponent, 0, 11};
const file_shape one_spin{1, 9, 6, fixed | odd | blank | tabs | commas, -150, 12};
const file_shape four_spins{4, 6, 5, exponent | shortest | wide | split | extra, 37, 13};
const file_shape crlf_lines{2,  7, 6, fixed | wide | crlf | extra | split | blank | trailing,
                            -1, 14};
const file_shape three_spins{3, 6, 6, shortest | odd | extra | split | tabs | commas, 5, 15};
// Curves of bands, signed, in lines of one, two, three and four values.
const file_shape banded_one{1, 40, 6, banded | banded_e, 11, 20};
const file_shape banded_two{2, 30, 6, banded, -7, 21};
const file_shape banded_three{3, 20, 6, banded_e, 3, 22};
const file_shape banded_four{4, 30, 6, banded | banded_e, 29, 23};
// Hundreds of kilobytes.
const file_shape long_blocks{2, 200, 60, fixed | exponent | extra, 0, 16};
const file_shape long_wide{4, 150, 30, wide | shortest | split | crlf, 3, 17};
const file_shape long_banded{4, 300, 40, banded | banded_e, 1, 24};

struct sameness_case {
  std::string name;
  const file_shape* shape;
  std::vector<damage> damages;
  const std::vector<std::size_t>* chunks;
};

long boundary(std::size_t chunk, long k, long d) {
  return static_cast<long>(base) + static_cast<long>(chunk) * k + d;
}

std::vector<sameness_case> cases() {
  std::vector<sameness_case> c;
  const file_shape* small[] = {&two_spins,  &one_spin,   &four_spins,   &crlf_lines, &three_spins,
                               &banded_one, &banded_two, &banded_three, &banded_four};
  for (const file_shape* s : small) {
    const std::string spins = ", nspin " + std::to_string(s->nspin);
    auto add = [&](const std::string& name, std::vector<damage> d) {
      c.push_back({name + spins, s, std::move(d), &every_chunk});
    };
    add("clean", {});
    add("malformed numbers", {{hurt::bad_number, 0.4}, {hurt::bad_number, 0.8}});
    add("a line with too few numbers", {{hurt::few_numbers, 0.5}});
    add("a missing line end", {{hurt::no_line_end, 0.3}});
    add("CR in data lines", {{hurt::cr, 0.2}, {hurt::cr, 0.6}});
    add("empty lines and an extra row", {{hurt::empty_line, 0.25}, {hurt::extra_row, 0.7}});
    add("unknown record line", {{hurt::unknown_tag, 0.55}});
    add("attribute not a number", {{hurt::bad_quoted, 0.45}});
    add("attribute without its closing quote", {{hurt::unclosed_quote, 0.65}});
    add("cut inside a block", {{hurt::truncate, 0.5}});
    add("cut in the last data line", {{hurt::truncate, 0.985}});
    add("no line end after the last line", {{hurt::byte_gone, 1.0}});
    // The file ends in the chunks' first bytes: a short last chunk, or one
    // that ends in the middle of "</pdos>".
    for (long d : {1L, 2L, 5L}) {
      add("the file ends " + std::to_string(d) + " byte(s) into the chunks",
          {{hurt::truncate, 0, boundary(1, 0, d)}});
    }
  }
  // Lines longer than the room before a chunk, and than the whole buffer.
  for (const file_shape* s : {&two_spins, &four_spins}) {
    const std::string spins = ", nspin " + std::to_string(s->nspin);
    auto add = [&](const char* name, std::vector<damage> d) {
      c.push_back({name + spins, s, std::move(d), &larger_chunks});
    };
    add("70 KiB of blanks before a row", {{hurt::long_blanks, 0.5, -1, 70000}});
    add("a number of 70 KiB digits", {{hurt::long_digits, 0.3, -1, 70000}});
    add("a number of 1.1 MiB digits", {{hurt::long_digits, 0.6, -1, 1150000}});
    add("a record line of 70 KiB", {{hurt::long_tag, 0.35, -1, 70000}});
    add("a record line of 1.1 MiB", {{hurt::long_tag, 0.75, -1, 1150000}});
  }
  // Blanks are consumed as they come: the chunks go on through this line.
  for (const file_shape* s : {&two_spins, &four_spins}) {
    c.push_back({"1.1 MiB of blanks before a row, nspin " + std::to_string(s->nspin),
                 s,
                 {{hurt::long_blanks, 0.4, -1, 1150000}},
                 &page_chunks});
  }
  // Right at and around the places where chunks of 4096 and 65536 bytes meet.
  for (const file_shape* s : {&long_blocks, &long_wide, &long_banded}) {
    const std::string spins = ", nspin " + std::to_string(s->nspin);
    auto add = [&](const std::string& name, std::vector<damage> d) {
      c.push_back({name + spins, s, std::move(d), &page_chunks});
    };
    add("clean", {});
    for (long d : {-2L, -1L, 0L, 1L}) {
      const std::string at = " at a chunk boundary " + std::to_string(d);
      add("byte replaced" + at, {{hurt::byte_x, 0, boundary(4096, 5, d)}});
      add("CR inserted" + at, {{hurt::byte_cr, 0, boundary(65536, 2, d)}});
      add("byte taken out" + at, {{hurt::byte_gone, 0, boundary(4096, 17, d)}});
    }
    add("cut at a chunk boundary", {{hurt::truncate, 0, boundary(65536, 3, 0)}});
    add("damage in the middle and near the end",
        {{hurt::few_numbers, 0.5}, {hurt::bad_number, 0.97}});
    add("extra row in the last block", {{hurt::extra_row, 0.995}});
  }
  return c;
}

const std::vector<sameness_case>& all_cases() {
  static const std::vector<sameness_case> c = cases();
  return c;
}

std::string case_file(const sameness_case& c, std::size_t k) {
  return damaged(make_file(*c.shape), c.damages, c.shape->seed + 100 * static_cast<unsigned>(k));
}

// Each test below reads every case or every few of them, each case a test
// of its own (so that they run side by side), named by its number in the
// list and its name: "12_cut_inside_a_block_nspin_2".
std::vector<std::size_t> every_case(std::size_t first, std::size_t step) {
  std::vector<std::size_t> ks;
  for (std::size_t k = first; k < all_cases().size(); k += step) ks.push_back(k);
  return ks;
}

std::string case_test_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name = std::to_string(info.param);
  bool gap = true;
  for (char ch : all_cases()[info.param].name) {
    if (std::isalnum(static_cast<unsigned char>(ch)) != 0) {
      if (gap) name += '_';
      name += ch;
      gap = false;
    } else if (ch == '-') {
      if (gap) name += '_';
      name += "minus";
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

class DialogueCase : public ::testing::TestWithParam<std::size_t> {};
class CommandCase : public ::testing::TestWithParam<std::size_t> {};
class KeptValuesCase : public ::testing::TestWithParam<std::size_t> {};
class BackToOneThreadCase : public ::testing::TestWithParam<std::size_t> {};

// ---- pdos-sum ----

struct dialogue_outcome {
  pdos_test::run_outcome run;
  bool result_exists;
  std::string result;
};

// pdos-sum on data.pdos in dir, with the result in out.dat.
dialogue_outcome sum_dialogue(const scratch_dir& d, const std::string& answers,
                              const read_ahead_plan& plan) {
  fs::remove(d / "out.dat");
  auto r = run_in(d.path, "data.pdos\nout.dat\n" + answers, plan);
  return {r, fs::exists(d / "out.dat"), read_file(d / "out.dat")};
}

// Fe orbitals summed and O ones only checked; every orbital summed.
const char* const selections[] = {"Fe\n0\n", "0\n0\n"};

TEST(ReadAheadSameness, EveryPlanReadsTheseFilesAhead) {
  // Not a vacuous comparison: every plan of the cases below starts workers
  // on these files, and chunks of 64 bytes on come with parsed runs to take
  // (where the scan does not take chunks from workers that are late).
  scratch_dir d;
  for (const file_shape* s :
       {&two_spins, &one_spin, &four_spins, &crlf_lines, &three_spins, &banded_one, &banded_two,
        &banded_three, &banded_four, &long_blocks, &long_wide, &long_banded}) {
    const std::string text = make_file(*s).text;
    write_file(d / "data.pdos", text);
    const bool small = text.size() < base + 20000;
    for (std::size_t chunk : small ? every_chunk : page_chunks) {
      SCOPED_TRACE("nspin " + std::to_string(s->nspin) + ", chunks of " + std::to_string(chunk));
      pdos::unique_fd fd(::open((d / "data.pdos").c_str(), O_RDONLY | O_CLOEXEC));
      pdos::source src;
      // The scan waits for the workers here, however slow they are (as
      // under a sanitizer), so that their parsed runs come.
      read_ahead_plan plan{2, chunk, 0};
      plan.waits_for_workers = true;
      pdos::open_pdos_source(src, fd.fd, "data.pdos", plan);
      pdos::read_ahead_source* ahead = pdos::reading_ahead(src);
      ASSERT_TRUE(ahead != nullptr && ahead->ahead != nullptr);
      std::size_t runs = 0;
      do {
        src.pos = src.end;
        if (pdos::buffer_runs* b = ahead->runs_in_buffer()) runs += b->parsed->run_count;
      } while (pdos::fill(src));
      EXPECT_TRUE(src.eof);
      if (chunk >= 64) {
        EXPECT_GT(runs, 0u);
      }
    }
  }
}

TEST_P(DialogueCase, PdosSumEndsAsTheSequentialRead) {
  const std::size_t k = GetParam();
  const sameness_case& c = all_cases()[k];
  SCOPED_TRACE(c.name);
  scratch_dir d;
  write_file(d / "data.pdos", case_file(c, k));
  const char* answers = selections[k % 6 == 5 ? 1 : 0];
  const dialogue_outcome want = sum_dialogue(d, answers, sequential);
  if (c.damages.empty()) {
    EXPECT_EQ(want.run.status, 0) << want.run.diagnostics;
    EXPECT_EQ(want.run.console, pdos_test::ask_files + pdos_test::ask_atom + pdos_test::ask_n);
  }
  for (const read_ahead_plan& p : plans_for(k, *c.chunks)) {
    SCOPED_TRACE(plan_name(p));
    const dialogue_outcome got = sum_dialogue(d, answers, p);
    EXPECT_EQ(got.run.status, want.run.status);
    EXPECT_EQ(got.run.diagnostics, want.run.diagnostics);
    EXPECT_TRUE(got.run.console == want.run.console) << "console:\n" << got.run.console;
    EXPECT_EQ(got.result_exists, want.result_exists);
    EXPECT_TRUE(got.result == want.result) << "the result files differ";
  }
}

INSTANTIATE_TEST_SUITE_P(ReadAheadSameness, DialogueCase, ::testing::ValuesIn(every_case(0, 1)),
                         case_test_name);

// ---- pdos sum ----

struct command_outcome {
  int status;
  std::string out, err;
  std::vector<std::string> files;  // each output, "(none)" when it was not written
};

// pdos sum on data.pdos in dir, the outputs named in outputs.
command_outcome sum_command(const scratch_dir& d, pdos::cli::sum_options opt,
                            const std::vector<std::string>& outputs, const read_ahead_plan& plan) {
  for (const std::string& name : outputs) fs::remove(d / name);
  opt.file = "data.pdos";
  opt.quiet = true;
  opt.plan = plan;
  std::ostringstream out, err;
  int status = 0;
  {
    cwd_guard in(d.path);
    status = pdos::cli::sum_command(opt, out, err);
  }
  command_outcome r{status, out.str(), err.str(), {}};
  for (const std::string& name : outputs) {
    r.files.push_back(fs::exists(d / name) ? read_file(d / name) : "(none)");
  }
  return r;
}

TEST_P(CommandCase, PdosSumCommandEndsAsTheSequentialRead) {
  struct command_form {
    pdos::cli::sum_options opt;
    std::vector<std::string> outputs;
  };
  pdos::cli::sum_options several;
  several.selections = {"Fe=fe.dat", "O=o.dat", "all=all.dat"};
  pdos::cli::sum_options to_stdout;
  to_stdout.selections = {"2"};
  to_stdout.shift = "-1.5";
  pdos::cli::sum_options columns;
  columns.selections = {"Fe", "1-2", "all"};
  columns.columns = "columns.dat";
  const command_form forms[] = {
      {several, {"fe.dat", "o.dat", "all.dat"}}, {to_stdout, {}}, {columns, {"columns.dat"}}};
  const std::size_t k = GetParam();
  const sameness_case& c = all_cases()[k];
  SCOPED_TRACE(c.name);
  scratch_dir d;
  write_file(d / "data.pdos", case_file(c, k));
  const command_form& form = forms[(k / 5) % std::size(forms)];
  const command_outcome want = sum_command(d, form.opt, form.outputs, sequential);
  if (c.damages.empty()) {
    EXPECT_EQ(want.status, 0) << want.err;
  }
  for (const read_ahead_plan& p : plans_for(k, {64, 4096})) {
    SCOPED_TRACE(plan_name(p));
    const command_outcome got = sum_command(d, form.opt, form.outputs, p);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.out == want.out) << "standard output:\n" << got.out;
    EXPECT_TRUE(got.files == want.files) << "the result files differ";
  }
}

// Every fifth case, with pdos sum's three forms of output in turn.
INSTANTIATE_TEST_SUITE_P(ReadAheadSameness, CommandCase, ::testing::ValuesIn(every_case(0, 5)),
                         case_test_name);

// ---- the scan that keeps the values ----

// Every block's values as read, and the sums of every other block.
struct kept {
  const pdos::scan_state* st = nullptr;
  std::vector<std::vector<double>> blocks;
  std::unique_ptr<pdos::sum_table> sums = std::make_unique<pdos::sum_table>();
};

struct keeping_client final : pdos::scan_client {
  kept& k;
  explicit keeping_client(kept& into) : k(into) {}
  void choose_block(const pdos::orbital_attributes&, pdos::block_targets& out) override {
    k.blocks.emplace_back(static_cast<std::size_t>(k.st->g.nt * k.st->g.nspin), -7.0);
    out.raw = k.blocks.back().data();
    if (k.blocks.size() % 2 == 1) out.add({k.sums.get(), {}});
  }
  void fault(const pdos::scan_ending& e) override {
    pdos::fatal_read("data.pdos", e.line_no, "fault " + std::to_string(static_cast<int>(e.fault)));
  }
};

struct kept_outcome {
  pdos::run_stop end;
  std::vector<std::vector<double>> blocks;
  std::vector<double> sums;
};

kept_outcome scan_keeping(const fs::path& file, const read_ahead_plan& plan) {
  kept k;
  auto st = std::make_unique<pdos::scan_state>();
  k.st = st.get();
  keeping_client client(k);
  pdos::unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  kept_outcome r;
  {
    pdos::source src;
    r.end = pdos::guarded([&] {
      pdos::open_pdos_source(src, fd.fd, "data.pdos", plan);
      pdos::scan({src, *st, client});
      pdos::finish_source(src);
    });
  }
  r.blocks = std::move(k.blocks);
  for (std::int64_t i = 0; i < st->g.nt && i < pdos::nmax; ++i) {
    const pdos::spin_row& row = (*k.sums)[static_cast<std::size_t>(i)];
    r.sums.insert(r.sums.end(), row.begin(), row.end());
  }
  return r;
}

// The same file with a plan and with the sequential read: the same ending,
// the same values of every block before it, bit for bit (minus zeros and
// infinities included), and the same sums. A fatal error leaves the block
// it stopped in unfinished: only the blocks before it are values (and the
// rows before it sums).
void expect_same_values(const kept_outcome& got, const kept_outcome& want) {
  EXPECT_EQ(got.end.status, want.end.status);
  EXPECT_EQ(got.end.what, want.end.what);
  EXPECT_EQ(got.end.line, want.end.line);
  ASSERT_EQ(got.blocks.size(), want.blocks.size());
  const std::size_t whole =
      want.blocks.size() - (want.end.status != 0 && !want.blocks.empty() ? 1 : 0);
  // (memcmp is never given the null data of an empty vector.)
  auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
  };
  for (std::size_t b = 0; b < whole; ++b) {
    EXPECT_TRUE(same_bits(got.blocks[b], want.blocks[b])) << "block " << b;
  }
  EXPECT_TRUE(same_bits(got.sums, want.sums));
}

TEST_P(KeptValuesCase, ScanKeepingTheValuesEndsAsTheSequentialRead) {
  const std::size_t k = GetParam();
  const sameness_case& c = all_cases()[k];
  SCOPED_TRACE(c.name);
  scratch_dir d;
  write_file(d / "data.pdos", case_file(c, k));
  const kept_outcome want = scan_keeping(d / "data.pdos", sequential);
  for (const read_ahead_plan& p : plans_for(k, {97, 4096})) {
    SCOPED_TRACE(plan_name(p));
    expect_same_values(scan_keeping(d / "data.pdos", p), want);
  }
}

// Every second case.
INSTANTIATE_TEST_SUITE_P(ReadAheadSameness, KeptValuesCase, ::testing::ValuesIn(every_case(0, 2)),
                         case_test_name);

// Reading ahead that stops part way (as the automatic plan does where it
// does not pay) goes on through read(2) from exactly where it stood; the
// automatic plan, which measures whether it pays, reads the same too.
TEST_P(BackToOneThreadCase, GoingBackToOneThreadAtAnyChunkEndsAsTheSequentialRead) {
  const std::size_t k = GetParam();
  const sameness_case& c = all_cases()[k];
  SCOPED_TRACE(c.name);
  scratch_dir d;
  write_file(d / "data.pdos", case_file(c, k));
  const kept_outcome want = scan_keeping(d / "data.pdos", sequential);
  std::vector<read_ahead_plan> plans;
  for (std::int64_t from : {0, 1, 2, 5, 40}) {
    read_ahead_plan p = plans_for(k + static_cast<std::size_t>(from), {4096})[0];
    p.sequential_from = from;
    plans.push_back(p);
  }
  plans.push_back(read_ahead_plan{read_ahead_plan::automatic, 4096, 0});
  for (const read_ahead_plan& p : plans) {
    SCOPED_TRACE(plan_name(p) + ", sequential from chunk " + std::to_string(p.sequential_from));
    expect_same_values(scan_keeping(d / "data.pdos", p), want);
  }
}

// Every third case from the second on.
INSTANTIATE_TEST_SUITE_P(ReadAheadSameness, BackToOneThreadCase,
                         ::testing::ValuesIn(every_case(1, 3)), case_test_name);

// ---- random shapes and damages ----

// A file of a random shape (fixed seed) with up to three random damages,
// and the plans it is read with: any worker count, chunk sizes that are
// no power of two as well.
struct random_case {
  std::string text;
  std::string answers;
  std::vector<read_ahead_plan> plans;
};

random_case make_random_case(unsigned seed) {
  std::mt19937 rng(seed * 7919u + 1);
  file_shape sh{1 + static_cast<int>(rng() % 4),      2 + static_cast<int>(rng() % 12),
                2 + static_cast<int>(rng() % 8),      0,
                static_cast<long>(rng() % 400) - 200, seed};
  sh.forms = rng() & ((banded_e << 1) - 1);
  if ((sh.forms & number_forms) == 0) sh.forms |= 1u << (rng() % 5);
  const pdos_file f = make_file(sh);
  std::vector<damage> ds(rng() % 4);
  for (damage& d : ds) {
    d.what = static_cast<hurt>(rng() % (static_cast<unsigned>(hurt::truncate) + 1));
    d.fraction = static_cast<double>(rng() % 1000) / 1000.0;
    if (d.what == hurt::long_blanks || d.what == hurt::long_digits || d.what == hurt::long_tag) {
      d.size = rng() % 2 == 0 ? 70000 : 1 + rng() % 200;
    }
    if (d.what >= hurt::byte_x && rng() % 2 == 0) {
      d.offset = static_cast<long>(f.records + rng() % (f.text.size() - f.records));
    }
  }
  random_case c;
  c.text = damaged(f, ds, seed);
  c.answers = rng() % 2 == 0 ? "Fe\n0\n" : (rng() % 2 == 0 ? "0\n0\n" : "3\n0\n");
  const std::size_t chunks[] = {1, 2, 3, 5, 7, 13, 31, 64, 97, 128, 255, 4096, 8192, 65536};
  for (int j = 0; j < 2; ++j) {
    std::size_t chunk = chunks[rng() % std::size(chunks)];
    if (c.text.size() - base > 20000) chunk = std::max<std::size_t>(chunk, 64);
    c.plans.push_back(
        read_ahead_plan{1 + static_cast<int>(rng() % 8), chunk, 0,
                        j == 0 ? pdos::read_ahead_adds::adder : pdos::read_ahead_adds::scan});
    // The second plan: the scan reads none, every chunk or every second one
    // itself, as when their workers are late.
    if (j == 1) c.plans.back().late_every = static_cast<std::int64_t>(seed % 3);
  }
  return c;
}

TEST(ReadAheadSameness, RandomShapesAndDamages) {
  scratch_dir d;
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const random_case c = make_random_case(seed);
    write_file(d / "data.pdos", c.text);
    const dialogue_outcome want = sum_dialogue(d, c.answers, sequential);
    for (const read_ahead_plan& p : c.plans) {
      SCOPED_TRACE(plan_name(p));
      const dialogue_outcome got = sum_dialogue(d, c.answers, p);
      EXPECT_EQ(got.run.status, want.run.status);
      EXPECT_EQ(got.run.diagnostics, want.run.diagnostics);
      EXPECT_TRUE(got.run.console == want.run.console) << "console:\n" << got.run.console;
      EXPECT_EQ(got.result_exists, want.result_exists);
      EXPECT_TRUE(got.result == want.result) << "the result files differ";
    }
  }
}

}  // namespace
