// The energy grid as the scan reads it: every value as read from its line,
// whatever the form of the line and wherever the read buffer ends, and a
// malformed line at any place of the grid stopping the scan at its line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "pdos/scan.hpp"
#include "run.hpp"
#include "source/source.hpp"
#include "support/each_kernel.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::scratch_dir;
using pdos_test::write_file;

const std::string head = "<pdos>\n<nspin>1</nspin>\n<energy_values units=\"eV\">\n";
constexpr std::int64_t first_grid_line = 4;

struct grid_read {
  pdos::run_stop end;
  std::vector<double> energy;  // the grid, once it is complete
};

// Ends a fault of the scan as a read failure at its line, its kind the
// message.
struct faulting_client final : pdos::scan_client {
  void fault(const pdos::scan_ending& e) override {
    pdos::fatal_read("grid.pdos", e.line_no, "fault " + std::to_string(static_cast<int>(e.fault)));
  }
};

// Scans the file at path through a read buffer of cap bytes.
grid_read scan_file(const std::string& path, std::size_t cap) {
  grid_read out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  pdos::unique_fd owned(fd);
  pdos::source src;
  open_fd_source(src, fd, "grid.pdos", cap);
  auto st = std::make_unique<pdos::scan_state>();
  faulting_client client;
  out.end = pdos::guarded([&] {
    pdos::scan({src, *st, client});
    out.energy.assign(st->g.energy.begin(), st->g.energy.begin() + st->g.nt);
  });
  return out;
}

// The buffers: smaller than the bytes the line path looks at, a few lines,
// and the size of a file's.
const std::size_t caps[] = {pdos::min_buffer_size, 200, 4096, pdos::file_buffer_size};

TEST(EnergyGrid, EveryLineFormReadsItsValueWhereverTheBufferEnds) {
  // An energy line: its bytes and the value they hold, from strtod on the
  // number with a D exponent as an E one.
  struct form {
    std::string line;
    std::string number;
  };
  const std::vector<form> forms = {
      {"        -20.00000", "-20.00000"},
      {"           1.25000", "1.25000"},
      {"         -0.1234567E+01", "-0.1234567E+01"},
      {"        0.5e-3", "0.5e-3"},
      {"        +7.125", "+7.125"},
      {"        1.0d2", "1.0e2"},
      {"        -0.0", "-0.0"},
      {"        42", "42"},
      {"        123456789.123456789", "123456789.123456789"},
      {"        3.5 4.5 and more", "3.5"},
      {"        2.75,9", "2.75"},
      {"        \t6.5", "6.5"},
      {"        8.25\r", "8.25"},                                // a CR LF line end
      {"        " + std::string(60, ' ') + "9.5", "9.5"},        // longer than 64 bytes
      {"        9.75" + std::string(68, ' ') + "junk", "9.75"},  // junk past column 80
  };
  // Runs of the common line with the other forms between them, and a
  // header line long enough to move the grid across a buffer boundary.
  for (std::size_t shift : {std::size_t{0}, std::size_t{1} << 20}) {
    std::string text = "<pdos>" + std::string(shift, ' ') + "\n" + head.substr(7);
    std::vector<double> want;
    for (int run = 0; run < 60; ++run) {
      for (int k = 0; k < run % 7; ++k) {
        double e = -20.0 + 0.125 * static_cast<double>(want.size());
        char b[40];
        std::snprintf(b, sizeof b, "        %12.5f\n", e);
        text += b;
        want.push_back(std::strtod(b, nullptr));
      }
      const form& f = forms[static_cast<std::size_t>(run) % forms.size()];
      text += f.line + "\n";
      want.push_back(std::strtod(f.number.c_str(), nullptr));
    }
    text += "</energy_values>\n</pdos>\n";
    scratch_dir d;
    write_file(d / "grid.pdos", text);
    pdos_test::for_each_kernel([&] {
      for (std::size_t cap : caps) {
        grid_read g = scan_file((d / "grid.pdos").string(), cap);
        ASSERT_EQ(g.end.status, 0) << cap << ": " << g.end.what;
        ASSERT_EQ(g.energy.size(), want.size()) << cap;
        for (std::size_t i = 0; i < want.size(); ++i) {
          // The same bits: -0.0 included.
          ASSERT_EQ(std::signbit(g.energy[i]), std::signbit(want[i])) << cap << " value " << i;
          ASSERT_EQ(g.energy[i], want[i]) << cap << " value " << i;
        }
      }
    });
  }
}

TEST(EnergyGrid, AMalformedLineStopsAtItsLineAtEveryPlace) {
  struct bad {
    std::string line;
    std::string what;
  };
  const std::string unknown =
      "fault " + std::to_string(static_cast<int>(pdos::scan_fault::unknown_identifier));
  const bad cases[] = {
      {"        x1.0", "expected a real number, found \"x1.0\""},
      {"        1..5", "expected a real number, found \"1..5\""},
      {"        ", "end of input, expected a real number"},
      {"       -1.0", unknown},  // seven blanks: not an energy line
      {"\t       1.0", unknown},
      // Only the first 80 columns are read: a value past them is none.
      {std::string(80, ' ') + "1.0", "end of input, expected a real number"},
  };
  constexpr int lines = 40;
  for (const bad& b : cases) {
    for (int at = 0; at < lines; ++at) {
      std::string text = head;
      for (int i = 0; i < lines; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "        %12.5f\n", -5.0 + 0.25 * i);
        text += i == at ? b.line + "\n" : std::string(line);
      }
      text += "</energy_values>\n</pdos>\n";
      scratch_dir d;
      write_file(d / "grid.pdos", text);
      pdos_test::for_each_kernel([&] {
        for (std::size_t cap : caps) {
          grid_read g = scan_file((d / "grid.pdos").string(), cap);
          EXPECT_EQ(g.end.status, pdos::status_fatal) << b.line << " at " << at << ", " << cap;
          EXPECT_EQ(g.end.line, first_grid_line + at) << b.line << " at " << at << ", " << cap;
          EXPECT_EQ(g.end.what, b.what) << b.line << " at " << at << ", " << cap;
        }
      });
    }
  }
}

}  // namespace
