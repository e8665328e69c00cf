// The data-line kernels: the choice of one (PDOS_KERNEL and the hook), and
// each kernel's block reader on its own, against values worked out from
// the text, on the same bytes for every kernel.
#include "read/data_line_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

namespace dl = pdos::data_lines;

// The names of the kernels here, in order.
std::string names_here() {
  std::string out;
  for (const dl::kernel* k : dl::kernels_here()) {
    out += std::string(out.empty() ? "" : ", ") + k->name;
  }
  return out;
}

// Puts the chosen kernel back after a test that changes it.
struct kernel_guard {
  const dl::kernel& before = dl::chosen_kernel();
  ~kernel_guard() { dl::choose_kernel(before); }
};

TEST(DataLineKernels, PortableFirstAndNamedOnce) {
  auto here = dl::kernels_here();
  ASSERT_FALSE(here.empty());
  EXPECT_STREQ(here.front()->name, "portable");
  for (const dl::kernel* k : here) {
    EXPECT_EQ(dl::kernel_named(k->name), k) << k->name;
    EXPECT_EQ(std::count_if(here.begin(), here.end(),
                            [&](const dl::kernel* o) { return std::string(o->name) == k->name; }),
              1);
  }
  // Unless PDOS_KERNEL chose one, the reads take the fastest one here.
  const char* env = std::getenv("PDOS_KERNEL");
  EXPECT_EQ(&dl::chosen_kernel(),
            env != nullptr && *env != '\0' ? dl::kernel_named(env) : here.back());
}

