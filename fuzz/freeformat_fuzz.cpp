// Fuzzes the free-format reader over each kind of source it reads in a run:
// a piece of one line, a multi-line stream in memory (the PDOS file's data
// blocks and attribute pieces) and a descriptor read in chunks (standard
// input), and the number parsers against a reference conversion.
//
// Input layout: byte 0 picks the source kind, byte 1 the buffer size of a
// descriptor source, bytes 2..9 a program of up to 8 reads that is repeated
// until the source ends or the run stops; the rest is the source text. For
// the number mode, everything after byte 0 is one number item.
//
// The program runs once with each data-line kernel that runs here, on the
// same bytes: every read must give the same values, stop at the same byte
// and line and fail with the same diagnostic as with the portable kernel.
// On a memory source every kernel's block reader is also checked on its
// own before each data-block read, against the same reference.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop.hpp"
#include "read/data_line_kernel.hpp"
#include "read/freeformat.hpp"
#include "read/numbers.hpp"
#include "read/swar.hpp"
#include "run.hpp"
#include "source/source.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fault(what);
}

int stdin_fd() {
  static int fd = [] {
    int f = ::memfd_create("pdos-fuzz-stdin", 0);
    if (f < 0) fault("memfd_create");
    return f;
  }();
  return fd;
}

// After every read the source stands at the start of a line or at its end.
void expect_line_start(const pdos::source& s) {
  const auto* reader = dynamic_cast<const pdos::descriptor_reader*>(s.provider.get());
  expect(s.pos <= s.end && (reader == nullptr || s.end <= reader->cap), "buffer bounds");
  expect(s.pos == 0 || s.pos == s.end || s.buf[s.pos - 1] == '\n', "a read stopped inside a line");
}

bool reference_real(std::string_view t, double& v);

// What a data-block read of count reals must give on a memory source: the
// values, or a fatal error, and where the source then stands. Written item
// by item from the reader's rules, as a check on its fast paths.
struct reals_expect {
  bool ok = false;
  double v[4] = {0, 0, 0, 0};
  std::size_t pos = 0;
  std::int64_t line_no = 0;
};

reals_expect reference_reals(std::string_view t, std::size_t pos, std::int64_t line_no, int count) {
  reals_expect r;
  // A carriage return ends a line only where a line feed follows it.
  auto line_end_cr = [&](std::size_t at) { return at + 1 < t.size() && t[at + 1] == '\n'; };
  auto discard_rest = [&] {
    std::size_t nl = t.find('\n', pos);
    pos = nl == std::string_view::npos ? t.size() : nl + 1;
    ++line_no;
  };
  if (count <= 0) {
    if (pos >= t.size()) return r;
    discard_rest();
    r.ok = true;
    r.pos = pos;
    r.line_no = line_no;
    return r;
  }
  for (int i = 0; i < count; ++i) {
    int commas = 0;
    for (;;) {
      if (pos >= t.size()) return r;  // end of input
      char c = t[pos];
      if (c == ' ' || c == '\t') {
        ++pos;
      } else if (c == '\n') {
        ++pos;
        ++line_no;
      } else if (c == '\r' && line_end_cr(pos)) {
        ++pos;
      } else if (c == ',') {
        if (i == 0 || ++commas > 1) return r;  // null value
        ++pos;
      } else {
        break;
      }
    }
    std::size_t end = pos;
    while (end < t.size()) {
      char c = t[end];
      if (c == ' ' || c == '\t' || c == ',' || c == '\n') break;  // a slash is no separator
      if (c == '\r' && line_end_cr(end)) break;
      ++end;
    }
    if (end == pos || !reference_real(t.substr(pos, end - pos), r.v[i])) return r;
    pos = end;
  }
  discard_rest();
  r.ok = true;
  r.pos = pos;
  r.line_no = line_no;
  return r;
}

bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A data-block read on a memory source, checked against reference_reals.
// False when the read ended the run (as the reference says it must).
bool checked_reals(pdos::source& s, pdos::line_shape& shape, int count, bool convert, double* row) {
  std::string_view all(s.buf, s.end);
  reals_expect want = reference_reals(all, s.pos, s.line_no, count);
  try {
    pdos::read_reals(s, shape, row, count, convert ? pdos::values::store : pdos::values::check);
  } catch (const pdos::run_stop& stop) {
    expect(stop.status == 2, "a reader stopped with status 0");
    expect(!want.ok, "read_reals failed on a valid data line");
    return false;
  }
  expect(want.ok, "read_reals accepted a data line the rules reject");
  expect(s.pos == want.pos, "read_reals stopped at the wrong byte");
  expect(s.line_no == want.line_no, "read_reals counted lines wrongly");
  if (convert) {
    for (int i = 0; i < count; ++i) expect(same_value(row[i], want.v[i]), "read_reals value");
  }
  return true;
}

