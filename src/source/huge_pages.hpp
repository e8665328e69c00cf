// Anonymous memory mapped on huge-page boundaries, in huge pages where the
// system gives them on request.
#pragma once

#include <cstddef>
#include <memory>

namespace pdos {

inline constexpr std::size_t huge_page = std::size_t{2} << 20;

struct huge_page_unmap {
  std::size_t bytes = 0;
  void operator()(char* p) const;
};
using huge_page_memory = std::unique_ptr<char, huge_page_unmap>;

// At least n bytes, zero, from a huge-page boundary on, in whole huge
// pages; asked for in huge pages when `huge` (a hint: small pages do as
// well). Empty when the system does not map that much.
huge_page_memory map_huge_pages(std::size_t n, bool huge);

}  // namespace pdos