TEST(DataLineKernels, PdosKernelValueChoosesOrNamesWhatIsThere) {
  kernel_guard guard;
  const dl::kernel& fastest = *dl::kernels_here().back();
  // Unset and empty: the fastest one; a name of a kernel here: that one.
  for (const dl::kernel* k : dl::kernels_here()) {
    EXPECT_EQ(dl::choose_kernel_named(k->name), "");
    EXPECT_EQ(&dl::chosen_kernel(), k);
    EXPECT_EQ(dl::choose_kernel_named(nullptr), "");
    EXPECT_EQ(&dl::chosen_kernel(), &fastest);
    dl::choose_kernel(*k);
    EXPECT_EQ(dl::choose_kernel_named(""), "");
    EXPECT_EQ(&dl::chosen_kernel(), &fastest);
  }
  // Anything else, a kernel this build or CPU lacks included, is refused
  // with the names there are, and the choice stays.
  std::vector<std::string> refused = {"bogus", "SSE2", "Portable", " portable", "sse", "avx512"};
  for (const char* name : {"sse2", "avx2"}) {
    if (dl::kernel_named(name) == nullptr) refused.emplace_back(name);
  }
  const std::string list = names_here();
  dl::choose_kernel(*dl::kernels_here().front());
  for (const std::string& r : refused) {
    EXPECT_EQ(dl::choose_kernel_named(r.c_str()),
              "PDOS_KERNEL: no data-line kernel \"" + r + "\" here (there are " + list + ")");
    EXPECT_EQ(&dl::chosen_kernel(), dl::kernels_here().front()) << r;
  }
  // A name that would drive the terminal is shown escaped.
  EXPECT_EQ(dl::choose_kernel_named("\x1b[2Jsse2\""),
            "PDOS_KERNEL: no data-line kernel \"\\x1b[2Jsse2\\\"\" here (there are " + list + ")");
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The first count items of a line that is only blanks, tabs and numbers,
// worked out without the reader.
std::vector<double> items_of(const std::string& line, int count) {
  std::vector<double> out;
  std::size_t at = 0;
  while (static_cast<int>(out.size()) < count) {
    at = line.find_first_not_of(" \t", at);
    std::size_t end = line.find_first_of(" \t\r", at);
    if (end == std::string::npos) end = line.size();
    double v = 0;
    std::string item = line.substr(at, end - at);
    if (item[0] == '+') item.erase(0, 1);  // from_chars takes no plus
    std::replace(item.begin(), item.end(), 'D', 'e');
    std::from_chars(item.data(), item.data() + item.size(), v);
    out.push_back(v);
    at = end;
  }
  return out;
}

// Each kernel alone, without the general reader: the rows it takes are
// whole lines with the values the text has, it stops at the start of the
// line it leaves, and it counts the lines it took. The portable kernel
// takes every line of the plain form whose line end is in the buffer; the
// SIMD ones may leave a line of it (a form they do not take, or one too
// near the end of the buffer for their loads), never take one it leaves.
TEST(DataLineKernels, TakeWholeLinesWithTheirValuesAndStopAtALineStart) {
  const std::string filler = "   0.12345   1.50000  -2.50000   3.00000\n";
  struct line_case {
    std::string line;  // without its line end
    int count;
    bool taken;  // by the portable kernel
  } cases[] = {
      {"   0.12345   1.50000", 2, true},
      {"  -0.12345E-02  0.50000E+01", 2, true},
      {"\t1.5\t-2.25", 2, true},
      {"   0.12345   1.50000   junk after the items", 2, true},
      {"   0.12345   1.50000\r", 2, true},
      {"   +1.5   2D3   7e-1", 3, true},
      {"   0.12345", 2, false},               // the row goes on on the next line
      {"   0.12345,  1.50000", 2, false},     // a comma
      {"   0.12345   1.50000\rx", 2, false},  // a carriage return inside the line
      {"   0.12/45   1.50000", 2, false},     // a slash ends no item
      {"   1.5E   2.0", 2, false},            // an exponent without digits
      {"", 1, false},                         // an empty line
  };
  for (const line_case& c : cases) {
    const std::string before = filler + filler;
    const std::string text = before + c.line + "\n" + filler + filler + std::string(80, ' ') + "\n";
    for (const dl::kernel* k : dl::kernels_here()) {
      for (pdos::values v : {pdos::values::store, pdos::values::check}) {
        SCOPED_TRACE(std::string(k->name) + " on \"" + c.line + "\"" +
                     (v == pdos::values::store ? " store" : " check"));
        pdos::source s;
        pdos::open_memory_source(s, text, "t");
        pdos::line_shape shape;
        std::vector<double> rows(4 * static_cast<std::size_t>(c.count), -7.0);
        int n = k->read_block(s, shape, rows.data(), 4, c.count, v);
        int want = c.taken ? 4 : 2;  // the lines before it, it, and the one after
        if (std::string(k->name) == "portable") {
          EXPECT_EQ(n, want);
        } else {
          EXPECT_LE(n, want);
        }
        // It stands at the start of line n, with n lines counted.
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
        EXPECT_EQ(s.pos, at);
        EXPECT_EQ(s.line_no, n);
        for (int i = 0; i < n; ++i) {
          std::string line = i == 2 ? c.line : filler.substr(0, filler.size() - 1);
          std::vector<double> items = items_of(line, c.count);
          for (int j = 0; j < c.count; ++j) {
            double got = rows[static_cast<std::size_t>(i * c.count + j)];
            double expect = v == pdos::values::store ? items[static_cast<std::size_t>(j)] : -7.0;
            EXPECT_EQ(bits(got), bits(expect)) << "row " << i << " item " << j;
          }
        }
      }
    }
  }
}

// A line whose end is not in the buffer is left, at the end of a memory
// source as in the middle of a descriptor's buffer.
TEST(DataLineKernels, LeaveALineWhoseEndIsNotInTheBuffer) {
  const std::string text = "   0.12345   1.50000\n   0.5   0.25";
  for (const dl::kernel* k : dl::kernels_here()) {
    SCOPED_TRACE(k->name);
    pdos::source s;
    pdos::open_memory_source(s, text, "t");
    pdos::line_shape shape;
    double rows[4] = {-7, -7, -7, -7};
    int n = k->read_block(s, shape, rows, 2, 2, pdos::values::store);
    EXPECT_LE(n, 1);
    EXPECT_EQ(s.pos, n == 1 ? text.find('\n') + 1 : 0u);
    EXPECT_EQ(rows[2], -7);
  }
}

// Sets an environment variable for the life of the object.
struct env_guard {
  std::string name;
  const char* before;  // the value it had, which it gets back
  std::string before_value;
  env_guard(const char* n, const char* value)
      : name(n), before(std::getenv(n)), before_value(before != nullptr ? before : "") {
    ::setenv(n, value, 1);
  }
  ~env_guard() {
    if (before != nullptr) {
      ::setenv(name.c_str(), before_value.c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  env_guard(const env_guard&) = delete;
  env_guard& operator=(const env_guard&) = delete;
};

// The programs choose the kernel PDOS_KERNEL names, with the same result
// for every one; a name of no kernel here ends them at once, status 2.
TEST(DataLineKernels, ProgramsTakePdosKernelAndRefuseAnUnknownOne) {
  pdos_test::scratch_dir d;
  const std::string pdos_file = PDOS_EXAMPLES "/bafeo3.pdos";
  const std::vector<std::string> args = {"sum", "--columns", "out.dat", pdos_file, "Fe:3d", "O:2p"};
  const std::string answers = pdos_file + "\nsum.dat\nFe\n3\n2\n9\n";
  auto r = pdos_test::run_pdos(d.path, args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto sum = pdos_test::run_binary(d.path, answers);
  ASSERT_EQ(sum.status, 0) << sum.diagnostics;
  const std::string want = pdos_test::read_file(d / "out.dat");
  const std::string want_sum = pdos_test::read_file(d / "sum.dat");
  for (const dl::kernel* k : dl::kernels_here()) {
    env_guard env("PDOS_KERNEL", k->name);
    std::filesystem::remove(d / "out.dat");
    std::filesystem::remove(d / "sum.dat");
    r = pdos_test::run_pdos(d.path, args);
    EXPECT_EQ(r.status, 0) << k->name << r.err;
    EXPECT_EQ(pdos_test::read_file(d / "out.dat"), want) << k->name;
    sum = pdos_test::run_binary(d.path, answers);
    EXPECT_EQ(sum.status, 0) << k->name << sum.diagnostics;
    EXPECT_EQ(pdos_test::read_file(d / "sum.dat"), want_sum) << k->name;
  }
  env_guard env("PDOS_KERNEL", "avx9");
  const std::string why = "no data-line kernel \"avx9\" here (there are " + names_here() + ")\n";
  r = pdos_test::run_pdos(d.path, args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pdos: PDOS_KERNEL: " + why);
  sum = pdos_test::run_binary(d.path, pdos_file + "\nsum2.dat\nFe\n0\n");
  EXPECT_EQ(sum.status, 2);
  EXPECT_EQ(sum.console, "");
  EXPECT_EQ(sum.diagnostics, "pdos-sum: PDOS_KERNEL: " + why);
  EXPECT_FALSE(std::filesystem::exists(d / "sum2.dat"));
}

}  // namespace
