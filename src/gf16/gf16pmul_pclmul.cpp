// Point multiply on 128-bit vectors with PCLMULQDQ: eight words per block.
#include <immintrin.h>

#include "gf16/gf16pmul.h"

namespace {

// Products of the words at dword positions 0 and 2 of a and b (each word
// zero-extended to 32 bits): one carry-less multiply per 64-bit lane yields
// two 31-bit products at bits 0 and 64; the cross terms land in between.
inline __m128i productsOfPairs(__m128i a, __m128i b) {
  const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
  // dwords 0 and 2 of each: [lo0, lo2, hi0, hi2]
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, 0x08), _mm_shuffle_epi32(hi, 0x08));
}

inline __m128i reduce(__m128i low, __m128i high) {
  __m128i q = _mm_xor_si128(high, _mm_srli_epi16(high, 4));
  q = _mm_xor_si128(q, _mm_srli_epi16(high, 8));
  q = _mm_xor_si128(q, _mm_srli_epi16(high, 12));
  q = _mm_xor_si128(q, _mm_srli_epi16(high, 13));
  __m128i r = _mm_xor_si128(low, q);
  r = _mm_xor_si128(r, _mm_slli_epi16(q, 1));
  r = _mm_xor_si128(r, _mm_slli_epi16(q, 3));
  return _mm_xor_si128(r, _mm_slli_epi16(q, 12));
}

inline __m128i multiplyBlock(__m128i a, __m128i b) {
  const __m128i lowWords = _mm_set1_epi32(0xFFFF);
  // Even words as dwords [a0, a2, a4, a6], odd words as [a1, a3, a5, a7].
  const __m128i even = productsOfPairs(_mm_and_si128(a, lowWords), _mm_and_si128(b, lowWords));
  const __m128i odd = productsOfPairs(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
  // Regather in word order: low and high 16 bits of every product.
  const __m128i low = _mm_or_si128(_mm_and_si128(even, lowWords), _mm_slli_epi32(odd, 16));
  const __m128i high = _mm_or_si128(_mm_srli_epi32(even, 16), _mm_andnot_si128(lowWords, odd));
  return reduce(low, high);
}

}  // namespace

extern "C" void gf16pmul_sse(void* dst, const void* src1, const void* src2, size_t len) {
  __m128i* out = static_cast<__m128i*>(dst);
  const __m128i* a = static_cast<const __m128i*>(src1);
  const __m128i* b = static_cast<const __m128i*>(src2);
  for(size_t i = 0; i < len / 16; ++i) _mm_store_si128(out + i, multiplyBlock(_mm_load_si128(a + i), _mm_load_si128(b + i)));
}
