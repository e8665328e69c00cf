// The stored copy of a data block (block_targets::raw): the values as read,
// row by row, for every number form and spin count, beside the sums of the
// same block.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdos/scan.hpp"
#include "run.hpp"
#include "source/source.hpp"

namespace {

struct stored {
  std::vector<std::vector<double>> blocks;  // per record, nt * nspin values
  std::unique_ptr<pdos::sum_table> sum = std::make_unique<pdos::sum_table>();
  bool also_sum = true;
  std::int64_t nt = 0;
  std::int32_t nspin = 0;
};

struct storing_client final : pdos::scan_client {
  stored& s;
  explicit storing_client(stored& into) : s(into) {}
  void choose_block(const pdos::orbital_attributes&, pdos::block_targets& out) override {
    // The grid is fixed by the first "<data>": nt and nspin as the scan
    // holds them; 4 rows of 4 values is more than any block below.
    s.blocks.emplace_back(16, -7.0);
    out.raw = s.blocks.back().data();
    if (s.also_sum) out.add({s.sum.get(), nullptr});
  }
  void fault(const pdos::scan_ending& e) override {
    pdos::fatal_read("test.pdos", e.line_no, "fault");
  }
};

std::string file_of(int nspin, const std::vector<std::string>& blocks) {
  std::string s = "<pdos>\n<nspin>" + std::to_string(nspin) +
                  "</nspin>\n<energy_values>\n        -1.0\n         2.0\n</energy_values>\n";
  for (const std::string& b : blocks) {
    s += "<orbital\n index=\"1\"\n atom_index=\"1\"\n species=\"Fe\"\n position=\"0 0 0\"\n"
         " n=\"3\"\n l=\"2\"\n m=\"0\"\n z=\"1\"\n>\n<data>\n" +
         b + "</data>\n</orbital>\n";
  }
  return s + "</pdos>\n";
}

pdos::run_stop scan_text(const std::string& text, stored& s) {
  pdos::source src;
  open_memory_source(src, text, "test.pdos");
  auto st = std::make_unique<pdos::scan_state>();
  storing_client client(s);
  return pdos::guarded([&] {
    pdos::scan({src, *st, client});
    s.nt = st->g.nt;
    s.nspin = st->g.nspin;
  });
}

TEST(RawBlock, ValuesInFileOrder) {
  struct c {
    const char* name;
    int nspin;
    std::vector<std::string> blocks;
    std::vector<std::vector<double>> want;  // per block, nt * nspin values
  } cases[] = {
      {"one spin", 1, {"  0.5\n  0.25\n", "  4.0\n  8.0\n"}, {{0.5, 0.25}, {4.0, 8.0}}},
      {"two spins, fixed point",
       2,
       {"     0.12345678     1.50000000\n     2.25000000     3.00000000\n",
        "     4.00000000     5.00000000\n     6.00000000     7.00000000\n"},
       {{0.12345678, 1.5, 2.25, 3.0}, {4.0, 5.0, 6.0, 7.0}}},
      {"two spins, exponent form",
       2,
       {"   0.1234567E+01   0.5000000E-01\n   0.2500000E+02  -0.7500000E+00\n"},
       {{1.234567, 0.05, 25.0, -0.75}}},
      {"three spins", 3, {" 1.0 2.0 3.0\n 4.0 5.0 6.0\n"}, {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}}},
      {"four spins over two lines each",
       4,
       {" 1.0 2.0\n 3.0 4.0\n 5.0 6.0 7.0 8.0\n"},
       {{1, 2, 3, 4, 5, 6, 7, 8}}},
  };
  for (const c& x : cases) {
    for (bool also_sum : {true, false}) {
      stored s;
      s.also_sum = also_sum;
      pdos::run_stop end = scan_text(file_of(x.nspin, x.blocks), s);
      ASSERT_EQ(end.status, 0) << x.name << ": " << end.what;
      ASSERT_EQ(s.blocks.size(), x.want.size()) << x.name;
      auto n = static_cast<std::size_t>(s.nt * s.nspin);
      for (std::size_t b = 0; b < x.want.size(); ++b) {
        std::vector<double> got(s.blocks[b].begin(),
                                s.blocks[b].begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(got, x.want[b]) << x.name << " block " << b;
        // Nothing is written past the block.
        for (std::size_t i = n; i < 16; ++i) EXPECT_EQ(s.blocks[b][i], -7.0) << x.name;
      }
      // The sums are those of the stored values, in file order.
      for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < static_cast<std::size_t>(x.nspin); ++j) {
          double want = 0;
          if (also_sum) {
            for (const auto& b : x.want) want += b[i * static_cast<std::size_t>(x.nspin) + j];
          }
          EXPECT_EQ((*s.sum)[i][j], want) << x.name << " " << i << " " << j;
        }
      }
    }
  }
}

TEST(RawBlock, AMalformedValueStopsAtItsLine) {
  stored s;
  pdos::run_stop end = scan_text(file_of(2, {" 1.0 2.0\n 3.0 x\n"}), s);
  EXPECT_EQ(end.status, pdos::status_fatal);
  EXPECT_EQ(end.line, 19);  // " 3.0 x"
}

}  // namespace
