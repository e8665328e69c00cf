// The targets of one data block: added in order up to the cap, and one
// more stops the run without changing those held.
#include <gtest/gtest.h>

#include <memory>

#include "pdos/scan.hpp"
#include "run.hpp"

namespace {

TEST(BlockTargets, HoldsTheCapInOrderAndRefusesOneMore) {
  constexpr auto cap = static_cast<std::size_t>(pdos::max_selections);
  // Never written: only their addresses are targets.
  auto sums = std::make_unique_for_overwrite<pdos::sum_table[]>(cap + 1);
  pdos::block_targets t;
  for (std::size_t i = 0; i < cap; ++i) t.add({&sums[i], nullptr});
  pdos::run_stop end = pdos::guarded([&] { t.add({&sums[cap], nullptr}); });
  EXPECT_EQ(end.status, pdos::status_fatal);
  EXPECT_EQ(end.what, "a data block goes into at most 64 sums");
  ASSERT_EQ(t.size(), pdos::max_selections);
  std::size_t i = 0;
  for (const pdos::block_target& b : t) EXPECT_EQ(b.sums, &sums[i++]) << i;
}

}  // namespace
