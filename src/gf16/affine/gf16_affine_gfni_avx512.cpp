// "Affine (GFNI+AVX512)" and "Affine2x (GFNI+AVX512)": the multiply kernels on
// 512-bit vectors with GF2P8AFFINEQB in its EVEX encoding.
#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_vector512.h"

namespace {

struct VectorOps : Vector512 {
  static V affine(V x, V m) { return _mm512_gf2p8affine_epi64_epi8(x, m, 0); }
  static V pair(uint64_t lo, uint64_t hi) {
    const long long l = static_cast<long long>(lo), h = static_cast<long long>(hi);
    return _mm512_set4_epi64(h, l, h, l);
  }
};

}  // namespace

// Six "Affine" inputs per pass (128-byte blocks), twelve "Affine2x" ones.
#define AFFINE_PASS_INPUTS 6
// "Affine" prefetches half a block per block: the first two passes together
// cover the output's next len bytes, each later full pass len / 2 bytes of the
// next chunk group. Every hint goes to T1.
#define AFFINE_OUTPUT_PREFETCH_PASSES 2
#define AFFINE_PLANES_PREFETCH_SHIFT 1
#define AFFINE_RANGE_PREFETCH_LEVEL 1
#define AFFINE_ENTRY(name) name##_avx512
#include "gf16/affine/gf16_affine_kernels.inc"
