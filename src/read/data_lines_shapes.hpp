// The shape cache of the SIMD kernels: the shape of a line of the common
// forms kept with the masks that check a line against it in one compare,
// and the lookup of the kept shape of a line.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "read/data_lines.hpp"
#include "read/data_lines_simd.hpp"

#ifndef PDOS_DATA_LINES_KERNEL
#error "a part of the SIMD data-line kernels, included by data_lines_sse2.cpp alone"
#endif

namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL {

namespace {

// The shape of sixteen bytes of a line: every digit becomes '0' and every
// minus a plus, all other bytes stay as they are.
inline __m128i shape16(__m128i v) {
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  __m128i minus = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_set1_epi8('-' - '+'));
  return _mm_sub_epi8(_mm_sub_epi8(v, _mm_and_si128(digit, d)), minus);
}

// A kept shape in registers, for a run of lines of it: the first 32 bytes
// of a narrow one, all 64 of a wide one. A line of the shape has the same
// bytes but for digits and signs, and its line end at the same byte. Then
// every check of the byte classes comes out as it did on the line the
// shape was taken from, but for the minus that may stand before an item.
#if PDOS_DATA_LINES_AVX2_KERNEL
template <bool Wide>
struct shape_regs {
  static constexpr std::size_t regs = Wide ? 2 : 1;
  __m256i bias[regs], range[regs], alt[regs];
  explicit shape_regs(const kept_shape& l) {
    for (std::size_t j = 0; j < regs; ++j) {
      bias[j] = at(l.bias, j);
      range[j] = at(l.range, j);
      alt[j] = at(l.alt, j);
    }
  }
  static __m256i at(const std::array<std::uint8_t, kept_shape::window>& a, std::size_t j) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.data() + 32 * j));
  }
  // The line at p, whose bytes are in the buffer, is of this shape.
  bool matches(const char* p) const {
    __m256i ok = _mm256_set1_epi8(-1);
    for (std::size_t j = 0; j < regs; ++j) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
      __m256i d = _mm256_sub_epi8(v, bias[j]);
      ok = _mm256_and_si256(ok, _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(d, range[j]), d),
                                                _mm256_cmpeq_epi8(v, alt[j])));
    }
    return _mm256_movemask_epi8(ok) == -1;
  }
};

inline bool same_shape(const char* p, __m128i, __m128i, const kept_shape& k) {
  return k.wide ? shape_regs<true>(k).matches(p) : shape_regs<false>(k).matches(p);
}
#else
template <bool Wide>
struct shape_regs {
  static constexpr std::size_t regs = Wide ? 4 : 2;
  __m128i bias[regs], range[regs], alt[regs];
  explicit shape_regs(const kept_shape& l) {
    for (std::size_t j = 0; j < regs; ++j) {
      bias[j] = at(l.bias, j);
      range[j] = at(l.range, j);
      alt[j] = at(l.alt, j);
    }
  }
  static __m128i at(const std::array<std::uint8_t, kept_shape::window>& a, std::size_t j) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(a.data() + 16 * j));
  }
  // The bytes v at a line are of this shape.
  bool matches(const __m128i* v) const {
    __m128i ok = _mm_set1_epi8(-1);
    for (std::size_t j = 0; j < regs; ++j) {
      __m128i d = _mm_sub_epi8(v[j], bias[j]);
      ok = _mm_and_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, range[j]), d),
                                          _mm_cmpeq_epi8(v[j], alt[j])));
    }
    return _mm_movemask_epi8(ok) == 0xFFFF;
  }
  // The same for the line at p, whose bytes are in the buffer.
  bool matches(const char* p) const {
    __m128i v[regs];
    for (std::size_t j = 0; j < regs; ++j) {
      v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
    }
    return matches(v);
  }
};

// The line at p, whose first 32 bytes are lo, hi, is of the kept shape k.
inline bool same_shape(const char* p, __m128i lo, __m128i hi, const kept_shape& k) {
  if (k.wide) return shape_regs<true>(k).matches(p);
  const __m128i v[2] = {lo, hi};
  return shape_regs<false>(k).matches(v);
}
#endif

// Keeps the shape of a line b (c) of the common forms, in the place of the
// one kept longest, unless it is there already (hit); places are the bytes
// where a minus may stand before an item (minus_places). The positions for
// the conversion are found when a line is converted. Returns where it is
// kept.
inline kept_shape& keep_shape(const line_bytes& b, const line_classes& c, std::uint64_t places,
                              bool fixed, int count, line_shape& shapes, kept_shape* hit) {
  if (hit != nullptr) return *hit;
  kept_shape& l = shapes.kept[shapes.next];
  shapes.last = shapes.next;
  shapes.next = static_cast<std::uint8_t>((shapes.next + 1) % line_shape::kept_count);
  alignas(16) std::array<std::uint8_t, kept_shape::window> shape;
  for (std::size_t j = 0; j < 4; ++j) {
    _mm_store_si128(reinterpret_cast<__m128i*>(shape.data() + 16 * j), shape16(b.v[j]));
  }
  l.bytes = (std::uint64_t{2} << c.len) - 1;  // len is at most 63
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::uint8_t x = shape[i];
    if (i > static_cast<std::size_t>(c.len)) {
      l.bias[i] = 0;  // after the line end: any byte
      l.range[i] = 0xFF;
      l.alt[i] = 0;
    } else if (((places >> i) & 1) != 0) {
      l.bias[i] = ' ';  // a blank or a minus before an item
      l.range[i] = 0;
      l.alt[i] = '-';
    } else if (x == '0') {
      l.bias[i] = '0';
      l.range[i] = 9;
      l.alt[i] = '0';
    } else if (x == '+') {
      l.bias[i] = '+';
      l.range[i] = 0;
      l.alt[i] = '-';
    } else {
      l.bias[i] = x;
      l.range[i] = 0;
      l.alt[i] = x;
    }
  }
  l.len = static_cast<std::int8_t>(c.len);
  l.count = static_cast<std::int8_t>(count);
  l.fixed = fixed;
  l.wide = static_cast<std::size_t>(c.len) >= narrow_window;
  l.convert = 0;
  return l;
}

// The kept shape of the line at p (its first 32 bytes lo, hi), the one of
// the last line tried first; nullptr when none is.
inline kept_shape* find_shape(const char* p, __m128i lo, __m128i hi, line_shape& shapes,
                              int count) {
  kept_shape* k = &shapes.kept[shapes.last];
  if (k->bytes != 0 && k->count == count && same_shape(p, lo, hi, *k)) return k;
  for (std::uint8_t j = 0; j < line_shape::kept_count; ++j) {
    k = &shapes.kept[j];
    if (j != shapes.last && k->bytes != 0 && k->count == count && same_shape(p, lo, hi, *k)) {
      shapes.last = j;
      return k;
    }
  }
  return nullptr;
}

}  // namespace

}  // namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL
