// Point multiply with AVX2 and 128-bit PCLMULQDQ: sixteen words per block,
// the carry-less products taken per 128-bit half.
#include <immintrin.h>

#include "gf16/pmul/gf16pmul.h"
#include "gf16/gf16_vector256.h"

namespace {

inline __m128i pairProducts128(__m128i a, __m128i b) {
  const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, 0x08), _mm_shuffle_epi32(hi, 0x08));
}

struct PointMulVector : Vector256 {
  static V pairProducts(V a, V b) {
    const __m128i low = pairProducts128(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
    const __m128i high = pairProducts128(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(b, 1));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
};

}  // namespace

#include "gf16/pmul/gf16pmul_impl.inc"

extern "C" void gf16pmul_avx2(void* dst, const void* src1, const void* src2, size_t len) {
  multiplyBlocks(dst, src1, src2, len);
}
