// The adder of the scan: rows added on its thread come out as the same
// rows added in place, wherever their values were, even when the caller
// overwrites them right after the call or the source reads on past them.
#include "pdos/adder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/fd.hpp"
#include "read/parsed_runs.hpp"
#include "source/read_ahead.hpp"
#include "source/source.hpp"
#include "support/generated_pdos.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::parsed_now;

using pdos::spin_row;

struct AdderThread : ::testing::Test {
  pdos_test::scratch_dir d;
  pdos::unique_fd fd;
  pdos::source src;
  pdos::row_adder_ptr adder;

  // A source reading a generated file ahead in chunks of 4 KiB, on its
  // first chunk (the scan waiting for its worker, however slow), and an
  // adder for it.
  void SetUp() override {
    pdos_test::write_file(d / "data.pdos", pdos_test::make_pdos().text);
    fd = pdos::unique_fd(::open((d / "data.pdos").c_str(), O_RDONLY | O_CLOEXEC));
    pdos::read_ahead_plan plan{2, 4096, 0};
    plan.adds = pdos::read_ahead_adds::adder;
    plan.waits_for_workers = true;  // the first chunk comes with its parsed values
    pdos::open_pdos_source(src, fd.fd, "data.pdos", plan);
    ASSERT_NE(pdos::reading_ahead(src), nullptr);
    src.pos = src.end;
    ASSERT_TRUE(pdos::fill(src));
    ASSERT_NE(parsed_now(src), nullptr);
    adder = pdos::start_adder(src);
    ASSERT_NE(adder, nullptr);
  }
  void read_to_the_end() {
    do {
      src.pos = src.end;
    } while (pdos::fill(src));
  }
};

// Regression: values in a buffer of the caller's were once added later
// from there when the caller said they would stay, and the adder then
// added whatever the buffer held by that time.
TEST_F(AdderThread, ValuesOfABufferOverwrittenAfterTheCallAreAddedAsTheyWere) {
  constexpr int nspin = 2;
  // Rows that fit a copy of the adder's, and rows too many for one.
  for (int rows : {1, 7, 256, 600}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    std::vector<spin_row> sums(static_cast<std::size_t>(rows));
    std::vector<spin_row> want(static_cast<std::size_t>(rows));
    std::vector<double> buffer(static_cast<std::size_t>(rows * nspin));
    for (int call = 0; call < 200; ++call) {
      for (std::size_t k = 0; k < buffer.size(); ++k) {
        buffer[k] = static_cast<double>(call * 1000 + static_cast<int>(k));
        want[k / nspin][k % nspin] += buffer[k];
      }
      pdos::add_rows_in_order(adder.get(), src, sums.data(), buffer.data(), rows, nspin, nspin);
      std::fill(buffer.begin(), buffer.end(), -1e300);  // the next read's bytes
    }
    pdos::finish_adds(adder.get());
    EXPECT_TRUE(sums == want);
    adder = pdos::start_adder(src);
    ASSERT_NE(adder, nullptr);
  }
}

// Values among the parsed runs of the chunk the source holds are added from
// there: the chunk's slot stays as it is until they are, however far the
// source reads on.
TEST_F(AdderThread, ParsedValuesOfTheCurrentChunkAreAddedAfterTheSourceReadsOn) {
  const std::size_t n = std::min<std::size_t>(parsed_now(src)->value_count, 512);
  ASSERT_GT(n, 0u);
  const double* values = parsed_now(src)->values;
  const std::vector<double> at_the_call(values, values + n);
  std::vector<spin_row> sums(n);
  for (int round = 0; round < 3; ++round) {
    pdos::add_rows_in_order(adder.get(), src, sums.data(), values, static_cast<int>(n), 1, 1);
  }
  read_to_the_end();
  pdos::finish_adds(adder.get());
  for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(sums[k][0], 3 * at_the_call[k]) << "row " << k;
}

}  // namespace
