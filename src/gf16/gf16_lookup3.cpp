// "3-part Lookup": a pair of words (a 32-bit unit) is multiplied with three
// look-ups over 11, 10 and 11 of its bits instead of four byte look-ups.
#include "gf16/gf16_global.h"
#include "gf16/gf16_lookup.h"

namespace {

// a[i] = c*i for i < 2048, by doubling; returns c*x^11.
uint16_t buildElevenBitTable(uint16_t coef, uint16_t* a) {
  uint16_t power = coef;
  a[0] = 0;
  for (unsigned k = 1; k < 2048; k <<= 1) {
    for (unsigned j = 0; j < k; ++j) a[k + j] = a[j] ^ power;
    power = gf16_mul_x(power);
  }
  return power;
}

// t[i] = base*i for i < 32.
void buildFiveBitTable(uint16_t base, uint16_t* t) {
  uint16_t power = base;
  t[0] = 0;
  for (unsigned k = 1; k < 32; k <<= 1) {
    for (unsigned j = 0; j < k; ++j) t[k + j] = t[j] ^ power;
    power = gf16_mul_x(power);
  }
}

struct PlainTables {
  uint16_t a[2048];   // unit bits 0-10: c * (w0 bits 0-10)
  uint32_t b[1024];   // unit bits 11-20: c*(w0 bits 11-15)*x^11 | c*(w1 bits 0-4) << 16
  uint16_t cb[2048];  // unit bits 21-31: c * (w1 bits 5-15)*x^5
};

void buildPlainTables(uint16_t coef, PlainTables& t) {
  const uint16_t cx11 = buildElevenBitTable(coef, t.a);
  uint16_t lowPart[32];
  buildFiveBitTable(cx11, lowPart);
  for (unsigned j = 0; j < 1024; ++j) t.b[j] = lowPart[j & 31] | (static_cast<uint32_t>(t.a[j >> 5]) << 16);
  // c*x^5, then doubling over eleven bits.
  uint16_t cx5 = coef;
  for (int i = 0; i < 5; ++i) cx5 = gf16_mul_x(cx5);
  buildElevenBitTable(cx5, t.cb);
}

inline uint32_t mulUnit(uint32_t unit, const PlainTables& t) {
  return t.a[unit & 0x7FF] ^ t.b[(unit >> 11) & 0x3FF] ^ (static_cast<uint32_t>(t.cb[unit >> 21]) << 16);
}

template <bool Add>
void lookup3Region(void* dst, const void* src, size_t len, uint16_t coef) {
  PlainTables t;
  buildPlainTables(coef, t);
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  for (size_t i = 0; i < len; i += 8) {
    const uint64_t v = gf16_load_u64(in + i);
    uint64_t product = mulUnit(static_cast<uint32_t>(v), t) |
                       (static_cast<uint64_t>(mulUnit(static_cast<uint32_t>(v >> 32), t)) << 32);
    if (Add) product ^= gf16_load_u64(out + i);
    gf16_store_u64(out + i, product);
  }
}

}  // namespace

extern "C" {

void gf16_lookup3_mul(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  lookup3Region<false>(dst, src, len, coef);
}

void gf16_lookup3_muladd(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  lookup3Region<true>(dst, src, len, coef);
}

void gf16_lookup3_muladd_multi_packed(const void*, unsigned, unsigned regions, void* dst, const void* src, size_t len,
                                      const uint16_t* coefs, void*) {
  // Rearranged units: bits 0-10 and 11-21 hold the low eleven bits of w0 and
  // w1 (one shared table), bits 22-31 the top five bits of both.
  uint16_t a[2048];
  uint32_t bp[1024];
  char* out = static_cast<char*>(dst);
  for (unsigned r = 0; r < regions; ++r) {
    const uint16_t cx11 = buildElevenBitTable(coefs[r], a);
    uint16_t top[32];
    buildFiveBitTable(cx11, top);
    for (unsigned j = 0; j < 1024; ++j) bp[j] = top[j & 31] | (static_cast<uint32_t>(top[j >> 5]) << 16);
    const char* in = static_cast<const char*>(src) + r * len;
    for (size_t i = 0; i < len; i += 4) {
      uint32_t unit;
      std::memcpy(&unit, in + i, 4);
      const uint32_t high = bp[unit >> 22];
      const uint32_t product =
          ((a[unit & 0x7FF] ^ high) & 0xFFFF) | (static_cast<uint32_t>(a[(unit >> 11) & 0x7FF] ^ (high >> 16)) << 16);
      uint32_t current;
      std::memcpy(&current, out + i, 4);
      current ^= product;
      std::memcpy(out + i, &current, 4);
    }
  }
}

size_t gf16_lookup3_stride() {
  return 8;
}
}
