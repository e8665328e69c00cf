// The mantissas of four eight-byte windows side by side, as exact
// integers in doubles with their minus signs as sign bits: the digits
// combined in pairs, fours and eights by weights that let the point stand
// where it is. Shared by the fixed-point and the exponent conversions.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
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

// The weights that turn the digits of an eight-byte window into its integer
// when the point stands at byte 7 - frac and counts as a zero: the point is
// never squeezed out, the combining steps give the word or the four bytes
// that hold it one digit less instead. Words of two bytes (the leading digit
// in the low byte) become lo * pairs + hi; two words, first * fours +
// second; two fours, first * eights + second. The same for both windows of
// a register.
struct digit_weights {
  alignas(16) std::array<std::int16_t, 8> pairs{};
  alignas(16) std::array<std::int16_t, 8> fours{};
  alignas(16) std::array<std::int16_t, 8> eights{};
};

constexpr digit_weights weights_for(int frac) {
  digit_weights w;
  int point = 7 - frac;
  std::array<int, 4> word_digits{};
  for (int k = 0; k < 4; ++k) {
    word_digits[static_cast<std::size_t>(k)] = point / 2 == k ? 1 : 2;
    // A point in the high byte: the low byte alone is the word's digit.
    std::int16_t m = point == 2 * k + 1 ? 1 : 10;
    w.pairs[static_cast<std::size_t>(k)] = m;
    w.pairs[static_cast<std::size_t>(k + 4)] = m;
  }
  for (std::size_t k = 0; k < 8; k += 2) {
    std::size_t second = (k % 4) + 1;
    w.fours[k] = word_digits[second] == 2 ? 100 : 10;
    w.fours[k + 1] = 1;
    w.eights[k] = word_digits[2] + word_digits[3] == 4 ? 10000 : 1000;
    w.eights[k + 1] = 1;
  }
  return w;
}

inline constexpr std::array<digit_weights, 8> digit_weights_of{
    weights_for(0), weights_for(1), weights_for(2), weights_for(3),
    weights_for(4), weights_for(5), weights_for(6), weights_for(7)};

// The digit weights in registers.
struct weights_regs {
  __m128i pairs, fours, eights;
  explicit weights_regs(int frac) {
    const digit_weights& w = digit_weights_of[static_cast<std::size_t>(frac)];
    pairs = _mm_load_si128(reinterpret_cast<const __m128i*>(w.pairs.data()));
    fours = _mm_load_si128(reinterpret_cast<const __m128i*>(w.fours.data()));
    eights = _mm_load_si128(reinterpret_cast<const __m128i*>(w.eights.data()));
  }
};

// The digits of two windows of a line, up to the fours: v holds two
// windows of up to eight bytes of digits and one point at byte 7 - frac
// (the weights of frac), ending at byte 7, with the bytes before the item
// cleared (a sign or a blank left there counts as a zero).
inline __m128i window_fours(__m128i v, const weights_regs& w) {
  // Digits to 0 to 9; cleared bytes, signs, blanks and the point to 0.
  v = _mm_subs_epu8(v, _mm_set1_epi8('0'));
  __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), w.pairs),
                                _mm_srli_epi16(v, 8));
  return _mm_madd_epi16(pairs, w.fours);
}

// The integers of the four windows of a and b (see window_fours), each below
// 10^7: those of a in the two low lanes, those of b in the two high ones.
inline __m128i window_integers(__m128i a, __m128i b, const weights_regs& w) {
  // The fours are at most 9999, so they pack into words unchanged.
  return _mm_madd_epi16(_mm_packs_epi32(window_fours(a, w), window_fours(b, w)), w.eights);
}

// The two low and the two high lanes of exact integers as doubles.
inline __m128d low_doubles(__m128i x) { return _mm_cvtepi32_pd(x); }
inline __m128d high_doubles(__m128i x) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE)); }

