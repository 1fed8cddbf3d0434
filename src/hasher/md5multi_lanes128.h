// Moving multi-buffer MD5 data in and out of 128-bit lanes (four regions per
// vector). Private to the hasher layer; static inline only, so per-processor
// sources can include it safely.
#pragma once
#include <emmintrin.h>
#include <cstddef>
#include <cstdint>

// Message vectors 4q to 4q + 3 get words 4q to 4q + 3 of the block at
// ptrs[j] + offset in lane j: one 4x4 transpose of 32-bit words, the
// 16-byte quarter q of the block.
// Always inlined: a call inside a block step would spill the step's vectors.
__attribute__((always_inline)) static inline void md5multi_load_message128(__m128i msg[16], const void* const* ptrs,
                                                                           size_t offset, int q) {
  const size_t at = offset + 16 * q;
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(ptrs[0]) + at));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(ptrs[1]) + at));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(ptrs[2]) + at));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(ptrs[3]) + at));
  const __m128i low01 = _mm_unpacklo_epi32(r0, r1), high01 = _mm_unpackhi_epi32(r0, r1);
  const __m128i low23 = _mm_unpacklo_epi32(r2, r3), high23 = _mm_unpackhi_epi32(r2, r3);
  msg[4 * q] = _mm_unpacklo_epi64(low01, low23);
  msg[4 * q + 1] = _mm_unpackhi_epi64(low01, low23);
  msg[4 * q + 2] = _mm_unpacklo_epi64(high01, high23);
  msg[4 * q + 3] = _mm_unpackhi_epi64(high01, high23);
}

// The word-major rows A, B, C, D to 16 digest bytes per lane, lane order.
static inline void md5multi_store_digests128(const __m128i rows[4], uint8_t* out) {
  const __m128i ab0 = _mm_unpacklo_epi32(rows[0], rows[1]), ab1 = _mm_unpackhi_epi32(rows[0], rows[1]);
  const __m128i cd0 = _mm_unpacklo_epi32(rows[2], rows[3]), cd1 = _mm_unpackhi_epi32(rows[2], rows[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(ab0, cd0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi64(ab0, cd0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi64(ab1, cd1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi64(ab1, cd1));
}
