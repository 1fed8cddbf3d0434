// "Affine (GFNI)" and "Affine2x (GFNI)": the multiply kernels on 128-bit
// vectors with GF2P8AFFINEQB in its SSE encoding.
#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_vector128.h"

namespace {

struct VectorOps : Vector128 {
  static V affine(V x, V m) { return _mm_gf2p8affine_epi64_epi8(x, m, 0); }
  static V pair(uint64_t lo, uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  }
};

}  // namespace

// Three "Affine" inputs per pass, six "Affine2x" ones.
#define AFFINE_PASS_INPUTS 3
// One pass prefetches the output (or the strided range).
#define AFFINE_OUTPUT_PREFETCH_PASSES 1
// The whole len per prefetching pass; ranges and next inputs go to T2.
#define AFFINE_PLANES_PREFETCH_SHIFT 0
#define AFFINE_RANGE_PREFETCH_LEVEL 2
#define AFFINE_ENTRY(name) name##_gfni
#include "gf16/affine/gf16_affine_kernels.inc"