// The four eight-byte windows one conversion takes, as offsets from the
// (first) line it converts: window w holds item w % count of line
// w / count of the lines; with three items the fourth repeats the third.
// Per window the offsets of its mantissa window, of the byte that may hold
// its minus and of the four bytes of its exponent (the sign or letter, one
// or two digits, a byte not looked at), and its item.
struct windows_at {
  std::array<std::ptrdiff_t, 4> window{}, sign{}, exp{};
  std::array<std::size_t, 4> item{};
  windows_at(const row_layout& l, int count, int lines, std::size_t step) {
    for (std::size_t w = 0; w < 4; ++w) {
      const auto n = static_cast<std::size_t>(count);
      std::size_t k = count == 3 ? std::min<std::size_t>(w, 2) : w % n;
      std::size_t line = count == 3 ? 0 : (w / n) % static_cast<std::size_t>(lines);
      auto from = static_cast<std::ptrdiff_t>(line * step);
      item[w] = k;
      window[w] = from + l.window_at[k];
      sign[w] = from + l.sign_at[k];
      exp[w] = from + l.exp_sign_at[k];
    }
  }
};

// Four doubles side by side: one register in the AVX2 build, two in the
// SSE2 one, and the few operations the conversions take on them.
#if PDOS_DATA_LINES_AVX2_KERNEL
struct four_doubles {
  __m256d v;
};
inline four_doubles four(double x) { return {_mm256_set1_pd(x)}; }
inline four_doubles four(__m128d lo, __m128d hi) { return {_mm256_set_m128d(hi, lo)}; }
inline four_doubles operator/(four_doubles a, four_doubles b) { return {_mm256_div_pd(a.v, b.v)}; }
inline four_doubles operator*(four_doubles a, four_doubles b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline four_doubles operator^(four_doubles a, four_doubles b) { return {_mm256_xor_pd(a.v, b.v)}; }
// Stores the first N (1 to 4) of the values.
template <int N>
inline void store_values(double* out, four_doubles x) {
  if constexpr (N == 4) {
    _mm256_storeu_pd(out, x.v);
  } else {
    __m128d lo = _mm256_castpd256_pd128(x.v);
    if constexpr (N == 1) _mm_store_sd(out, lo);
    if constexpr (N >= 2) _mm_storeu_pd(out, lo);
    if constexpr (N == 3) _mm_store_sd(out + 2, _mm256_extractf128_pd(x.v, 1));
  }
}
#else
struct four_doubles {
  __m128d lo, hi;
};
inline four_doubles four(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
inline four_doubles four(__m128d lo, __m128d hi) { return {lo, hi}; }
inline four_doubles operator/(four_doubles a, four_doubles b) {
  return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)};
}
inline four_doubles operator*(four_doubles a, four_doubles b) {
  return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}
inline four_doubles operator^(four_doubles a, four_doubles b) {
  return {_mm_xor_pd(a.lo, b.lo), _mm_xor_pd(a.hi, b.hi)};
}
// Stores the first N (1 to 4) of the values.
template <int N>
inline void store_values(double* out, four_doubles x) {
  if constexpr (N == 1) {
    _mm_store_sd(out, x.lo);
  } else {
    _mm_storeu_pd(out, x.lo);
    if constexpr (N == 3) _mm_store_sd(out + 2, x.hi);
    if constexpr (N == 4) _mm_storeu_pd(out + 2, x.hi);
  }
}
#endif

