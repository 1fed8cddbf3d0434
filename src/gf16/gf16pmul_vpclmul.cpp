// Point multiply with VPCLMULQDQ: whole 256-bit carry-less multiplies,
// sixteen words per block.
#include <immintrin.h>

#include "gf16/gf16pmul.h"

namespace {

// Multiplies and shuffles both stay inside their 128-bit lane, so each lane ends up with its own
// four products in dword order. The upper half of every input dword must be zero, or neighbouring
// products would overlap.
inline __m256i products(__m256i a, __m256i b) {
  const __m256i lo = _mm256_clmulepi64_epi128(a, b, 0x00);
  const __m256i hi = _mm256_clmulepi64_epi128(a, b, 0x11);
  return _mm256_unpacklo_epi64(_mm256_shuffle_epi32(lo, 0x08), _mm256_shuffle_epi32(hi, 0x08));
}

// Barrett reduction: q is the quotient of high * x^16 by the polynomial, and the low 16 bits of q
// * 0x100B are the remainder. For high = 0x0010, q is 0x0011 and low is XORed with 0x10BB, which
// is x^20 reduced.
inline __m256i reduce(__m256i low, __m256i high) {
  __m256i q = _mm256_xor_si256(high, _mm256_srli_epi16(high, 4));
  q = _mm256_xor_si256(q, _mm256_srli_epi16(high, 8));
  q = _mm256_xor_si256(q, _mm256_srli_epi16(high, 12));
  q = _mm256_xor_si256(q, _mm256_srli_epi16(high, 13));
  __m256i r = _mm256_xor_si256(low, q);
  r = _mm256_xor_si256(r, _mm256_slli_epi16(q, 1));
  r = _mm256_xor_si256(r, _mm256_slli_epi16(q, 3));
  return _mm256_xor_si256(r, _mm256_slli_epi16(q, 12));
}

inline __m256i multiplyBlock(__m256i a, __m256i b) {
  const __m256i lowWords = _mm256_set1_epi32(0xFFFF);
  const __m256i even = products(_mm256_and_si256(a, lowWords), _mm256_and_si256(b, lowWords));
  const __m256i odd = products(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
  const __m256i low = _mm256_or_si256(_mm256_and_si256(even, lowWords), _mm256_slli_epi32(odd, 16));
  const __m256i high = _mm256_or_si256(_mm256_srli_epi32(even, 16), _mm256_andnot_si256(lowWords, odd));
  return reduce(low, high);
}

}  // namespace

// All three pointers must be 32-byte aligned for the aligned loads and stores. Bytes after the
// last whole block stay unwritten: a len of 40 handles 32.
extern "C" void gf16pmul_vpclmul(void* dst, const void* src1, const void* src2, size_t len) {
  __m256i* out = static_cast<__m256i*>(dst);
  const __m256i* a = static_cast<const __m256i*>(src1);
  const __m256i* b = static_cast<const __m256i*>(src2);
  for(size_t i = 0; i < len / 32; ++i)
    _mm256_store_si256(out + i, multiplyBlock(_mm256_load_si256(a + i), _mm256_load_si256(b + i)));
}
