// The vector vocabulary (gf16_vector_ops.inc) on 256-bit vectors (AVX2).
// Included only by per-processor files.
#pragma once

#include <immintrin.h>

#include "gf16/gf16_vector_ops.inc"

namespace {

struct Vector256 {
  GF16_VECTOR_OPS(__m256i, _mm256, si256)
  GF16_VECTOR_STACK_PARTIAL()
  static V set64(uint64_t q) { return _mm256_set1_epi64x(static_cast<long long>(q)); }
  static V xor3(V a, V b, V c) { return xorv(xorv(a, b), c); }
  static V everyLane(__m128i t) { return _mm256_broadcastsi128_si256(t); }
  static V swapQuads(V v) { return _mm256_shuffle_epi32(v, 0x4E); }
  static bool isZero(V v) { return _mm256_testz_si256(v, v) != 0; }
  static void done() { _mm256_zeroupper(); }
};

}  // namespace
