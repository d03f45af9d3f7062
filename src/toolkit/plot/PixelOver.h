#pragma once
// A premultiplied 32-bit pixel over another, rounded as cairo's compositing
// rounds it, for pictures stamped onto cairo's images: one pixel, and a row.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellkit::plot {

/// `src` over `dst`: each channel of `dst` taken by (255 − alpha of `src`) / 255,
/// rounded to the nearest, and `src` added; two channels go to a multiply.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t rest = 255 - (src >> 24);
  if (rest == 0) return src;
  auto scaled = [rest](std::uint32_t twoChannels) {
    const std::uint32_t t = twoChannels * rest + 0x800080;
    return ((t + ((t >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
  };
  return src + (scaled(dst & 0xff00ff) | (scaled((dst >> 8) & 0xff00ff) << 8));
}

#if defined(__SSE2__)
/// `over` of four pixels at once, each channel in a 16-bit lane: the products
/// and their rounding stay below 2^16, so each pixel comes out as `over` gives it.
inline __m128i over4(__m128i src, __m128i dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rest32 = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(src, 24));
  const __m128i rest16 = _mm_or_si128(rest32, _mm_slli_epi32(rest32, 16));
  const __m128i restLo = _mm_unpacklo_epi32(rest16, rest16), restHi = _mm_unpackhi_epi32(rest16, rest16);
  const __m128i half = _mm_set1_epi16(0x80);
  auto scaled = [&](__m128i channels, __m128i rest) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(channels, rest), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  const __m128i lo = scaled(_mm_unpacklo_epi8(dst, zero), restLo);
  const __m128i hi = scaled(_mm_unpackhi_epi8(dst, zero), restHi);
  return _mm_add_epi8(src, _mm_packus_epi16(lo, hi));
}

#endif

/// `n` pixels of `src` over as many of `dst`, four (and then two) at a time where
/// the processor has SSE2 (every x86-64 one does).
inline void overRow(const std::uint32_t* src, std::uint32_t* dst, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), over4(s, d));
  }
  // Two more at once (a marker's row is often six wide): the clear upper half
  // over nothing blends to nothing and is not stored.
  if (i + 2 <= n) {
    const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), over4(s, d));
    i += 2;
  }
#endif
  for (; i < n; ++i) dst[i] = over(src[i], dst[i]);
}

}  // namespace vellkit::plot
