// Point multiply on 128-bit vectors with PCLMULQDQ: eight words per block.
#include <immintrin.h>

#include "gf16/gf16_vector128.h"
#include "gf16/pmul/gf16pmul.h"

namespace {

struct PointMulVector : Vector128 {
  static V pairProducts(V a, V b) {
    const V lo = _mm_clmulepi64_si128(a, b, 0x00);
    const V hi = _mm_clmulepi64_si128(a, b, 0x11);
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, 0x08), _mm_shuffle_epi32(hi, 0x08));
  }
};

}  // namespace

#include "gf16/pmul/gf16pmul_impl.inc"

extern "C" void gf16pmul_sse(void* dst, const void* src1, const void* src2, size_t len) {
  multiplyBlocks(dst, src1, src2, len);
}
