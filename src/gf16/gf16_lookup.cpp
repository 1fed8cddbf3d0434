/*
 * Multiplies regions of 16-bit words by a constant in portable code. A call first builds two
 * 256-entry tables on its stack, one for each byte of a word, then walks the region 8 bytes at a
 * time and XORs two lookups per word. The plain and the adding kernel share one template, while
 * the power kernel feeds each product back in as the next input.
 */
#include "gf16/gf16_lookup.h"

#include "gf16/gf16_global.h"

namespace {

// lo[b] = c*b, hi[b] = c*(b*x^8), built by doubling.
void buildByteTables(uint16_t coef, uint16_t* lo, uint16_t* hi) {
  // power runs on through both loops: after eight doublings it is coef * x^8, where hi starts, so
  // lo must be built first. With coef 2, hi[0x80] is x^16, which reduces to 0x100B.
  uint16_t power = coef;
  lo[0] = 0;
  for (unsigned k = 1; k < 256; k <<= 1) {
    for (unsigned j = 0; j < k; ++j) lo[k + j] = lo[j] ^ power;
    power = gf16_mul_x(power);
  }
  hi[0] = 0;
  for (unsigned k = 1; k < 256; k <<= 1) {
    for (unsigned j = 0; j < k; ++j) hi[k + j] = hi[j] ^ power;
    power = gf16_mul_x(power);
  }
}

inline uint64_t mulBlock(uint64_t words, const uint16_t* lo, const uint16_t* hi) {
  uint64_t out = 0;
  for (int w = 0; w < 4; ++w) {
    const unsigned word = static_cast<unsigned>(words >> (16 * w)) & 0xFFFF;
    out |= static_cast<uint64_t>(lo[word & 0xFF] ^ hi[word >> 8]) << (16 * w);
  }
  return out;
}

template <bool Add>
void lookupRegion(void* dst, const void* src, size_t len, uint16_t coef) {
  uint16_t lo[256], hi[256];
  buildByteTables(coef, lo, hi);
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  // len must be a multiple of 8, or the last step reads and writes past the end. dst may equal
  // src, as each block is loaded before it is stored.
  for (size_t i = 0; i < len; i += 8) {
    uint64_t product = mulBlock(gf16_load_u64(in + i), lo, hi);
    if (Add) product ^= gf16_load_u64(out + i);
    gf16_store_u64(out + i, product);
  }
}

}  // namespace

extern "C" {

void gf16_lookup_mul(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  lookupRegion<false>(dst, src, len, coef);
}

void gf16_lookup_muladd(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  lookupRegion<true>(dst, src, len, coef);
}

void gf16_lookup_powadd(const void*, unsigned outputs, size_t offset, void** dst, const void* src, size_t len,
                        uint16_t coef) {
  uint16_t lo[256], hi[256];
  buildByteTables(coef, lo, hi);
  const char* in = static_cast<const char*>(src) + offset;
  for (size_t i = 0; i < len; i += 8) {
    uint64_t product = gf16_load_u64(in + i);
    for (unsigned o = 0; o < outputs; ++o) {
      // product keeps its value between outputs, so destination o receives the source times
      // coef^(o + 1).
      product = mulBlock(product, lo, hi);
      char* out = static_cast<char*>(dst[o]) + offset + i;
      gf16_store_u64(out, gf16_load_u64(out) ^ product);
    }
  }
}

size_t gf16_lookup_stride() {
  return 8;
}
}
