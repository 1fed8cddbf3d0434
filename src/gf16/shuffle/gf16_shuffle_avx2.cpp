// "Shuffle (AVX2)": the nibble-shuffle kernels and converters on 256-bit
// vectors, 64-byte blocks whose 32-byte planes hold the words 0-7, 16-23,
// 8-15 and 24-31 of the block.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

struct VectorOps {
  using Vec = __m256i;
  static constexpr unsigned kInterleave = 1;
  static constexpr size_t kBytes = 32;
  static Vec load(const void* p) { return _mm256_load_si256(static_cast<const Vec*>(p)); }
  static Vec loadu(const void* p) { return _mm256_loadu_si256(static_cast<const Vec*>(p)); }
  static void store(void* p, Vec v) { _mm256_store_si256(static_cast<Vec*>(p), v); }
  static void storeu(void* p, Vec v) { _mm256_storeu_si256(static_cast<Vec*>(p), v); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static Vec ones() { return _mm256_set1_epi8(-1); }
  static Vec bytes(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static Vec words(uint16_t w) { return _mm256_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec bitAnd(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec bitOr(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec shiftLeft16(Vec a, int n) { return _mm256_slli_epi16(a, n); }
  static Vec shiftRight16(Vec a, int n) { return _mm256_srli_epi16(a, n); }
  static Vec signFill16(Vec a) { return _mm256_srai_epi16(a, 15); }
  static Vec shuffle(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
  static Vec lowQuads(Vec a, Vec b) { return _mm256_unpacklo_epi64(a, b); }
  static Vec highQuads(Vec a, Vec b) { return _mm256_unpackhi_epi64(a, b); }
  static Vec lowBytes(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
  static Vec highBytes(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
  static Vec everyLane(__m128i t) { return _mm256_broadcastsi128_si256(t); }
  static bool isZero(Vec v) { return _mm256_testz_si256(v, v) != 0; }
  // No byte-granular masked access below AVX-512: the tail goes through a
  // zeroed block on the stack, copied byte-exactly.
  static void loadPartial(const char* p, size_t n, Vec& a, Vec& b) {
    alignas(64) char tail[2 * kBytes] = {};
    std::memcpy(tail, p, n);
    a = load(tail);
    b = load(tail + kBytes);
  }
  static void storePartial(char* p, size_t n, Vec a, Vec b) {
    alignas(64) char tail[2 * kBytes];
    store(tail, a);
    store(tail + kBytes, b);
    std::memcpy(p, tail, n);
  }
  static void keepPartial(size_t n, Vec& a, Vec& b) {
    alignas(64) char tail[2 * kBytes];
    store(tail, a);
    store(tail + kBytes, b);
    std::memset(tail + n, 0, 2 * kBytes - n);
    a = load(tail);
    b = load(tail + kBytes);
  }
  static void done() { _mm256_zeroupper(); }
};

}  // namespace

#define SHUFFLE_ENTRY(name) name##_avx2
#include "gf16/shuffle/gf16_shuffle_impl.inc"
