// Fixed-width, blank-padded text fields.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pdos {

template <std::size_t W>
using text = std::array<char, W>;

// The field without its trailing blanks.
template <std::size_t W>
std::string_view trimmed(const text<W>& t) {
  std::size_t n = W;
  while (n > 0 && t[n - 1] == ' ') --n;
  return {t.data(), n};
}

template <std::size_t W>
std::string_view view(const text<W>& t) {
  return {t.data(), W};
}

// Copies s into the field, cut or padded with blanks.
template <std::size_t W>
void assign(text<W>& t, std::string_view s) {
  std::size_t n = s.size() < W ? s.size() : W;
  for (std::size_t i = 0; i < n; ++i) t[i] = s[i];
  for (std::size_t i = n; i < W; ++i) t[i] = ' ';
}

}  // namespace pdos
