// The 512-bit vector operations of the shuffle kernels and packers, shared by
// the AVX-512 and VBMI members; each adds the interleave of its packed input
// buffer. Included only by per-processor files, before gf16_shuffle_impl.inc.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

// Wraps AVX-512 intrinsics as stateless static functions, so kernel code written against these
// names runs on 64-byte vectors. Whole vectors go through the load and store wrappers, while a
// tail of up to 128 bytes goes through the partial functions, which treat two vectors as one block
// and derive their byte masks from firstBytes.
struct VectorOps512 {
  using Vec = __m512i;
  static constexpr size_t kBytes = 64;
  // Needs p aligned to 64 bytes and faults otherwise; loadu takes any address.
  static Vec load(const void* p) { return _mm512_load_si512(p); }
  static Vec loadu(const void* p) { return _mm512_loadu_si512(p); }
  static void store(void* p, Vec v) { _mm512_store_si512(p, v); }
  static void storeu(void* p, Vec v) { _mm512_storeu_si512(p, v); }
  static Vec zero() { return _mm512_setzero_si512(); }
  static Vec ones() { return _mm512_set1_epi8(-1); }
  static Vec bytes(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static Vec words(uint16_t w) { return _mm512_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  static Vec bitAnd(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  static Vec bitOr(Vec a, Vec b) { return _mm512_or_si512(a, b); }
  static Vec shiftLeft16(Vec a, int n) { return _mm512_slli_epi16(a, n); }
  static Vec shiftRight16(Vec a, int n) { return _mm512_srli_epi16(a, n); }
  // Copies each word's top bit into all 16 bits: 0x8000 gives 0xFFFF, 0x7FFF gives 0.
  static Vec signFill16(Vec a) { return _mm512_srai_epi16(a, 15); }
  // Looks up within each 16-byte lane separately, so a 16-entry table must be repeated in every
  // lane, as everyLane does; an index byte with bit 7 set yields 0.
  static Vec shuffle(Vec table, Vec index) { return _mm512_shuffle_epi8(table, index); }
  static Vec lowQuads(Vec a, Vec b) { return _mm512_unpacklo_epi64(a, b); }
  static Vec highQuads(Vec a, Vec b) { return _mm512_unpackhi_epi64(a, b); }
  static Vec lowBytes(Vec a, Vec b) { return _mm512_unpacklo_epi8(a, b); }
  static Vec highBytes(Vec a, Vec b) { return _mm512_unpackhi_epi8(a, b); }
  static Vec everyLane(__m128i t) { return _mm512_broadcast_i32x4(t); }
  static bool isZero(Vec v) { return _mm512_test_epi64_mask(v, v) == 0; }
  // The byte masks of the two halves of a block's first n bytes.
  static __mmask64 firstBytes(size_t n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }
  static void loadPartial(const char* p, size_t n, Vec& a, Vec& b) {
    a = _mm512_maskz_loadu_epi8(firstBytes(n), p);
    // The test keeps n - 64 from wrapping for a short n, which would select a full mask and read
    // past the data. With n = 70 the mask is 0x3F, six bytes.
    b = n > 64 ? _mm512_maskz_loadu_epi8(firstBytes(n - 64), p + 64) : zero();
  }
  static void storePartial(char* p, size_t n, Vec a, Vec b) {
    _mm512_mask_storeu_epi8(p, firstBytes(n), a);
    if (n > 64) _mm512_mask_storeu_epi8(p + 64, firstBytes(n - 64), b);
  }
  static void keepPartial(size_t n, Vec& a, Vec& b) {
    a = _mm512_maskz_mov_epi8(firstBytes(n), a);
    b = n > 64 ? _mm512_maskz_mov_epi8(firstBytes(n - 64), b) : zero();
  }
  static void done() { _mm256_zeroupper(); }
};

}  // namespace
