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

// How the system is asked to map the pages: in huge pages (a hint: small
// pages do as well), or in small ones even where it would use huge pages
// unasked (the first write into a huge page clears all of its two
// megabytes, in that thread).
enum class page_size { huge, small };

// At least n bytes, zero, from a huge-page boundary on, in whole huge
// pages, mapped in pages of that size. Empty when the system does not map
// that much.
huge_page_memory map_huge_pages(std::size_t n, page_size pages);

}  // namespace pdos
