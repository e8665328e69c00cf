#include "core/cpus.hpp"

#include <gtest/gtest.h>

namespace {

// The CPUs left to a process: the online CPUs less those the other
// runnable threads take, within what it may use; all it may use when its
// affinity mask leaves out some CPUs (the count is then of CPUs that are
// not its own) or the count is unknown.
TEST(CpusLeft, OnlineLessTheOtherRunnableThreadsWhenTheProcessMayRunEverywhere) {
  struct case_ {
    const char* name;
    int usable, online, affinity, runnable, left;
  };
  const case_ cases[] = {
      {"a quiet host", 15, 15, 15, 1, 15},
      {"13 busy processes beside it", 15, 15, 15, 14, 2},
      {"more busy processes than CPUs", 15, 15, 15, 40, 1},
      {"a CPU quota below the CPUs left", 4, 15, 15, 3, 4},
      {"a quota, and busy processes", 4, 15, 15, 13, 3},
      {"a narrower affinity mask", 8, 15, 8, 30, 8},
      {"the count unknown", 15, 15, 15, 0, 15},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pdos::cpus_left(c.usable, c.online, c.affinity, c.runnable), c.left);
  }
}

// On this machine, as the process finds it: between 1 and what it may use.
TEST(CpusLeft, OnThisMachineWithinWhatTheProcessMayUse) {
  const int usable = pdos::usable_cpus();
  const int left = pdos::cpus_left(usable);
  EXPECT_GE(left, 1);
  EXPECT_LE(left, usable);
}

}  // namespace