// The rows of a data block, each as reference_reals reads it, from where
// s stands: the outcome of each of the first `rows` rows (all the rows
// up to the first that fails).
std::vector<reals_expect> reference_rows(const pdos::source& s, int rows, int count) {
  std::string_view all(s.buf, s.end);
  std::vector<reals_expect> out;
  std::size_t pos = s.pos;
  std::int64_t line_no = s.line_no;
  while (static_cast<int>(out.size()) < rows) {
    out.push_back(reference_reals(all, pos, line_no, count));
    if (!out.back().ok) break;
    pos = out.back().pos;
    line_no = out.back().line_no;
  }
  return out;
}

// Each kernel's block reader alone on a copy of the memory source s as it
// stands (its data-line cache a copy of shape): the rows it takes are
// whole lines that the reference reads as rows, with the same values, and
// it stops where the reference stands after them.
void check_kernels_alone(const pdos::source& s, const pdos::line_shape& shape, int rows, int count,
                         bool convert, const std::vector<reals_expect>& want) {
  for (const pdos::data_lines::kernel* k : pdos::data_lines::kernels_here()) {
    pdos::source t;
    pdos::open_memory_source(t, std::string_view(s.buf, s.end), s.name);
    t.pos = s.pos;
    t.line_no = s.line_no;
    pdos::line_shape t_shape = shape;
    double out[64 * 4];
    int n = k->read_block(t, t_shape, out, rows, count,
                          convert ? pdos::values::store : pdos::values::check);
    expect(n >= 0 && n <= rows, "a kernel read more rows than asked for");
    expect(static_cast<std::size_t>(n) <= want.size() &&
               (n == 0 || want[static_cast<std::size_t>(n) - 1].ok),
           "a kernel took a line the rules reject");
    for (int i = 0; i < n; ++i) {
      const reals_expect& w = want[static_cast<std::size_t>(i)];
      expect(w.line_no == (i == 0 ? s.line_no : want[static_cast<std::size_t>(i) - 1].line_no) + 1,
             "a kernel took a row that is not one line");
      if (convert) {
        for (int j = 0; j < count; ++j) {
          expect(same_value(out[i * count + j], w.v[j]), "a kernel's value");
        }
      }
    }
    const std::size_t pos = n == 0 ? s.pos : want[static_cast<std::size_t>(n) - 1].pos;
    const std::int64_t line_no = n == 0 ? s.line_no : want[static_cast<std::size_t>(n) - 1].line_no;
    expect(t.pos == pos, "a kernel stopped at the wrong byte");
    expect(t.line_no == line_no, "a kernel counted lines wrongly");
  }
}

// A data block of `rows` rows read with read_block as the scan reads one,
// call after call until all are read, on a memory source checked against
// reference_rows. False when the read ended the run (as the reference
// says it must).
bool checked_block(pdos::source& s, pdos::line_shape& shape, int rows, int count, bool convert,
                   std::string& trace) {
  std::vector<reals_expect> want = reference_rows(s, rows, count);
  check_kernels_alone(s, shape, rows, count, convert, want);
  double out[64 * 4];
  int got = 0;
  try {
    while (got < rows) {
      got += pdos::read_block(s, shape, out + got * count, rows - got, count,
                              convert ? pdos::values::store : pdos::values::check);
    }
  } catch (const pdos::run_stop& stop) {
    expect(stop.status == 2, "a reader stopped with status 0");
    expect(!want.back().ok, "read_block failed on a valid data block");
    return false;
  }
  expect(static_cast<int>(want.size()) == rows && want.back().ok,
         "read_block accepted a data block the rules reject");
  expect(s.pos == want.back().pos, "read_block stopped at the wrong byte");
  expect(s.line_no == want.back().line_no, "read_block counted lines wrongly");
  for (int i = 0; convert && i < rows; ++i) {
    for (int j = 0; j < count; ++j) {
      expect(same_value(out[i * count + j], want[static_cast<std::size_t>(i)].v[j]),
             "read_block value");
      trace += std::to_string(std::bit_cast<std::uint64_t>(out[i * count + j])) + ' ';
    }
  }
  return true;
}

