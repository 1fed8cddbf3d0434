// "Affine (GFNI+AVX512)" and "Affine2x (GFNI+AVX512)": the multiply kernels on
// 512-bit vectors with GF2P8AFFINEQB in its EVEX encoding.
// GCC 12 builds several AVX-512 intrinsics on a deliberately undefined vector
// and then reports that vector as used uninitialized wherever they inline.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"

namespace {

struct VectorOps {
  using Vec = __m512i;
  static constexpr size_t kBytes = 64;
  static Vec load(const void* p) { return _mm512_load_si512(p); }
  static void store(void* p, Vec v) { _mm512_store_si512(p, v); }
  static Vec zero() { return _mm512_setzero_si512(); }
  static Vec bitXor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  static Vec affine(Vec x, Vec m) { return _mm512_gf2p8affine_epi64_epi8(x, m, 0); }
  static Vec broadcast64(uint64_t q) { return _mm512_set1_epi64(static_cast<long long>(q)); }
  static Vec pair(uint64_t lo, uint64_t hi) {
    const long long l = static_cast<long long>(lo), h = static_cast<long long>(hi);
    return _mm512_set4_epi64(h, l, h, l);
  }
  // VPSHUFD 0x4E: the 32-bit elements 2, 3, 0, 1 of every 128-bit lane.
  static Vec swapHalves(Vec v) { return _mm512_shuffle_epi32(v, _MM_PERM_BADC); }
  static void done() { _mm256_zeroupper(); }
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
