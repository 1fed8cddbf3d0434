// "Lookup (SSE2)": the byte-table scheme with its tables built eight entries
// at a time and 16-byte blocks.
#include <emmintrin.h>

#include "gf16/gf16_global.h"
#include "gf16/gf16_lookup.h"

namespace {

// Eight lanes times x: shift left, reduce lanes whose top bit fell out.
inline __m128i mulX8(__m128i v) {
  const __m128i carry = _mm_srai_epi16(v, 15);
  return _mm_xor_si128(_mm_add_epi16(v, v), _mm_and_si128(carry, _mm_set1_epi16(0x100B)));
}

// t[b] = base*b for b < 256: entries 0..7 by doubling, then for k = 8, 16,
// ..., 128 the entries k..2k-1 are entries 0..k-1 XOR base*x^log2(k), eight
// lanes at a time. Returns base*x^8.
uint16_t buildTable(uint16_t base, uint16_t* t) {
  uint16_t power = base;
  t[0] = 0;
  for (unsigned k = 1; k < 8; k <<= 1) {
    for (unsigned j = 0; j < k; ++j) t[k + j] = t[j] ^ power;
    power = gf16_mul_x(power);
  }
  __m128i p = _mm_set1_epi16(static_cast<short>(power));
  for (unsigned k = 8; k < 256; k <<= 1) {
    for (unsigned j = 0; j < k; j += 8) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(t + j));
      _mm_store_si128(reinterpret_cast<__m128i*>(t + k + j), _mm_xor_si128(v, p));
    }
    p = mulX8(p);
  }
  return static_cast<uint16_t>(_mm_cvtsi128_si32(p));
}

void buildTables(uint16_t coef, uint16_t* lo, uint16_t* hi) {
  buildTable(buildTable(coef, lo), hi);
}

template <bool Add>
void lookupRegion(void* dst, const void* src, size_t len, uint16_t coef) {
  alignas(16) uint16_t lo[256];
  alignas(16) uint16_t hi[256];
  buildTables(coef, lo, hi);
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  for (size_t i = 0; i < len; i += 16) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i product = _mm_setzero_si128();
#define GF16_LOOKUP_WORD(w)                                                   \
  {                                                                           \
    const unsigned word = static_cast<unsigned>(_mm_extract_epi16(words, w)); \
    product = _mm_insert_epi16(product, lo[word & 0xFF] ^ hi[word >> 8], w);  \
  }
    GF16_LOOKUP_WORD(0)
    GF16_LOOKUP_WORD(1) GF16_LOOKUP_WORD(2) GF16_LOOKUP_WORD(3) GF16_LOOKUP_WORD(4) GF16_LOOKUP_WORD(5)
        GF16_LOOKUP_WORD(6) GF16_LOOKUP_WORD(7)
#undef GF16_LOOKUP_WORD
            if (Add) product = _mm_xor_si128(product, _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), product);
  }
}

}  // namespace

extern "C" {

void gf16_lookup_mul_sse2(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  lookupRegion<false>(dst, src, len, coef);
}

void gf16_lookup_muladd_sse2(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  lookupRegion<true>(dst, src, len, coef);
}
}
