// The vector vocabulary (gf16_vector_ops.inc) on 512-bit vectors: AVX-512
// foundation, and its byte and word instructions for the byte and 16-bit
// operations. Partial accesses are byte-masked loads and stores, three-way
// XORs one ternary-logic instruction. Included only by per-processor files.
#pragma once

// GCC 12 builds several AVX-512 intrinsics on a deliberately undefined vector
// and then reports that vector as used uninitialized wherever they inline.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "gf16/gf16_vector_ops.inc"

namespace {

struct Vector512 {
  GF16_VECTOR_OPS(__m512i, _mm512, si512)
  // The byte mask of a vector's first n bytes.
  static __mmask64 firstBytes(size_t n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }
  static V loadPartial(const void* p, size_t n) { return _mm512_maskz_loadu_epi8(firstBytes(n), p); }
  static void storePartial(void* p, V v, size_t n) { _mm512_mask_storeu_epi8(p, firstBytes(n), v); }
  static V keepPartial(V v, size_t n) { return _mm512_maskz_mov_epi8(firstBytes(n), v); }
  static V set64(uint64_t q) { return _mm512_set1_epi64(static_cast<long long>(q)); }
  static V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
  static V everyLane(__m128i t) { return _mm512_broadcast_i32x4(t); }
  // VPSHUFD 0x4E: the 32-bit elements 2, 3, 0, 1 of every 128-bit lane.
  static V swapQuads(V v) { return _mm512_shuffle_epi32(v, _MM_PERM_BADC); }
  static bool isZero(V v) { return _mm512_test_epi64_mask(v, v) == 0; }
  static void done() { _mm256_zeroupper(); }
};

}  // namespace
