// Carry-less-multiply CRC-32 folding: the fold state of four 128-bit
// registers, the 64-byte fold step and the fold finish. Private to the hasher
// layer; include only from files built with PCLMULQDQ, SSSE3 and SSE4.1.
// Everything here is static inline so per-processor files stay self-contained.
#pragma once
#include <immintrin.h>
#include <cstdint>
#include <cstring>

#include "hasher/crc32.h"

// The 64-byte virtual block before the data that stands for the initial
// register 0xFFFFFFFF.
static inline void crc_fold_init(__m128i f[4]) {
  f[0] = _mm_cvtsi32_si128(static_cast<int>(0x9DB42487));
  f[1] = f[2] = f[3] = _mm_setzero_si128();
}

// Moves a 128-bit value forward by 64 bytes.
static inline __m128i crc_fold512(__m128i x) {
  const __m128i k = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// Moves a 128-bit value forward by 16 bytes.
static inline __m128i crc_fold128(__m128i x) {
  const __m128i k = _mm_set_epi64x(0xCCAA009E, 0x1751997D0);
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

static inline void crc_fold_step(__m128i f[4], const uint8_t* data) {
  f[0] = _mm_xor_si128(crc_fold512(f[0]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
  f[1] = _mm_xor_si128(crc_fold512(f[1]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)));
  f[2] = _mm_xor_si128(crc_fold512(f[2]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)));
  f[3] = _mm_xor_si128(crc_fold512(f[3]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)));
}

// Folds whole 16-byte pieces of a rest of 16 to 63 bytes into the state so
// that it again holds the last 64 bytes, oldest first.
static inline void crc_fold_rest16(__m128i f[4], const uint8_t* rest, unsigned n) {
  const __m128i* r = reinterpret_cast<const __m128i*>(rest);
  if (n >= 48) {
    const __m128i f3 = f[3];
    f[3] = _mm_xor_si128(crc_fold512(f[2]), _mm_loadu_si128(r + 2));
    f[2] = _mm_xor_si128(crc_fold512(f[1]), _mm_loadu_si128(r + 1));
    f[1] = _mm_xor_si128(crc_fold512(f[0]), _mm_loadu_si128(r));
    f[0] = f3;
  } else if (n >= 32) {
    const __m128i f2 = f[2], f3 = f[3];
    f[3] = _mm_xor_si128(crc_fold512(f[1]), _mm_loadu_si128(r + 1));
    f[2] = _mm_xor_si128(crc_fold512(f[0]), _mm_loadu_si128(r));
    f[0] = f2;
    f[1] = f3;
  } else if (n >= 16) {
    const __m128i f1 = f[1], f2 = f[2], f3 = f[3];
    f[3] = _mm_xor_si128(crc_fold512(f[0]), _mm_loadu_si128(r));
    f[0] = f1;
    f[1] = f2;
    f[2] = f3;
  }
}

// Shifts the 1 to 15 bytes in the low bytes of `last` (zero above) into the
// state; the bytes that leave F0 are folded forward by 64 bytes.
static inline void crc_fold_shift_in(__m128i f[4], __m128i last, unsigned r) {
  const __m128i toHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(crc_fold_shift_table[r - 1]));
  const __m128i toLow = _mm_xor_si128(toHigh, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i dropped = _mm_shuffle_epi8(f[0], toHigh);
  f[0] = _mm_or_si128(_mm_shuffle_epi8(f[0], toLow), _mm_shuffle_epi8(f[1], toHigh));
  f[1] = _mm_or_si128(_mm_shuffle_epi8(f[1], toLow), _mm_shuffle_epi8(f[2], toHigh));
  f[2] = _mm_or_si128(_mm_shuffle_epi8(f[2], toLow), _mm_shuffle_epi8(f[3], toHigh));
  f[3] =
      _mm_xor_si128(_mm_or_si128(_mm_shuffle_epi8(f[3], toLow), _mm_shuffle_epi8(last, toHigh)), crc_fold512(dropped));
}

// Reduces the four registers to the finished CRC-32.
static inline uint32_t crc_fold_reduce(const __m128i f[4]) {
  __m128i x = _mm_xor_si128(crc_fold128(f[0]), f[1]);
  x = _mm_xor_si128(crc_fold128(x), f[2]);
  x = _mm_xor_si128(crc_fold128(x), f[3]);
  const __m128i k96 = _mm_set_epi64x(0x163CD6124, 0xCCAA009E);
  const __m128i y = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k96, 0x00));
  const __m128i middle = _mm_set_epi32(0, -1, -1, 0);  // bits 32 to 95
  const __m128i w = _mm_xor_si128(_mm_and_si128(y, middle), _mm_clmulepi64_si128(_mm_slli_epi64(y, 32), k96, 0x10));
  const __m128i kBarrett = _mm_set_epi64x(0x1DB710640, 0xF7011641);
  const __m128i t = _mm_clmulepi64_si128(w, kBarrett, 0x00);
  const __m128i v = _mm_xor_si128(_mm_clmulepi64_si128(t, kBarrett, 0x10), w);
  return ~static_cast<uint32_t>(_mm_extract_epi32(v, 2));
}

// The fold finish: the CRC-32 of everything the state stands for followed by
// `n` (0 to 63) rest bytes. Reads exactly the rest. Consumes the state.
static inline uint32_t crc_fold_finish(__m128i f[4], const uint8_t* rest, unsigned n) {
  crc_fold_rest16(f, rest, n);
  const unsigned r = n % 16;
  if (r) {
    alignas(16) uint8_t last[16] = {};
    std::memcpy(last, rest + n - r, r);
    crc_fold_shift_in(f, _mm_load_si128(reinterpret_cast<const __m128i*>(last)), r);
  }
  return crc_fold_reduce(f);
}