// What a run of the program did, read by read, to compare the kernels.
void note(std::string& trace, const pdos::source& s, const char* what) {
  trace += what;
  trace += ' ' + std::to_string(s.pos) + ' ' + std::to_string(s.line_no) + '\n';
}

void run_program(pdos::source& s, const std::uint8_t* prog, std::size_t nprog, bool piece,
                 std::string& trace) {
  std::int64_t last_line = s.line_no;
  pdos::line_shape shape;
  for (int round = 0; round < 4096; ++round) {
    std::uint8_t op = prog[static_cast<std::size_t>(round) % nprog];
    bool recover = (op & 8) != 0;
    pdos::on_error on = recover ? pdos::on_error::recover : pdos::on_error::fatal;
    std::size_t before = s.pos;
    bool at_end_before = s.pos == s.end && s.eof;
    switch (op % 5) {
      case 0: {
        std::size_t width = 1 + (op >> 4) * 5;
        char dst[80];
        std::string typed;
        auto r = pdos::read_text(s, dst, width, on, &typed);
        if (r == pdos::read_result::ok) {
          for (std::size_t i = 0; i < width; ++i) expect(dst[i] != '\n', "line end in a text item");
          trace.append(dst, width);
        } else {
          expect(recover, "conversion error returned without recovery");
          trace += typed;
        }
        note(trace, s, "text");
        break;
      }
      case 1: {
        std::int32_t v = 0;
        auto r = pdos::read_int(s, v, on);
        expect(r == pdos::read_result::ok || recover, "conversion error returned without recovery");
        trace += r == pdos::read_result::ok ? std::to_string(v) : "error";
        note(trace, s, " int");
        break;
      }
      case 2: {
        double v = 0;
        auto r = pdos::read_real(s, v, on);
        expect(r == pdos::read_result::ok || recover, "conversion error returned without recovery");
        trace +=
            r == pdos::read_result::ok ? std::to_string(std::bit_cast<std::uint64_t>(v)) : "error";
        note(trace, s, " real");
        break;
      }
      case 3: {
        const pdos::values v = recover ? pdos::values::store : pdos::values::check;
        if ((op >> 4) >= 12) {
          // A data block of 1 to 64 rows of 1 to 4 values.
          const int count = (op >> 4) - 11;
          const int rows = 1 + (round * 7 + op) % 64;
          if (!s.provider) {  // a memory source
            if (!checked_block(s, shape, rows, count, recover, trace)) return;
          } else {
            double out[64 * 4];
            for (int got = 0; got < rows;) {
              got += pdos::read_block(s, shape, out + got * count, rows - got, count, v);
            }
            for (int i = 0; recover && i < rows * count; ++i) {
              trace += std::to_string(std::bit_cast<std::uint64_t>(out[i])) + ' ';
            }
          }
          note(trace, s, "block");
          break;
        }
        int count = (op >> 4) % 6 - 1;  // -1 .. 4
        double row[4] = {0, 0, 0, 0};
        if (!s.provider) {  // a memory source
          if (!checked_reals(s, shape, count, recover, row)) return;
        } else {
          pdos::read_reals(s, shape, row, count, v);
        }
        for (int i = 0; recover && i < count; ++i) {
          trace += std::to_string(std::bit_cast<std::uint64_t>(row[i])) + ' ';
        }
        note(trace, s, "reals");
        break;
      }
      default: {
        bool more = pdos::skip_line(s);
        expect(more != at_end_before || s.provider, "skip_line result");
        note(trace, s, more ? "skip" : "no line");
        break;
      }
    }
    (void)before;
    expect_line_start(s);
    expect(s.line_no >= last_line, "line count went back");
    if (piece) expect(s.line_no <= 1, "a piece holds one line");
    last_line = s.line_no;
    if (s.pos == s.end && (s.eof || !s.provider)) return;
  }
}

// ---- reference conversion for the number mode ----

bool digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, decimal digits, within 32 bits.
bool reference_int(std::string_view t, std::int32_t& v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i == t.size()) return false;
  __int128 acc = 0;
  for (; i < t.size(); ++i) {
    if (!digit(t[i])) return false;
    acc = acc * 10 + (t[i] - '0');
    if (acc > (static_cast<__int128>(1) << 40)) acc = static_cast<__int128>(1) << 40;
  }
  if (neg) acc = -acc;
  if (acc < INT32_MIN || acc > INT32_MAX) return false;
  v = static_cast<std::int32_t>(acc);
  return true;
}

bool word_is(std::string_view t, const char* w) {
  std::size_t n = std::strlen(w);
  if (t.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != w[i]) return false;
  }
  return true;
}

