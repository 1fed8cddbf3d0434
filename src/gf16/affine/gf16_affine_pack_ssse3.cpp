// "Affine (GFNI)" and "Affine2x (GFNI)": packing and affine2x conversion on
// 128-bit vectors. Byte shuffles suffice, so the member is held to SSSE3.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"

namespace {

struct VectorOps {
  using Vec = __m128i;
  static constexpr size_t kBytes = 16;
  static Vec load(const void* p) { return _mm_load_si128(static_cast<const Vec*>(p)); }
  static Vec loadu(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
  // Through an aligned zeroed local: only the n bytes of the source are read.
  static Vec loadTail(const void* p, size_t n) {
    alignas(32) char t[kBytes] = {};
    std::memcpy(t, p, n);
    return _mm_load_si128(reinterpret_cast<const Vec*>(t));
  }
  static void store(void* p, Vec v) { _mm_store_si128(static_cast<Vec*>(p), v); }
  static void storeu(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }
  static Vec zero() { return _mm_setzero_si128(); }
  static Vec words(uint16_t w) { return _mm_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec bitAnd(Vec a, Vec b) { return _mm_and_si128(a, b); }
  // A shift, not a 16-bit add: the emulated add overflows a signed lane.
  static Vec doubleWords(Vec a) { return _mm_slli_epi16(a, 1); }
  static Vec signFill16(Vec a) { return _mm_srai_epi16(a, 15); }
  static Vec shuffle(Vec v, Vec index) { return _mm_shuffle_epi8(v, index); }
  static Vec lowQuads(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
  static Vec highQuads(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
  static Vec lowBytes(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
  static Vec highBytes(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
  static Vec everyLane(__m128i t) { return t; }
  // SSSE3 has no PTEST: compare with zero and gather the byte signs.
  static bool isZero(Vec v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
  static void done() {}
};

}  // namespace

// Interleave groups of three byte-plane inputs, six affine2x ones.
#define PACK_PLANES_INTERLEAVE 3
#define PACK_ENTRY(name) name##_gfni
#include "gf16/affine/gf16_affine_pack.inc"
