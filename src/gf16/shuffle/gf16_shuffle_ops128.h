// The 128-bit vector operations of the shuffle kernels, shared by the SSSE3
// and AVX members: the same source compiled with each member's flags, so the
// AVX member is the SSSE3 one in VEX encoding. Included only by per-processor
// files, before gf16_shuffle_impl.inc.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

struct VectorOps {
  using Vec = __m128i;
  static constexpr size_t kBytes = 16;
  static Vec load(const void* p) { return _mm_load_si128(static_cast<const Vec*>(p)); }
  static Vec loadu(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
  static void store(void* p, Vec v) { _mm_store_si128(static_cast<Vec*>(p), v); }
  static void storeu(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }
  static Vec zero() { return _mm_setzero_si128(); }
  static Vec ones() { return _mm_set1_epi8(-1); }
  static Vec bytes(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static Vec words(uint16_t w) { return _mm_set1_epi16(static_cast<short>(w)); }
  static Vec bitXor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec bitAnd(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec bitOr(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
  static Vec shiftRight16(Vec a, int n) { return _mm_srli_epi16(a, n); }
  static Vec signFill16(Vec a) { return _mm_srai_epi16(a, 15); }
  static Vec shuffle(Vec table, Vec index) { return _mm_shuffle_epi8(table, index); }
  static Vec lowQuads(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
  static Vec highQuads(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
  static Vec lowBytes(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
  static Vec highBytes(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
  static Vec everyLane(__m128i t) { return t; }
  // SSSE3 has no PTEST: compare with zero and gather the byte signs.
  static bool isZero(Vec v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
  // VEX-128 code leaves the upper register halves clean: nothing to clear.
  static void done() {}
};

}  // namespace
