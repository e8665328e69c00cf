#include "source/huge_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

namespace {

// The mapping starts on a boundary, holds whole huge pages of zeros that
// may be written, and nothing of the slack mapped around it stays mapped.
TEST(HugePages, WholeZeroPagesFromABoundaryAndNoSlackLeft) {
  for (std::size_t n :
       {std::size_t{1}, pdos::huge_page, pdos::huge_page + 1, std::size_t{5} << 20}) {
    SCOPED_TRACE(n);
    for (bool huge : {false, true}) {
      pdos::huge_page_memory m = pdos::map_huge_pages(n, huge);
      ASSERT_NE(m, nullptr);
      const std::size_t bytes = m.get_deleter().bytes;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.get()) % pdos::huge_page, 0u);
      EXPECT_GE(bytes, n);
      EXPECT_EQ(bytes % pdos::huge_page, 0u);
      EXPECT_EQ(m.get()[0], 0);
      EXPECT_EQ(m.get()[bytes - 1], 0);
      m.get()[bytes - 1] = 1;
      // Whatever was mapped past the end went back: mapping there at that
      // very address (without replacing anything) succeeds.
      void* after = ::mmap(m.get() + bytes, 4096, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      EXPECT_EQ(after, static_cast<void*>(m.get() + bytes));
      if (after != MAP_FAILED) ::munmap(after, 4096);
    }
  }
}

}  // namespace