// The values of the four windows (the first count * lines of them) of
// lines laid out as l, side by side: the mantissas as exact integers, in
// two registers of two doubles, and the sign bits of their items. Every
// minus is applied at the end, by its bit, so that a minus zero comes out
// as one. Where the byte that may hold an item's minus lies in its window
// (an item of at most six digits), the minus is found there; else the
// bytes are gathered one by one.
struct mantissas {
  __m128i mask_a, mask_b;    // the mantissa bytes of the windows
  __m128i minus_a, minus_b;  // the byte of each window that may hold its minus
  bool signs_in_windows;
  weights_regs weights;
  windows_at at;
#if PDOS_DATA_LINES_AVX2_KERNEL
  // The same for all four windows in one register, and the weights twice.
  __m256i mask_ab, minus_ab, pairs_ab, fours_ab, eights_ab;
#endif
  static __m128i lanes(std::uint64_t lo, std::uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  }
  mantissas(const row_layout& l, int count, int lines, std::size_t step)
      : mask_a(_mm_setzero_si128()),
        mask_b(mask_a),
        minus_a(mask_a),
        minus_b(mask_a),
        signs_in_windows(true),
        weights(l.frac),
        at(l, count, lines, step) {
    std::array<std::uint64_t, 4> minus_byte{};
    for (std::size_t w = 0; w < 4; ++w) {
      const std::size_t k = at.item[w];
      int in = l.sign_at[k] - l.window_at[k];
      if (in < 0 || in > 7) signs_in_windows = false;
      minus_byte[w] = in < 0 || in > 7 ? 0 : std::uint64_t{0xFF} << (8 * in);
    }
    mask_a = lanes(l.window_mask[at.item[0]], l.window_mask[at.item[1]]);
    mask_b = lanes(l.window_mask[at.item[2]], l.window_mask[at.item[3]]);
    minus_a = lanes(minus_byte[0], minus_byte[1]);
    minus_b = lanes(minus_byte[2], minus_byte[3]);
#if PDOS_DATA_LINES_AVX2_KERNEL
    mask_ab = _mm256_set_m128i(mask_b, mask_a);
    minus_ab = _mm256_set_m128i(minus_b, minus_a);
    pairs_ab = _mm256_broadcastsi128_si256(weights.pairs);
    fours_ab = _mm256_broadcastsi128_si256(weights.fours);
    eights_ab = _mm256_broadcastsi128_si256(weights.eights);
#endif
  }
  static __m128i load(const char* q) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
  }
  // The sign bits of two windows v whose minus bytes are minus.
  static __m128d window_signs(__m128i v, __m128i minus) {
    __m128i m = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), minus);
    // 255 in a lane with a minus, else 0: its top bit to the sign bit.
    __m128i sum = _mm_sad_epu8(m, _mm_setzero_si128());
    return _mm_castsi128_pd(_mm_slli_epi64(_mm_srli_epi64(sum, 7), 63));
  }
  // The exact integers of the windows at q and their sign bits: q - 8 must
  // be readable.
  void of(const char* q, four_doubles& magnitudes, four_doubles& signs) const {
    __m128i a = _mm_unpacklo_epi64(load(q + at.window[0]), load(q + at.window[1]));
    __m128i b = _mm_unpacklo_epi64(load(q + at.window[2]), load(q + at.window[3]));
#if PDOS_DATA_LINES_AVX2_KERNEL
    // The four windows in one register: the two of a low, of b high.
    const __m256i ab = _mm256_set_m128i(b, a);
    if (signs_in_windows) {
      __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(ab, _mm256_set1_epi8('-')), minus_ab);
      __m256i sum = _mm256_sad_epu8(m, _mm256_setzero_si256());
      signs = {_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(sum, 7), 63))};
    } else {
      __m128d lo, hi;
      gathered_signs(q, lo, hi);
      signs = four(lo, hi);
    }
    __m256i v = _mm256_subs_epu8(_mm256_and_si256(ab, mask_ab), _mm256_set1_epi8('0'));
    __m256i pairs =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0xFF)), pairs_ab),
                         _mm256_srli_epi16(v, 8));
    __m256i fours = _mm256_madd_epi16(pairs, fours_ab);
    // Packed within each half: the integers of a twice in the low half,
    // of b twice in the high one; quadwords 0 and 2 hold them in order.
    __m256i x = _mm256_madd_epi16(_mm256_packs_epi32(fours, fours), eights_ab);
    magnitudes = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(_mm256_permute4x64_epi64(x, 0x08)))};
#else
    if (signs_in_windows) {
      signs = {window_signs(a, minus_a), window_signs(b, minus_b)};
    } else {
      gathered_signs(q, signs.lo, signs.hi);
    }
    __m128i x = window_integers(_mm_and_si128(a, mask_a), _mm_and_si128(b, mask_b), weights);
    magnitudes = {low_doubles(x), high_doubles(x)};
#endif
  }
  // The sign bits of the windows at q, a byte at a time.
  void gathered_signs(const char* q, __m128d& lo, __m128d& hi) const {
    auto byte = [q](std::ptrdiff_t i) {
      return static_cast<int>(static_cast<unsigned char>(q[i]));
    };
    __m128i s =
        _mm_set_epi32(byte(at.sign[3]), byte(at.sign[2]), byte(at.sign[1]), byte(at.sign[0]));
    __m128i neg = _mm_cmpeq_epi32(s, _mm_set1_epi32('-'));
    lo = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(neg, neg), 63));
    hi = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpackhi_epi32(neg, neg), 63));
  }
};

}  // namespace

}  // namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL
