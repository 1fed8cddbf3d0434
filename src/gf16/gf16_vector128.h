// The vector vocabulary (gf16_vector_ops.inc) on 128-bit vectors. SSE2
// throughout, except the byte lookup shuffleBytes (SSSE3); compiled with AVX
// flags it is the same code in VEX encoding. Included only by per-processor
// files and by common code of the SSE2 baseline.
#pragma once

#include <immintrin.h>

#include "gf16/gf16_vector_ops.inc"

namespace {

struct Vector128 {
  GF16_VECTOR_OPS(__m128i, _mm, si128)
  GF16_VECTOR_STACK_PARTIAL()
  static V set64(uint64_t q) { return _mm_set1_epi64x(static_cast<long long>(q)); }
  static V xor3(V a, V b, V c) { return xorv(xorv(a, b), c); }
  static V everyLane(__m128i t) { return t; }
  static V swapQuads(V v) { return _mm_shuffle_epi32(v, 0x4E); }
  // No PTEST below SSE4.1: compare with zero and gather the byte signs.
  static bool isZero(V v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
  // 128-bit code leaves the upper register halves as they were.
  static void done() {}
};

}  // namespace
