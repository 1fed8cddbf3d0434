// AVX-512VL forms of the MD5 steps and of the CRC fold: each step function
// is one three-input logic operation on D, C and B, each rotation one
// lane-wise rotate, each three-way XOR of the fold one operation. Private;
// include only from AVX-512 files.
#pragma once
#include <immintrin.h>
#include <cstdint>

#include "hasher/crc32_fold.h"
#include "hasher/md5_steps.h"

#define MD5_TERNLOG_F 0xD8
#define MD5_TERNLOG_G 0xAC
#define MD5_TERNLOG_H 0x96
#define MD5_TERNLOG_I 0x63

#define MD5_AVX512_STEP_TAIL(fn, a, b, c, d, s)                            \
  a = _mm_add_epi32(a, _mm_ternarylogic_epi32(d, c, b, MD5_TERNLOG_##fn)); \
  a = _mm_ror_epi32(a, 32 - (s));                                          \
  a = _mm_add_epi32(a, b);

// Single chain in lane 0: the message is loaded 16 bytes at a time and the
// step's constant added to all four words with one addition; the word the
// step needs is then shifted down to lane 0.
#define MD5_AVX512_STEP_ONE(fn, a, b, c, d, w, t, s)                                                         \
  a = _mm_add_epi32(a, _mm_srli_si128(_mm_add_epi32(msg[(w) >> 2], _mm_set1_epi32((int)(t))), 4 * ((w)&3))); \
  MD5_AVX512_STEP_TAIL(fn, a, b, c, d, s)

#define MD5_AVX512_STEP_ZERO(fn, a, b, c, d, w, t, s) \
  a = _mm_add_epi32(a, _mm_set1_epi32((int)(t)));     \
  MD5_AVX512_STEP_TAIL(fn, a, b, c, d, s)

static inline void md5_compress_avx512(__m128i state[4], const uint8_t* p) {
  __m128i msg[4];
  for (int j = 0; j < 4; ++j) msg[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
  __m128i A = state[0], B = state[1], C = state[2], D = state[3];
  MD5_FOR_EACH_STEP(MD5_AVX512_STEP_ONE)
  state[0] = _mm_add_epi32(state[0], A);
  state[1] = _mm_add_epi32(state[1], B);
  state[2] = _mm_add_epi32(state[2], C);
  state[3] = _mm_add_epi32(state[3], D);
}

static inline void md5_avx512_load_state(__m128i v[4], const uint32_t state[4]) {
  for (int i = 0; i < 4; ++i) v[i] = _mm_cvtsi32_si128(static_cast<int>(state[i]));
}

static inline void md5_avx512_store_state(uint32_t state[4], const __m128i v[4]) {
  for (int i = 0; i < 4; ++i) state[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(v[i]));
}

// Two chains in lanes 0 and 2, message pairs as in the SSE2 members.
#define MD5_AVX512_STEP_LANES(fn, a, b, c, d, w, t, s)                              \
  a = _mm_add_epi32(a, _mm_add_epi32(MD5_LANES_WORD(w), _mm_set1_epi32((int)(t)))); \
  MD5_AVX512_STEP_TAIL(fn, a, b, c, d, s)

#define CRC_XOR3(a, b, c) _mm_ternarylogic_epi32(a, b, c, 0x96)

static inline void crc_fold_step_avx512(__m128i f[4], const uint8_t* data) {
  const __m128i k = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
  for (int i = 0; i < 4; ++i)
    f[i] = CRC_XOR3(_mm_clmulepi64_si128(f[i], k, 0x11), _mm_clmulepi64_si128(f[i], k, 0x00),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)));
}

// The fold finish with the last 1 to 15 bytes read by a byte-masked load,
// which touches nothing past the rest.
static inline uint32_t crc_fold_finish_avx512(__m128i f[4], const uint8_t* rest, unsigned n) {
  crc_fold_rest16(f, rest, n);
  const unsigned r = n % 16;
  if (r) {
    const __mmask16 mask = static_cast<__mmask16>(_bzhi_u32(0xFFFFFFFFu, r));
    crc_fold_shift_in(f, _mm_maskz_loadu_epi8(mask, rest + n - r), r);
  }
  return crc_fold_reduce(f);
}
