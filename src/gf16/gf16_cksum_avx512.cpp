// The checksummed copy with 64-byte blocks (32 lanes); the tail is moved with
// masked loads and stores of exactly its bytes.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_vector_ops.inc"
#include "gf16/gfmat_coeff.h"

namespace {

struct CksumVector {
  GF16_VECTOR_OPS(__m512i, _mm512, si512)
  static V copyTail(char* out, const char* in, size_t n) {
    const __mmask64 mask = (~uint64_t(0)) >> (64 - n);
    const V block = _mm512_maskz_loadu_epi8(mask, in);
    _mm512_mask_storeu_epi8(out, mask, block);
    return block;
  }
  static int isZero(V v) { return _mm512_test_epi64_mask(v, v) == 0; }
};

}  // namespace

#define GF16_CKSUM_MEMBER(name) name##_avx512
#include "gf16/gf16_cksum_impl.inc"
