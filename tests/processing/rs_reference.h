// Test-only Reed-Solomon reference over GF(2^16): plain shift-and-XOR field
// arithmetic (never the production tables), the PAR 2.0 input logarithms
// counted out directly, and recovery data as the sum over inputs of
// coefficient x block.
#ifndef PAR2_TESTS_PROCESSING_RS_REFERENCE_H
#define PAR2_TESTS_PROCESSING_RS_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rsref {

inline uint16_t mulX(uint16_t v) {
  return static_cast<uint16_t>((v << 1) ^ ((v & 0x8000) ? 0x100B : 0));
}

inline uint16_t mul(uint16_t a, uint16_t b) {
  uint16_t r = 0;
  for(int bit = 15; bit >= 0; --bit) {
    r = mulX(r);
    if(b & (1u << bit))
      r ^= a;
  }
  return r;
}

inline uint16_t pow2(uint64_t e) {
  e %= 65535;
  uint16_t result = 1, base = 2;
  while(e) {
    if(e & 1)
      result = mul(result, base);
    base = mul(base, base);
    e >>= 1;
  }
  return result;
}

// L(n): the (n+1)-th positive integer divisible by none of 3, 5, 17, 257.
inline uint32_t inputLog(uint32_t n) {
  uint32_t count = 0;
  for(uint32_t d = 1;; d++) {
    if(d % 3 && d % 5 && d % 17 && d % 257) {
      if(count++ == n)
        return d;
    }
  }
}

inline uint16_t coefficient(uint32_t inputNum, uint16_t exponent) {
  return pow2(uint64_t(inputLog(inputNum)) * exponent);
}

// Product tables for one coefficient, so the sums over large blocks stay
// quick: the product of c and a word is lowTable[w & 0xFF] ^ highTable[w >> 8].
struct Multiplier {
  uint16_t low[256], high[256];
  explicit Multiplier(uint16_t c) {
    for(int i = 0; i < 256; i++) {
      low[i] = mul(c, static_cast<uint16_t>(i));
      high[i] = mul(c, static_cast<uint16_t>(i << 8));
    }
  }
  uint16_t operator()(uint16_t w) const { return low[w & 0xFF] ^ high[w >> 8]; }
};

// dst ^= c x src over len bytes of little-endian words; an odd last byte is a
// word whose high byte is zero (kept to the bytes given).
inline void mulAdd(uint8_t* dst, const uint8_t* src, size_t len, uint16_t c) {
  if(c == 0)
    return;
  Multiplier m(c);
  size_t i = 0;
  for(; i + 1 < len; i += 2) {
    uint16_t w = static_cast<uint16_t>(src[i] | (src[i + 1] << 8));
    uint16_t p = m(w);
    dst[i] ^= static_cast<uint8_t>(p);
    dst[i + 1] ^= static_cast<uint8_t>(p >> 8);
  }
  if(i < len)
    dst[i] ^= static_cast<uint8_t>(m(src[i]));
}

// outputs[j] = sum over i of coefficients[j][i] x inputs[i].
inline std::vector<std::vector<uint8_t>> recover(const std::vector<std::vector<uint8_t>>& inputs,
                                                 const std::vector<std::vector<uint16_t>>& coefficients,
                                                 size_t len) {
  std::vector<std::vector<uint8_t>> outputs(coefficients.size(), std::vector<uint8_t>(len, 0));
  for(size_t j = 0; j < coefficients.size(); j++)
    for(size_t i = 0; i < inputs.size(); i++)
      mulAdd(outputs[j].data(), inputs[i].data(), std::min(len, inputs[i].size()), coefficients[j][i]);
  return outputs;
}

}  // namespace rsref

#endif
