// Two MD5 chains in one set of 128-bit vectors A, B, C, D: 32-bit lane 0
// holds the block chain, lane 2 the file chain; lanes 1 and 3 are scratch.
// Private to the hasher layer; static inline only.
#pragma once
#include <immintrin.h>
#include <cstdint>

#include "hasher/md5_steps.h"

// Message words come in pairs: lanes 0, 1 from the block chunk and lanes 2, 3
// from the file chunk; the odd word of a pair is brought down by a 64-bit
// shift.
#define MD5_LANES_WORD(w) (((w)&1) ? _mm_srli_epi64(msg[(w) >> 1], 32) : msg[(w) >> 1])

static inline void md5_lanes_load(__m128i msg[8], const uint8_t* blockChunk, const uint8_t* fileChunk) {
  for (int j = 0; j < 8; ++j)
    msg[j] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockChunk + 8 * j)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fileChunk + 8 * j)));
}

#define MD5_SSE_FN_F(b, c, d) _mm_xor_si128(d, _mm_and_si128(b, _mm_xor_si128(c, d)))
#define MD5_SSE_FN_G(b, c, d) _mm_or_si128(_mm_and_si128(d, b), _mm_andnot_si128(d, c))
#define MD5_SSE_FN_H(b, c, d) _mm_xor_si128(_mm_xor_si128(b, c), d)
#define MD5_SSE_FN_I(b, c, d) _mm_xor_si128(c, _mm_or_si128(b, _mm_xor_si128(d, ones)))

// Rotation left by s: each lane-0 and lane-2 value is copied into both halves
// of its 64-bit half, which is then shifted right by 32 - s.
#define MD5_SSE_STEP(fn, a, b, c, d, w, t, s)                                       \
  a = _mm_add_epi32(a, _mm_add_epi32(MD5_LANES_WORD(w), _mm_set1_epi32((int)(t)))); \
  a = _mm_add_epi32(a, MD5_SSE_FN_##fn(b, c, d));                                   \
  a = _mm_srli_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 2, 0, 0)), 32 - (s));      \
  a = _mm_add_epi32(a, b);

static inline void md5_lanes_compress_sse(__m128i state[4], const uint8_t* blockChunk, const uint8_t* fileChunk) {
  __m128i msg[8];
  md5_lanes_load(msg, blockChunk, fileChunk);
  const __m128i ones = _mm_set1_epi32(-1);
  __m128i A = state[0], B = state[1], C = state[2], D = state[3];
  MD5_FOR_EACH_STEP(MD5_SSE_STEP)
  state[0] = _mm_add_epi32(state[0], A);
  state[1] = _mm_add_epi32(state[1], B);
  state[2] = _mm_add_epi32(state[2], C);
  state[3] = _mm_add_epi32(state[3], D);
}

static inline void md5_lanes_load_state(__m128i state[4], const uint32_t lanes[4][4]) {
  for (int i = 0; i < 4; ++i) state[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[i]));
}

static inline void md5_lanes_store_state(uint32_t lanes[4][4], const __m128i state[4]) {
  for (int i = 0; i < 4; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(lanes[i]), state[i]);
}
