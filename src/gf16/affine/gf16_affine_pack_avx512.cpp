// "Affine (GFNI+AVX512)" and "Affine2x (GFNI+AVX512)": packing and affine2x
// conversion on 512-bit vectors; AVX-512BW byte shuffles, no GFNI needed.
// GCC 12 builds several AVX-512 intrinsics on a deliberately undefined vector
// and then reports that vector as used uninitialized wherever they inline.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"

namespace {

struct VectorOps {
  using Vec = __m512i;
  static constexpr size_t kBytes = 64;
  static Vec load(const void* p) { return _mm512_load_si512(p); }
  static Vec loadu(const void* p) { return _mm512_loadu_si512(p); }
  // Zero-masking byte load: bytes past p + n are neither read nor kept.
  static Vec loadTail(const void* p, size_t n) { return _mm512_maskz_loadu_epi8((__mmask64(1) << n) - 1, p); }
  static void store(void* p, Vec v) { _mm512_store_si512(p, v); }
  static void storeu(void* p, Vec v) { _mm512_storeu_si512(p, v); }
  static Vec zero() { return _mm512_setzero_si512(); }
  static Vec words(uint16_t w) { return _mm512_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  static Vec bitAnd(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  // A shift, not a 16-bit add: the emulated add overflows a signed lane.
  static Vec doubleWords(Vec a) { return _mm512_slli_epi16(a, 1); }
  static Vec signFill16(Vec a) { return _mm512_srai_epi16(a, 15); }
  static Vec shuffle(Vec v, Vec index) { return _mm512_shuffle_epi8(v, index); }
  static Vec lowQuads(Vec a, Vec b) { return _mm512_unpacklo_epi64(a, b); }
  static Vec highQuads(Vec a, Vec b) { return _mm512_unpackhi_epi64(a, b); }
  static Vec lowBytes(Vec a, Vec b) { return _mm512_unpacklo_epi8(a, b); }
  static Vec highBytes(Vec a, Vec b) { return _mm512_unpackhi_epi8(a, b); }
  static Vec everyLane(__m128i t) { return _mm512_broadcast_i32x4(t); }
  static bool isZero(Vec v) { return _mm512_test_epi64_mask(v, v) == 0; }
  static void done() { _mm256_zeroupper(); }
};

}  // namespace

// Interleave groups of six byte-plane inputs (the 128-byte shuffle layout),
// twelve affine2x ones.
#define PACK_PLANES_INTERLEAVE 6
#define PACK_ENTRY(name) name##_avx512
#include "gf16/affine/gf16_affine_pack.inc"
