// The nibble tables of one coefficient from the shuffle methods' scratch.
// A product is linear in the coefficient, so the tables of coef are the XOR
// of the entries of its four nibbles: sixteen loads and twelve XORs, where
// building them from the sixteen multiples took a good share of a short call.
// Included by the per-processor kernel files (SSSE3 and up); static, so that
// those objects define no shared symbol.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "gf16/shuffle/gf16_shuffle.h"

// lo[j] and hi[j]: the low and high bytes of coef * k * x^(4j), k = 0..15.
static inline void gf16_shuffle_coef_tables(const void* scratch, uint16_t coef, __m128i lo[4], __m128i hi[4]) {
  const uint8_t* base = static_cast<const uint8_t*>(scratch) + kShuffleNibbleTables;
  const uint8_t* n0 = base + kShuffleNibbleEntry * (coef & 15);
  const uint8_t* n1 = base + kShuffleNibbleEntry * (16 + ((coef >> 4) & 15));
  const uint8_t* n2 = base + kShuffleNibbleEntry * (32 + ((coef >> 8) & 15));
  const uint8_t* n3 = base + kShuffleNibbleEntry * (48 + (coef >> 12));
  auto sum = [&](size_t at) {
    auto load = [at](const uint8_t* entry) { return _mm_load_si128(reinterpret_cast<const __m128i*>(entry + at)); };
    return _mm_xor_si128(_mm_xor_si128(load(n0), load(n1)), _mm_xor_si128(load(n2), load(n3)));
  };
  for (int j = 0; j < 4; ++j) {
    lo[j] = sum(32 * j);
    hi[j] = sum(32 * j + 16);
  }
}
