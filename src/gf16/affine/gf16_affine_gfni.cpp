// "Affine (GFNI)" and "Affine2x (GFNI)": the multiply kernels on 128-bit
// vectors with GF2P8AFFINEQB in its SSE encoding.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"

namespace {

struct VectorOps {
  using Vec = __m128i;
  static constexpr size_t kBytes = 16;
  static Vec load(const void* p) { return _mm_load_si128(static_cast<const Vec*>(p)); }
  static void store(void* p, Vec v) { _mm_store_si128(static_cast<Vec*>(p), v); }
  static Vec zero() { return _mm_setzero_si128(); }
  static Vec bitXor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec affine(Vec x, Vec m) { return _mm_gf2p8affine_epi64_epi8(x, m, 0); }
  static Vec broadcast64(uint64_t q) { return _mm_set1_epi64x(static_cast<long long>(q)); }
  static Vec pair(uint64_t lo, uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  }
  static Vec swapHalves(Vec v) { return _mm_shuffle_epi32(v, 0x4E); }
  static void done() {}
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
