// The checksummed copy with 16-byte blocks (8 lanes).
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_vector_ops.inc"
#include "gf16/gfmat_coeff.h"

namespace {

struct CksumVector {
  GF16_VECTOR_OPS(__m128i, _mm, si128)
  static V copyTail(char* out, const char* in, size_t n) { return copyPartial(out, in, n); }
  // Bytes equal to zero compare as 0xFF, and movemask gathers the sixteen top bits, so 0xFFFF
  // means that the whole vector is zero.
  static int isZero(V v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
};

}  // namespace

#define GF16_CKSUM_MEMBER(name) name##_sse2
#include "gf16/gf16_cksum_impl.inc"
