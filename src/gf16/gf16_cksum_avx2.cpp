// The checksummed copy with 32-byte blocks (16 lanes).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_vector_ops.inc"
#include "gf16/gfmat_coeff.h"

namespace {

struct CksumVector {
  GF16_VECTOR_OPS(__m256i, _mm256, si256)
  static V copyTail(char* out, const char* in, size_t n) { return copyPartial(out, in, n); }
  // _mm256_testz_si256 gives 1 when v AND v has no bit set, so the result is 1 exactly for an
  // all-zero vector.
  static int isZero(V v) { return _mm256_testz_si256(v, v); }
};

}  // namespace

#define GF16_CKSUM_MEMBER(name) name##_avx2
#include "gf16/gf16_cksum_impl.inc"
