// Stored fold state of the streaming hashers with carry-less CRC: 64 bytes
// at a 16-byte boundary. Private; include only from PCLMULQDQ files.
#pragma once
#include "hasher/crc32_fold.h"

static inline void hasher_fold_load(__m128i f[4], const uint8_t* stored) {
  for (int i = 0; i < 4; ++i) f[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(stored + 16 * i));
}

static inline void hasher_fold_store(uint8_t* stored, const __m128i f[4]) {
  for (int i = 0; i < 4; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(stored + 16 * i), f[i]);
}

static inline void hasher_fold_init(uint8_t* stored) {
  __m128i f[4];
  crc_fold_init(f);
  hasher_fold_store(stored, f);
}
