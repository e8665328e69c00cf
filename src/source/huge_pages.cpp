/*
 * Gets aligned memory by mapping one huge page too many and unmapping the surplus at both ends;
 * the deleter keeps the trimmed length for its own munmap.
 */
#include "source/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace pdos {

void huge_page_unmap::operator()(char* p) const { ::munmap(p, bytes); }

huge_page_memory map_huge_pages(std::size_t n, page_size pages) {
  const std::size_t bytes = (n + huge_page - 1) / huge_page * huge_page;
  void* at = ::mmap(nullptr, bytes + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (at == MAP_FAILED) return huge_page_memory(nullptr, huge_page_unmap{0});
  // The bytes before the first boundary and after the end go back.
  auto* base = static_cast<char*>(at);
  // With base 0.5 MiB past a boundary, lead is 1.5 MiB and 0.5 MiB goes back at the end; lead is
  // below huge_page, so that end piece is never empty.
  const std::size_t lead =
      (huge_page - reinterpret_cast<std::uintptr_t>(base) % huge_page) % huge_page;
  if (lead > 0) ::munmap(base, lead);
  ::munmap(base + lead + bytes, huge_page - lead);
  ::madvise(base + lead, bytes, pages == page_size::huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return huge_page_memory(base + lead, huge_page_unmap{bytes});
}

}  // namespace pdos
