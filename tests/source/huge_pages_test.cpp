#include "source/huge_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using pdos::page_size;

// The mapping starts on a boundary, holds whole huge pages of zeros that
// may be written, and nothing of the slack mapped around it stays mapped.
TEST(HugePages, WholeZeroPagesFromABoundaryAndNoSlackLeft) {
  for (std::size_t n :
       {std::size_t{1}, pdos::huge_page, pdos::huge_page + 1, std::size_t{5} << 20}) {
    SCOPED_TRACE(n);
    for (page_size pages : {page_size::small, page_size::huge}) {
      pdos::huge_page_memory m = pdos::map_huge_pages(n, pages);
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

// The kilobytes of huge pages in the mapping that holds `at`, as the
// system reports them: -1 when it reports none (a kernel without huge
// pages), -2 when it has no mapping there.
long huge_kib_at(const void* at) {
  const auto a = reinterpret_cast<std::uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  bool in_it = false;
  long kib = -2;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line ("start-end perms ..."), then "Name: value" lines.
    if (line.find(' ') < line.find(':')) {
      if (in_it) break;
      std::uintptr_t start = 0, end = 0;
      char dash = 0;
      std::istringstream(line) >> std::hex >> start >> dash >> end;
      in_it = start <= a && a < end;
      if (in_it) kib = -1;
    } else if (in_it && line.rfind("AnonHugePages:", 0) == 0) {
      std::istringstream(line.substr(14)) >> kib;
    }
  }
  return kib;
}

// Small pages stay small once written, where huge ones are asked for (and
// often given) when the mapping is made for them.
TEST(HugePages, SmallPagesStaySmallWhenWritten) {
  pdos::huge_page_memory m = pdos::map_huge_pages(std::size_t{4} << 20, page_size::small);
  ASSERT_NE(m, nullptr);
  for (std::size_t i = 0; i < m.get_deleter().bytes; i += 4096) m.get()[i] = 1;
  const long kib = huge_kib_at(m.get());
  ASSERT_NE(kib, -2) << "no mapping found in /proc/self/smaps";
  if (kib == -1) GTEST_SKIP() << "the system reports no huge pages";
  EXPECT_EQ(kib, 0);
}

}  // namespace
