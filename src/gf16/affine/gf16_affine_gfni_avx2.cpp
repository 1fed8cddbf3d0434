// "Affine (GFNI+AVX2)" and "Affine2x (GFNI+AVX2)": the multiply kernels on
// 256-bit vectors with GF2P8AFFINEQB in its VEX encoding.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"

namespace {

struct VectorOps {
  using Vec = __m256i;
  static constexpr size_t kBytes = 32;
  static Vec load(const void* p) { return _mm256_load_si256(static_cast<const Vec*>(p)); }
  static void store(void* p, Vec v) { _mm256_store_si256(static_cast<Vec*>(p), v); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static Vec bitXor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec affine(Vec x, Vec m) { return _mm256_gf2p8affine_epi64_epi8(x, m, 0); }
  static Vec broadcast64(uint64_t q) { return _mm256_set1_epi64x(static_cast<long long>(q)); }
  static Vec pair(uint64_t lo, uint64_t hi) {
    const long long l = static_cast<long long>(lo), h = static_cast<long long>(hi);
    return _mm256_set_epi64x(h, l, h, l);
  }
  static Vec swapHalves(Vec v) { return _mm256_shuffle_epi32(v, 0x4E); }
  static void done() { _mm256_zeroupper(); }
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
