// "Affine (GFNI+AVX2)" and "Affine2x (GFNI+AVX2)": packing and affine2x
// conversion on 256-bit vectors; AVX2 byte shuffles, no GFNI needed.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"

namespace {

struct VectorOps {
  using Vec = __m256i;
  static constexpr size_t kBytes = 32;
  static Vec load(const void* p) { return _mm256_load_si256(static_cast<const Vec*>(p)); }
  static Vec loadu(const void* p) { return _mm256_loadu_si256(static_cast<const Vec*>(p)); }
  // Through an aligned zeroed local: only the n bytes of the source are read.
  static Vec loadTail(const void* p, size_t n) {
    alignas(32) char t[kBytes] = {};
    std::memcpy(t, p, n);
    return _mm256_load_si256(reinterpret_cast<const Vec*>(t));
  }
  static void store(void* p, Vec v) { _mm256_store_si256(static_cast<Vec*>(p), v); }
  static void storeu(void* p, Vec v) { _mm256_storeu_si256(static_cast<Vec*>(p), v); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static Vec words(uint16_t w) { return _mm256_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec bitAnd(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  // A shift, not a 16-bit add: the emulated add overflows a signed lane.
  static Vec doubleWords(Vec a) { return _mm256_slli_epi16(a, 1); }
  static Vec signFill16(Vec a) { return _mm256_srai_epi16(a, 15); }
  static Vec shuffle(Vec v, Vec index) { return _mm256_shuffle_epi8(v, index); }
  static Vec lowQuads(Vec a, Vec b) { return _mm256_unpacklo_epi64(a, b); }
  static Vec highQuads(Vec a, Vec b) { return _mm256_unpackhi_epi64(a, b); }
  static Vec lowBytes(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
  static Vec highBytes(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
  static Vec everyLane(__m128i t) { return _mm256_broadcastsi128_si256(t); }
  static bool isZero(Vec v) { return _mm256_testz_si256(v, v) != 0; }
  static void done() { _mm256_zeroupper(); }
};

}  // namespace

// Interleave groups of three byte-plane inputs, six affine2x ones.
#define PACK_PLANES_INTERLEAVE 3
#define PACK_ENTRY(name) name##_avx2
#include "gf16/affine/gf16_affine_pack.inc"
