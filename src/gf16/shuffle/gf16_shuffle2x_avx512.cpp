// "Shuffle2x (AVX512)": the two-plane kernels and converters on 512-bit
// vectors; a 64-byte block holds the low bytes of its 32 words in its lower
// 256 bits and their high bytes in its upper 256 bits. Three-way XORs use the
// ternary-logic instruction, tails masked loads and stores.
#include <cstdint>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector512.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle2x.h"

namespace {

struct VectorOps : Vector512 {
  static V swapHalves(V v) { return _mm512_shuffle_i32x4(v, v, 0x4E); }
  static V halves(__m128i lower, __m128i upper) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_broadcastsi128_si256(lower)),
                              _mm256_broadcastsi128_si256(upper), 1);
  }
  // Low bytes of each lane's eight words, then their high bytes; the 64-bit
  // pieces in order 0, 2, 4, 6, 1, 3, 5, 7 put all low bytes in the lower half.
  static V toLayout(V v) {
    const V evenOdd = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_shuffle_epi8(v, evenOdd));
  }
  static V toPlain(V v) {
    const V interleave = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    return _mm512_shuffle_epi8(_mm512_permutexvar_epi64(_mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), v), interleave);
  }
};

constexpr unsigned kPassInputs = 6;
constexpr unsigned kInputPrefetchHint = _MM_HINT_T1;
constexpr unsigned kStridePrefetchHint = _MM_HINT_T1;

}  // namespace

#define SHUFFLE2X_ENTRY(name) name##_avx512
#include "gf16/shuffle/gf16_shuffle2x_impl.inc"
