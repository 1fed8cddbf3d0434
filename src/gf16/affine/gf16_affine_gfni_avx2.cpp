// "Affine (GFNI+AVX2)" and "Affine2x (GFNI+AVX2)": the multiply kernels on
// 256-bit vectors with GF2P8AFFINEQB in its VEX encoding.
#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_vector256.h"

namespace {

struct VectorOps : Vector256 {
  static V affine(V x, V m) { return _mm256_gf2p8affine_epi64_epi8(x, m, 0); }
  static V pair(uint64_t lo, uint64_t hi) {
    const long long l = static_cast<long long>(lo), h = static_cast<long long>(hi);
    return _mm256_set_epi64x(h, l, h, l);
  }
};

}  // namespace

// Three "Affine" inputs per pass, six "Affine2x" ones.
#define AFFINE_PASS_INPUTS 3
// The first two passes prefetch the output (or the strided range), the second
// continuing where the first stopped.
#define AFFINE_OUTPUT_PREFETCH_PASSES 2
// The whole len per prefetching pass; ranges and next inputs go to T2.
#define AFFINE_PLANES_PREFETCH_SHIFT 0
#define AFFINE_RANGE_PREFETCH_LEVEL 2
#define AFFINE_ENTRY(name) name##_avx2
#include "gf16/affine/gf16_affine_kernels.inc"
