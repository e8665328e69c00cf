// Adding rows of a data block into sums: every width and stride gives the
// bits of adding each value by itself, row after row.
#include "core/tables.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

TEST(AddSpinRows, EveryWidthAddsEachValueOfEachRowInOrder) {
  constexpr int rows = 37;
  for (std::size_t nspin = 1; nspin <= 4; ++nspin) {
    for (std::size_t stride = nspin; stride <= 4; ++stride) {
      SCOPED_TRACE(testing::Message() << "nspin " << nspin << ", stride " << stride);
      std::vector<double> values(rows * stride);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Every third value has size 1e16 and the others are below 1, with signs alternating by
        // index: +1e16, -0.25, +0.2, -1e16. Next to 1e16 the small terms are lost to rounding, so
        // adding in another order or by partial sums can change the bits.
        values[i] = (i % 3 == 0 ? 1e16 : 1.0 / static_cast<double>(i + 3)) * (i % 2 ? -1 : 1);
      }
      std::vector<pdos::spin_row> sums(rows), expected(rows);
      for (std::size_t k = 0; k < rows; ++k) {
        for (std::size_t j = 0; j < 4; ++j)
          sums[k][j] = expected[k][j] = 0.1 * static_cast<double>(k + j);
      }
      // The second pass starts from the sums the first one left.
      for (int pass = 0; pass < 2; ++pass) {
        pdos::add_spin_rows(sums.data(), values.data(), rows, nspin, stride);
        for (std::size_t k = 0; k < rows; ++k) {
          for (std::size_t j = 0; j < nspin; ++j) expected[k][j] += values[k * stride + j];
        }
      }
      for (std::size_t k = 0; k < rows; ++k) {
        // Columns from nspin on must still hold their starting values.
        for (std::size_t j = 0; j < 4; ++j) ASSERT_EQ(sums[k][j], expected[k][j]) << k << ", " << j;
      }
    }
  }
}

}  // namespace
