// "Shuffle2x (AVX512)": the two-plane kernels and converters on 512-bit
// vectors; a 64-byte block holds the low bytes of its 32 words in its lower
// 256 bits and their high bytes in its upper 256 bits. Three-way XORs use the
// ternary-logic instruction, tails masked loads and stores.
// GCC's own headers start several of these intrinsics from a deliberately
// undefined vector, which its uninitialised-use warnings report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle2x.h"

namespace {

struct VectorOps {
  using Vec = __m512i;
  static constexpr size_t kBytes = 64;
  static Vec load(const void* p) { return _mm512_load_si512(p); }
  static Vec loadu(const void* p) { return _mm512_loadu_si512(p); }
  static void store(void* p, Vec v) { _mm512_store_si512(p, v); }
  static void storeu(void* p, Vec v) { _mm512_storeu_si512(p, v); }
  static Vec zero() { return _mm512_setzero_si512(); }
  static Vec bytes(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static Vec words(uint16_t w) { return _mm512_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  static Vec bitXor3(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
  static Vec bitAnd(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  // A shift, not a 16-bit add: the emulated add overflows a signed lane.
  static Vec doubleWords(Vec a) { return _mm512_slli_epi16(a, 1); }
  static Vec shiftRight16(Vec a, int n) { return _mm512_srli_epi16(a, n); }
  static Vec signFill16(Vec a) { return _mm512_srai_epi16(a, 15); }
  static Vec shuffle(Vec table, Vec index) { return _mm512_shuffle_epi8(table, index); }
  static Vec swapHalves(Vec v) { return _mm512_shuffle_i32x4(v, v, 0x4E); }
  static Vec halves(__m128i lower, __m128i upper) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_broadcastsi128_si256(lower)),
                              _mm256_broadcastsi128_si256(upper), 1);
  }
  // Low bytes of each lane's eight words, then their high bytes; the 64-bit
  // pieces in order 0, 2, 4, 6, 1, 3, 5, 7 put all low bytes in the lower half.
  static Vec toLayout(Vec v) {
    const Vec evenOdd = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_shuffle_epi8(v, evenOdd));
  }
  static Vec toPlain(Vec v) {
    const Vec interleave = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    return _mm512_shuffle_epi8(_mm512_permutexvar_epi64(_mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), v), interleave);
  }
  static __mmask64 lowMask(size_t n) { return n ? ~__mmask64(0) >> (kBytes - n) : 0; }
  static Vec loadTail(const void* p, size_t n) { return _mm512_maskz_loadu_epi8(lowMask(n), p); }
  static void storeTail(void* p, Vec v, size_t n) { _mm512_mask_storeu_epi8(p, lowMask(n), v); }
  static Vec keepLow(Vec v, size_t n) { return _mm512_maskz_mov_epi8(lowMask(n), v); }
  static bool isZero(Vec v) { return _mm512_test_epi64_mask(v, v) == 0; }
  template <unsigned Hint>
  static void prefetch(const char* p) {
    _mm_prefetch(p, static_cast<decltype(_MM_HINT_T1)>(Hint));
  }
  static void done() { _mm256_zeroupper(); }
};

constexpr unsigned kPassInputs = 6;
constexpr unsigned kInputPrefetchHint = _MM_HINT_T1;
constexpr unsigned kStridePrefetchHint = _MM_HINT_T1;

}  // namespace

#define SHUFFLE2X_ENTRY(name) name##_avx512
#include "gf16/shuffle/gf16_shuffle2x_impl.inc"
