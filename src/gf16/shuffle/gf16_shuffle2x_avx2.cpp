// "Shuffle2x (AVX2)": the two-plane kernels and converters on 256-bit vectors;
// a 32-byte block holds the low bytes of its 16 words in its lower lane and
// their high bytes in its upper lane.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle2x.h"

namespace {

struct VectorOps {
  using Vec = __m256i;
  static constexpr size_t kBytes = 32;
  static Vec load(const void* p) { return _mm256_load_si256(static_cast<const Vec*>(p)); }
  static Vec loadu(const void* p) { return _mm256_loadu_si256(static_cast<const Vec*>(p)); }
  static void store(void* p, Vec v) { _mm256_store_si256(static_cast<Vec*>(p), v); }
  static void storeu(void* p, Vec v) { _mm256_storeu_si256(static_cast<Vec*>(p), v); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static Vec bytes(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static Vec words(uint16_t w) { return _mm256_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec bitXor3(Vec a, Vec b, Vec c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
  static Vec bitAnd(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  // A shift, not a 16-bit add: the emulated add overflows a signed lane.
  static Vec doubleWords(Vec a) { return _mm256_slli_epi16(a, 1); }
  static Vec shiftRight16(Vec a, int n) { return _mm256_srli_epi16(a, n); }
  static Vec signFill16(Vec a) { return _mm256_srai_epi16(a, 15); }
  static Vec shuffle(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
  static Vec swapHalves(Vec v) { return _mm256_permute4x64_epi64(v, 0x4E); }
  static Vec halves(__m128i lower, __m128i upper) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lower), upper, 1);
  }
  // Low bytes of each lane's eight words, then their high bytes; the 64-bit
  // pieces in order 0, 2, 1, 3 put all low bytes in the lower lane.
  static Vec toLayout(Vec v) {
    const Vec evenOdd = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                         14, 1, 3, 5, 7, 9, 11, 13, 15);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, evenOdd), 0xD8);
  }
  static Vec toPlain(Vec v) {
    const Vec interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                            11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xD8), interleave);
  }
  // Only the n tail bytes are copied, into a zeroed block: nothing before
  // them or past the source's end is read.
  static Vec loadTail(const void* p, size_t n) {
    alignas(32) uint8_t tail[kBytes] = {};
    std::memcpy(tail, p, n);
    return load(tail);
  }
  static void storeTail(void* p, Vec v, size_t n) {
    alignas(32) uint8_t tail[kBytes];
    store(tail, v);
    std::memcpy(p, tail, n);
  }
  // n bytes of 0xFF followed by zeros, from a 32-byte run of each.
  static Vec keepLow(Vec v, size_t n) {
    alignas(32) static const uint8_t kMask[2 * kBytes] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return _mm256_and_si256(v, loadu(kMask + kBytes - n));
  }
  static bool isZero(Vec v) { return _mm256_testz_si256(v, v) != 0; }
  template <unsigned Hint>
  static void prefetch(const char* p) {
    _mm_prefetch(p, static_cast<decltype(_MM_HINT_T1)>(Hint));
  }
  static void done() { _mm256_zeroupper(); }
};

constexpr unsigned kPassInputs = 2;
constexpr unsigned kInputPrefetchHint = _MM_HINT_T2;
constexpr unsigned kStridePrefetchHint = _MM_HINT_T2;

}  // namespace

#define SHUFFLE2X_ENTRY(name) name##_avx2
#include "gf16/shuffle/gf16_shuffle2x_impl.inc"
