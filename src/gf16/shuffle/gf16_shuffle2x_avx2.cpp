// "Shuffle2x (AVX2)": the two-plane kernels and converters on 256-bit vectors;
// a 32-byte block holds the low bytes of its 16 words in its lower lane and
// their high bytes in its upper lane.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector256.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle2x.h"

namespace {

struct VectorOps : Vector256 {
  static V swapHalves(V v) { return _mm256_permute4x64_epi64(v, 0x4E); }
  static V halves(__m128i lower, __m128i upper) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lower), upper, 1);
  }
  // Low bytes of each lane's eight words, then their high bytes; the 64-bit
  // pieces in order 0, 2, 1, 3 put all low bytes in the lower lane.
  static V toLayout(V v) {
    const V evenOdd = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14,
                                       1, 3, 5, 7, 9, 11, 13, 15);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, evenOdd), 0xD8);
  }
  static V toPlain(V v) {
    const V interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                          11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xD8), interleave);
  }
};

constexpr unsigned kPassInputs = 2;
constexpr unsigned kInputPrefetchHint = _MM_HINT_T2;
constexpr unsigned kStridePrefetchHint = _MM_HINT_T2;

}  // namespace

#define SHUFFLE2X_ENTRY(name) name##_avx2
#include "gf16/shuffle/gf16_shuffle2x_impl.inc"
