// The real harmonics by name, for the shells that have names: m runs from
// -l to l, m < 0 being the sine-type function; for p, m = -1 y, 0 z, +1 x;
// for d, m = -2 xy, -1 yz, 0 z2, +1 xz, +2 x2-y2, so t2g = {-2, -1, 1} and
// eg = {0, 2}.
#pragma once

#include <cstdint>
#include <string_view>

namespace pdos {

struct orbital_name {
  std::string_view name;
  std::int32_t l;
  std::uint32_t ms;  // bit m + 2 for each m the name stands for
};

constexpr std::uint32_t m_bit(int m) { return 1u << (m + 2); }

// Single names in the order of m, then the groups.
inline constexpr orbital_name orbital_names[] = {
    {"y", 1, m_bit(-1)},
    {"z", 1, m_bit(0)},
    {"x", 1, m_bit(1)},
    {"xy", 2, m_bit(-2)},
    {"yz", 2, m_bit(-1)},
    {"z2", 2, m_bit(0)},
    {"xz", 2, m_bit(1)},
    {"x2-y2", 2, m_bit(2)},
    {"t2g", 2, m_bit(-2) | m_bit(-1) | m_bit(1)},
    {"eg", 2, m_bit(0) | m_bit(2)},
};

inline const orbital_name* find_orbital_name(std::string_view name) {
  for (const orbital_name& o : orbital_names)
    if (o.name == name) return &o;
  return nullptr;
}

}  // namespace pdos