// The accepted real forms, rewritten into what strtod takes.
bool reference_real(std::string_view t, double& v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  std::string_view rest = t.substr(i);
  if (word_is(rest, "inf") || word_is(rest, "infinity")) {
    v = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (word_is(rest, "nan")) {
    v = std::copysign(NAN, neg ? -1.0 : 1.0);
    return true;
  }
  std::string canon = neg ? "-" : "";
  bool digits = false;
  while (i < t.size() && digit(t[i])) canon += t[i++], digits = true;
  if (i < t.size() && t[i] == '.') {
    canon += t[i++];
    while (i < t.size() && digit(t[i])) canon += t[i++], digits = true;
  }
  if (!digits) return false;
  if (i < t.size()) {
    char c = t[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    canon += 'e';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) canon += t[i++];
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
      if (!digit(t[i])) return false;
      canon += t[i];
    }
  }
  v = std::strtod(canon.c_str(), nullptr);
  return true;
}

void check_numbers(std::string_view t) {
  std::int32_t got_i = 0;
  std::int32_t want_i = 0;
  bool ok_i = pdos::parse_int(t.data(), t.data() + t.size(), got_i);
  bool ref_i = reference_int(t, want_i);
  expect(ok_i == ref_i, "parse_int accepts what it should not, or the reverse");
  if (ok_i) expect(got_i == want_i, "parse_int value");

  double got = 0;
  double want = 0;
  bool ok_r = pdos::parse_real(t.data(), t.data() + t.size(), got);
  bool ref_r = reference_real(t, want);
  expect(ok_r == ref_r, "parse_real accepts what it should not, or the reverse");
  expect(ok_r == pdos::check_real(t.data(), t.data() + t.size()), "check_real and parse_real");
  if (ok_r) {
    if (std::isnan(want)) {
      expect(std::isnan(got) && std::signbit(got) == std::signbit(want), "parse_real NaN");
    } else {
      expect(std::memcmp(&got, &want, sizeof got) == 0, "parse_real value");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  int mode = data[0] % 4;
  if (mode == 3) {
    if (size > 400) return 0;
    // An exact-size copy, so a read past the item's end is caught.
    std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
    char* copy = new char[raw.size() + 1];
    std::memcpy(copy, raw.data(), raw.size());
    check_numbers(std::string_view(copy, raw.size()));
    delete[] copy;
    return 0;
  }
  if (size < 3) return 0;
  std::size_t nprog = size - 2 < 8 ? size - 2 : 8;
  const std::uint8_t* prog = data + 2;
  std::string_view text(reinterpret_cast<const char*>(data + 2 + nprog), size - 2 - nprog);

  // The same program on the same bytes with each kernel, the portable one
  // first: what every read gave, and how the run ended.
  std::string first;
  for (const pdos::data_lines::kernel* k : pdos::data_lines::kernels_here()) {
    pdos::data_lines::choose_kernel(*k);
    std::string trace;
    pdos::source s;
    if (mode == 0) {
      // A piece of an 80-column line: no line end inside.
      std::string_view line = text.substr(0, std::min(text.find('\n'), std::size_t{80}));
      pdos::open_memory_source(s, line, "piece", 7);
    } else if (mode == 1) {
      pdos::open_memory_source(s, text, "stream");
    } else {
      int fd = stdin_fd();
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) fault("memfd reset");
      std::size_t done = 0;
      while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) fault("memfd write");
        done += static_cast<std::size_t>(n);
      }
      ::lseek(fd, 0, SEEK_SET);
      std::size_t cap = std::size_t{16} << (data[1] % 13);  // 16 B .. 64 KiB
      pdos::open_fd_source(s, fd, "standard input", cap);
    }
    try {
      run_program(s, prog, nprog, mode == 0, trace);
    } catch (const pdos::run_stop& stop) {
      expect(stop.status == 2, "a reader stopped with status 0");
      const std::string diagnostic = pdos::sum_diagnostic(stop);
      expect(diagnostic.rfind("pdos-sum: ", 0) == 0, "diagnostic text");
      trace += diagnostic;
    }
    if (k == pdos::data_lines::kernels_here().front()) {
      first = std::move(trace);
    } else if (trace != first) {
      std::fprintf(stderr, "with the portable kernel:\n%s\nwith %s:\n%s\n", first.c_str(), k->name,
                   trace.c_str());
      fault("a kernel read otherwise than the portable one");
    }
  }
  pdos::data_lines::choose_kernel(*pdos::data_lines::kernels_here().back());
  return 0;
}
